#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Copies count bytes. Most pieces a formatter moves are a short token: two overlapping word copies
// rather than a library call.
inline void copyBytes(uint8_t* to, const uint8_t* from, size_t count) {
    if (count >= 8 && count <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0 && count < 4) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    } else if (count > 16 && count <= 32) {
        // Two overlapping blocks: whole tags and short texts, too short to pay for the library call.
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + count - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + count - 16, tail, 16);
    } else if (count > 32) {
        std::memcpy(to, from, count);
    }
}

// Whether count bytes are the same, compared as copyBytes copies them.
__attribute__((always_inline)) inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
    auto same = [&]<class Word>(Word, size_t at) {
        Word x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (count >= 8 && count <= 16) return same(uint64_t(), 0) && same(uint64_t(), count - 8);
    if (count >= 4 && count < 8) return same(uint32_t(), 0) && same(uint32_t(), count - 4);
    if (count > 16) return std::memcmp(a, b, count) == 0;
    return count == 0 || (a[0] == b[0] && a[count / 2] == b[count / 2] && a[count - 1] == b[count - 1]);
}

// Room that grows without copying what it holds where the system allows: a small room comes from
// malloc; from 1 MiB on it is mapped memory that mremap moves as it grows. Only the bytes written
// take memory, and no freed copy of a large room stays behind in the heap, so stacks of millions
// of open levels cost what they hold.
class GrowingRoom {
public:
    GrowingRoom() = default;
    ~GrowingRoom() { release(); }
    GrowingRoom(const GrowingRoom&) = delete;
    GrowingRoom& operator=(const GrowingRoom&) = delete;
    GrowingRoom(GrowingRoom&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), room_(std::exchange(other.room_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    GrowingRoom& operator=(GrowingRoom&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            room_ = std::exchange(other.room_, 0);
            mapped_ = std::exchange(other.mapped_, false);
        }
        return *this;
    }

    uint8_t* data() const { return data_; }
    size_t room() const { return room_; }
    // At least `wanted` bytes of room, the first `kept` bytes as they were.
    void grow(size_t wanted, size_t kept);

private:
    void release();

    uint8_t* data_ = nullptr;
    size_t room_ = 0;
    bool mapped_ = false;
};

// A stack of plain values in a GrowingRoom.
template <class T>
class GrowingStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingStack() = default;
    GrowingStack(const GrowingStack& other) { *this = other; }
    GrowingStack& operator=(const GrowingStack& other) {
        if (this == &other) return *this;
        if (room_.room() < other.size_ * sizeof(T)) room_.grow(other.size_ * sizeof(T), 0);
        if (other.size_ > 0) std::memcpy(room_.data(), other.room_.data(), other.size_ * sizeof(T));
        size_ = other.size_;
        return *this;
    }
    GrowingStack(GrowingStack&& other) noexcept : room_(std::move(other.room_)), size_(std::exchange(other.size_, 0)) {}
    GrowingStack& operator=(GrowingStack&& other) noexcept {
        room_ = std::move(other.room_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return items(); }
    T& operator[](size_t index) { return items()[index]; }
    const T& operator[](size_t index) const { return items()[index]; }
    T& back() { return items()[size_ - 1]; }
    const T& back() const { return items()[size_ - 1]; }
    void push_back(const T& item) {
        if (room_.room() < (size_ + 1) * sizeof(T)) room_.grow((size_ + 1) * sizeof(T), size_ * sizeof(T));
        std::memcpy(room_.data() + size_ * sizeof(T), &item, sizeof(T));
        ++size_;
    }
    // A new last item, left as it was: the caller sets what it reads.
    __attribute__((always_inline)) T& emplace_back() {
        if (room_.room() < (size_ + 1) * sizeof(T)) room_.grow((size_ + 1) * sizeof(T), size_ * sizeof(T));
        return items()[size_++];
    }
    void pop_back() { --size_; }
    // count items, the first ones kept and the rest left as they are.
    void resize(size_t count) {
        if (room_.room() < count * sizeof(T)) room_.grow(count * sizeof(T), size_ * sizeof(T));
        size_ = count;
    }
    // Drops the first count items (no more than there are).
    void eraseFront(size_t count) {
        count = std::min(count, size_);
        if (count < size_) std::memmove(room_.data(), room_.data() + count * sizeof(T), (size_ - count) * sizeof(T));
        size_ -= count;
    }
    // Keeps the first count items (no more than there are).
    void truncate(size_t count) { size_ = std::min(count, size_); }
    void clear() { size_ = 0; }

protected:
    T* items() const { return reinterpret_cast<T*>(room_.data()); }

    GrowingRoom room_;
    size_t size_ = 0;
};

// Bytes added and dropped at the end, in room that only grows: adding a short piece is a copy,
// never a reallocation or a fill.
class GrowingBytes : public GrowingStack<uint8_t> {
public:
    operator ByteView() const { return ByteView(items(), size_); }

    __attribute__((always_inline)) void append(ByteView bytes) {
        if (room_.room() - size_ < bytes.size()) room_.grow(size_ + bytes.size(), size_);
        copyBytes(items() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
};

} // namespace quorvex
