#include "Platform/LargeBuffers.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace quorvex::LargeBuffers {

namespace {
constexpr std::uintptr_t hugePage = 2 << 20;
}

void adviseHugePages(void* data, std::size_t bytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ZeroedWords::ZeroedWords(std::size_t count) : bytes_(std::max<std::size_t>(count, 1) * sizeof(uint64_t)) {
    void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    adviseHugePages(memory, bytes_);
    words_ = static_cast<uint64_t*>(memory);
}

ZeroedWords::~ZeroedWords() { ::munmap(words_, bytes_); }

void ZeroedWords::swap(ZeroedWords& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(words_, other.words_);
}

} // namespace quorvex::LargeBuffers
