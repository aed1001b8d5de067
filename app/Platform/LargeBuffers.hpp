#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <utility>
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

// Hands the memory the allocator keeps free back to the system, in whole pages of every thread's
// arena. Work of many megabytes on pool threads leaves its freed memory in the arena of whichever
// thread ran it, and the next run, on another thread, takes fresh memory: without this a process
// grows by the work's peak for each pool thread. Call it once such work has freed its memory.
void releaseFreedMemory();
// About how much work that frees memory as it goes frees between two calls of releaseFreedMemory:
// each call walks every arena, which may take a tenth of a second.
constexpr std::size_t freedBetweenReleases = std::size_t(8) << 20;

// Room for about bytes more in the arena of the thread that makes it, while it lives. The
// allocator grows an arena a page at a time, and each growth is a change of the process's
// mappings that waits for every other thread's page faults: threads that each build a large
// structure at once (a parser's tree) would spend much of their time waiting on one another.
// The room is made in large steps and given back to the arena as free memory, which the thread's
// allocations then take without growing it; none of it is written, so it costs no memory until
// used. The last block holds the room in place; freeing it lets the arena shrink as usual.
class ArenaRoom {
public:
    explicit ArenaRoom(std::size_t bytes);
    ~ArenaRoom();
    ArenaRoom(const ArenaRoom&) = delete;
    ArenaRoom& operator=(const ArenaRoom&) = delete;

private:
    void* last_ = nullptr;
};

// Zero-filled memory straight from the kernel, cleared page by page where it is first touched
// (so that threads filling different parts clear them in parallel), in huge pages when large.
void* mapZeroed(std::size_t bytes);
void unmapZeroed(void* memory, std::size_t bytes);

template <class T>
class ZeroedArray {
public:
    explicit ZeroedArray(std::size_t count)
        : bytes_(std::max<std::size_t>(count, 1) * sizeof(T)), items_(static_cast<T*>(mapZeroed(bytes_))) {}
    ~ZeroedArray() { unmapZeroed(items_, bytes_); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    T* data() { return items_; }
    // Writes a zero to every page. A page of fresh memory read before it is written is the
    // system's shared page of zeros, and the write after it must replace that page on every
    // processor that runs this process, which then wait on one another: memory read before it is
    // written (a hash table's slots) is written here first, by the thread that fills it.
    void writeEveryPage() {
        for (std::size_t at = 0; at < bytes_; at += 4096) reinterpret_cast<volatile uint8_t*>(items_)[at] = 0;
    }
    T& operator[](std::size_t index) { return items_[index]; }
    const T& operator[](std::size_t index) const { return items_[index]; }
    void swap(ZeroedArray& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(items_, other.items_);
    }

private:
    std::size_t bytes_;
    T* items_;
};

} // namespace quorvex::LargeBuffers
