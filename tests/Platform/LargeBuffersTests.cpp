#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/LargeBuffers.hpp"

using namespace quorvex;

namespace {

// The process's mapped (field 0) or resident (field 1) memory, in pages, from /proc/self/statm.
long statmPages(int field) {
    long pages[2] = {-1, -1};
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages[0], &pages[1]) != 2) pages[0] = pages[1] = -1;
        std::fclose(statm);
    }
    return pages[field];
}
long mappedPages() { return statmPages(0); }
long residentBytes() { return statmPages(1) * ::sysconf(_SC_PAGESIZE); }

// What the allocator's arenas hold from the system, and of that what is in use, in bytes.
long arenaBytes() { return long(::mallinfo2().arena); }
long inUseBytes() { return long(::mallinfo2().uordblks); }

} // namespace

// Arrays just under, at and past half a huge page and a whole one, where what is mapped may be
// longer than asked: every byte reads zero and takes a write, and what is mapped is unmapped whole.
TEST(LargeBuffers, ZeroedArraysOfEveryLengthAreZeroWritableAndGivenBackWhole) {
    constexpr std::size_t huge = 2 << 20;
    const std::size_t lengths[] = {1, 4096, huge / 2 - 1, huge / 2, huge / 2 + 1, huge - 1, huge, huge + huge / 2, 3 * huge - 1};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        LargeBuffers::ZeroedArray<uint8_t> bytes(length);
        bool zero = true;
        for (std::size_t i = 0; i < length; i += 4093) zero = zero && bytes[i] == 0;
        EXPECT_TRUE(zero && bytes[length - 1] == 0);
        bytes[0] = 1;
        bytes[length - 1] = 2;
        EXPECT_EQ(bytes[length - 1], 2);
    }
    const long before = mappedPages();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 64; ++round)
        for (const std::size_t length : lengths) LargeBuffers::ZeroedArray<uint8_t> bytes(length);
    // A part left mapped each time would add up to hundreds of MiB here.
    EXPECT_LT((mappedPages() - before) * ::sysconf(_SC_PAGESIZE), long(16 << 20));
}

// Room made in a thread's arena: the arena holds it at once without the memory being used, the
// thread's allocations then fit in it without the arena growing, and once it goes nothing of it
// stays in use.
TEST(LargeBuffers, ArenaRoomIsHeldUnusedTakenByTheThreadAndLetGo) {
#ifdef QUORVEX_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#endif
    constexpr long room = 48 << 20;
    std::thread([&] {
        std::free(std::malloc(64)); // this thread's arena, before anything is measured
        const long arenaBefore = arenaBytes(), inUseBefore = inUseBytes(), residentBefore = residentBytes();
        std::vector<void*> blocks;
        {
            const LargeBuffers::ArenaRoom made(room);
            const long held = arenaBytes();
            EXPECT_GE(held - arenaBefore, room * 15 / 16);
            EXPECT_LT(residentBytes() - residentBefore, room / 8);
            for (int i = 0; i < 2048; ++i) blocks.push_back(std::malloc(16 << 10));
            EXPECT_LE(arenaBytes(), held);
        }
        for (void* block : blocks) std::free(block);
        EXPECT_LT(inUseBytes() - inUseBefore, 100 << 10);
    }).join();
}
