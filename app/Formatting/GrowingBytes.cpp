/*
 * Moves a buffer one way, from heap to mapped memory, as it grows; mapped_ records which of the
 * two owns data_, so growing and releasing use the matching calls.
 */
#include "Formatting/GrowingBytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace quorvex {

namespace {

// Rooms from this size on are mapped memory.
constexpr size_t mappedFrom = size_t(1) << 20;

size_t pageRounded(size_t bytes) {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

void GrowingRoom::grow(size_t wanted, size_t kept) {
    // Doubling keeps repeated small appends cheap: a full room of 256 asked for 257 becomes 512.
    size_t room = std::max({wanted, room_ * 2, size_t(256)});
    if (room < mappedFrom && !mapped_) {
        // Held apart until checked, since a failed realloc leaves data_ allocated and still owned.
        auto* grown = static_cast<uint8_t*>(std::realloc(data_, room));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        room_ = room;
        return;
    }
    room = pageRounded(room);
    if (mapped_) {
        void* moved = ::mremap(data_, room_, room, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(moved);
        room_ = room;
        return;
    }
    void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // data_ is still null when the very first request is this large.
    if (kept > 0) std::memcpy(mapped, data_, kept);
    std::free(data_);
    data_ = static_cast<uint8_t*>(mapped);
    // The rounded length, which later mremap and munmap calls pass back.
    room_ = room;
    mapped_ = true;
}

void GrowingRoom::release() {
    if (mapped_) ::munmap(data_, room_);
    else std::free(data_);
    data_ = nullptr;
    room_ = 0;
    mapped_ = false;
}

} // namespace quorvex
