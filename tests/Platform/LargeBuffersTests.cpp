#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "Platform/LargeBuffers.hpp"

using namespace quorvex;

namespace {

// The process's mapped memory, in pages (the first field of /proc/self/statm).
long mappedPages() {
    long pages = -1;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
        std::fclose(statm);
    }
    return pages;
}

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
