#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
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

// Bytes added and dropped at the end, in room that only grows: adding a short piece is a copy,
// never a reallocation or a fill.
class GrowingBytes {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    operator ByteView() const { return ByteView(store_.data(), size_); }

    void append(ByteView bytes) {
        if (store_.size() - size_ < bytes.size()) grow(bytes.size());
        copyBytes(store_.data() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // Keeps the first size bytes (no more than there are).
    void truncate(size_t size) { size_ = std::min(size, size_); }
    void clear() { size_ = 0; }

private:
    void grow(size_t count) { store_.resize(std::max({store_.size() * 2, size_ + count, size_t(256)})); }

    Bytes store_;
    size_t size_ = 0;
};

} // namespace quorvex
