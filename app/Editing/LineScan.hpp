#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/ByteRange.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Scans over windows of whole lines, for the streamed line tools: whole windows are searched at
// vector speed, so that only the few lines that need it are looked at one by one, and windows are
// cut into slices of whole lines that the processors work on at once.
namespace quorvex::LineScan {

// How many LFs bytes hold.
std::size_t countLineFeeds(ByteView bytes);
// The position of the first byte at or after from that is not ASCII, or bytes.size().
std::size_t firstNonAscii(ByteView bytes, std::size_t from = 0);

// A bit for each LF among the 64 bytes from p, the first byte's lowest, and in wide one for each
// byte beyond ASCII: lines of a few bytes are found a block at a time rather than by a search each.
inline uint64_t lineFeedsIn64(const uint8_t* p, uint64_t& wide) {
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    uint64_t bits = 0;
    wide = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lineFeed)))) << (16 * i);
        wide |= uint64_t(uint32_t(_mm_movemask_epi8(v))) << (16 * i);
    }
    return bits;
#else
    uint64_t bits = 0;
    wide = 0;
    for (int i = 0; i < 64; ++i) {
        bits |= uint64_t(p[i] == '\n') << i;
        wide |= uint64_t(p[i] >> 7) << i;
    }
    return bits;
#endif
}

// The start of the line that holds position at, not before from.
std::size_t lineStart(ByteView bytes, std::size_t from, std::size_t at);
// Just past the end of the line that holds position at: past its LF, or bytes.size().
std::size_t lineEnd(ByteView bytes, std::size_t at);

// Cuts whole lines into at most count slices of whole lines, each of about minimum bytes or more,
// in order; none for empty bytes.
std::vector<ByteView> slices(ByteView lines, std::size_t count, std::size_t minimum);

// Runs body(index, slice) for every slice, on the processors at once. An exception thrown by a
// body is rethrown here once all have ended: the one of the earliest slice.
void forEachSlice(const std::vector<ByteView>& slices, const std::function<void(std::size_t, ByteView)>& body);
// The same for body(index), index in [0, count).
void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& body);

// The processors work is spread over.
std::size_t workers();
// The pieces work is cut into: a few for each processor, taken as they come, so that one the
// system holds up for a while delays the others little.
std::size_t tasks();

} // namespace quorvex::LineScan
