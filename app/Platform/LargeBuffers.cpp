#include "Platform/LargeBuffers.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace quorvex::LargeBuffers {

namespace {
constexpr std::uintptr_t hugePage = 2 << 20;
}

void adviseHugePages(void* data, std::size_t bytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {
// What is mapped for bytes: a last stretch of half a huge page or more is made a whole one, for
// one fault where its small pages would take hundreds (each of which a virtual machine's host may
// double), at the cost of less than half a huge page of memory.
std::size_t mappedLength(std::size_t bytes) {
    const std::size_t tail = bytes & (hugePage - 1);
    return tail >= hugePage / 2 ? bytes - tail + hugePage : bytes;
}
} // namespace

void* mapZeroed(std::size_t requested) {
    const std::size_t bytes = mappedLength(requested);
    // Memory of a huge page or more starts on one, so that all of it can be huge pages: the
    // mapping is made a huge page longer, and what lies before and after the aligned part goes.
    const std::size_t extra = bytes >= hugePage ? hugePage : 0;
    void* memory = ::mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    if (extra) {
        const auto start = reinterpret_cast<std::uintptr_t>(memory);
        const auto aligned = (start + hugePage - 1) & ~(hugePage - 1);
        if (aligned > start) ::munmap(memory, aligned - start);
        if (start + extra > aligned) ::munmap(reinterpret_cast<void*>(aligned + bytes), start + extra - aligned);
        memory = reinterpret_cast<void*>(aligned);
    }
    adviseHugePages(memory, bytes);
    return memory;
}

void unmapZeroed(void* memory, std::size_t bytes) { ::munmap(memory, mappedLength(bytes)); }

void releaseFreedMemory() { ::malloc_trim(0); }

ArenaRoom::ArenaRoom([[maybe_unused]] std::size_t bytes) {
#ifndef __SANITIZE_ADDRESS__ // whose allocator has no arenas, and would mark every block
    // Blocks under the least size the allocator maps by themselves, so that they come from the
    // arena; written nowhere but in their headers.
    constexpr std::size_t block = std::size_t(120) << 10;
    std::vector<void*> blocks;
    blocks.reserve(bytes / block + 1);
    for (std::size_t made = 0; made < bytes; made += block)
        if (void* memory = std::malloc(block)) blocks.push_back(memory);
    if (blocks.empty()) return;
    last_ = blocks.back();
    blocks.pop_back();
    for (void* memory : blocks) std::free(memory);
#endif
}

ArenaRoom::~ArenaRoom() { std::free(last_); }

} // namespace quorvex::LargeBuffers
