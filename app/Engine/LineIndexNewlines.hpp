#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex::LineIndexNewlines {

// Calls onNewline(offset) for every LF in base[from ..< to], in order, until it returns false.
// Returns false when stopped by the callback. Lines of a log are short, so one library memchr per
// line spends more time in calls than in searching; this tests 64 bytes per step instead.
template <class OnNewline>
inline bool forEach(const uint8_t* base, int64_t from, int64_t to, OnNewline&& onNewline) {
    int64_t i = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 64 <= to; i += 64) {
        const uint8_t* p = base + i;
        auto bits = [&](int at) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf))));
        };
        uint64_t mask = bits(0) | (bits(16) << 16) | (bits(32) << 32) | (bits(48) << 48);
        while (mask) {
            if (!onNewline(i + __builtin_ctzll(mask))) return false;
            mask &= mask - 1;
        }
    }
#endif
    while (i < to) {
        const void* found = std::memchr(base + i, '\n', static_cast<size_t>(to - i));
        if (!found) break;
        int64_t at = static_cast<const uint8_t*>(found) - base;
        if (!onNewline(at)) return false;
        i = at + 1;
    }
    return true;
}

// Offset of the first LF in base[from ..< to], or -1.
inline int64_t find(const uint8_t* base, int64_t from, int64_t to) {
    if (from >= to) return -1;
    const void* found = std::memchr(base + from, '\n', static_cast<size_t>(to - from));
    return found ? static_cast<const uint8_t*>(found) - base : -1;
}

} // namespace quorvex::LineIndexNewlines
