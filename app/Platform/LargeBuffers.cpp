#include "Platform/LargeBuffers.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <new>

namespace quorvex::LargeBuffers {

namespace {
constexpr std::uintptr_t hugePage = 2 << 20;
}

void adviseHugePages(void* data, std::size_t bytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* mapZeroed(std::size_t bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    adviseHugePages(memory, bytes);
    return memory;
}

void unmapZeroed(void* memory, std::size_t bytes) { ::munmap(memory, bytes); }

void releaseFreedMemory() { ::malloc_trim(0); }

} // namespace quorvex::LargeBuffers
