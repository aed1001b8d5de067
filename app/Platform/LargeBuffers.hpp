#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Buffers of many megabytes that are filled once, as the line tools make for a whole file. Each
// first touch of a small page is a fault, and a virtual machine's host may add a fault of its own;
// a huge page takes one fault for 512 small ones.
namespace quorvex::LargeBuffers {

// Asks for huge pages for the whole 2 MiB stretches inside [data, data + bytes); only a hint.
void adviseHugePages(void* data, std::size_t bytes);

// Reserves room for count items and asks for huge pages for it, before anything is written there.
template <class T>
void reserve(std::vector<T>& items, std::size_t count) {
    items.reserve(count);
    adviseHugePages(items.data(), items.capacity() * sizeof(T));
}

// count items, value-initialised, in room that asked for huge pages first.
template <class T>
std::vector<T> make(std::size_t count) {
    std::vector<T> items;
    reserve(items, count);
    items.resize(count);
    return items;
}

// Zero-filled words straight from the kernel, cleared page by page where they are first touched
// (so that threads filling different parts clear them in parallel), in huge pages when large.
class ZeroedWords {
public:
    explicit ZeroedWords(std::size_t count);
    ~ZeroedWords();
    ZeroedWords(const ZeroedWords&) = delete;
    ZeroedWords& operator=(const ZeroedWords&) = delete;

    uint64_t& operator[](std::size_t index) { return words_[index]; }
    const uint64_t& operator[](std::size_t index) const { return words_[index]; }
    void swap(ZeroedWords& other) noexcept;

private:
    std::size_t bytes_;
    uint64_t* words_ = nullptr;
};

} // namespace quorvex::LargeBuffers
