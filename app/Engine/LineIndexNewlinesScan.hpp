// The body of the LF scan, compiled once per instruction set: each including file defines
// newlineMask(p) for 64 bytes under its own target options and instantiates the body in an
// anonymous namespace, so the two copies never mix at link time.
#pragma once

namespace {

using quorvex::LineIndexNewlines::Cursor;
using quorvex::LineIndexNewlines::Long;
using quorvex::LineIndexNewlines::Request;

inline uint64_t tailMask(const uint8_t* p, int64_t length) {
    uint64_t mask = 0;
    for (int64_t i = 0; i < length; ++i) mask |= static_cast<uint64_t>(p[i] == '\n') << i;
    return mask;
}

template <class MaskOf>
bool scanBody(MaskOf maskOf, const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor,
              std::vector<Long>& longLines, std::vector<int64_t>& marked) {
    const uint64_t markBits = static_cast<uint64_t>(request.markInterval) - 1;
    const uint64_t residue = static_cast<uint64_t>(request.markResidue);
    int64_t n = cursor.count;
    int64_t start = cursor.lineStart;
    // The current line may have begun before these bytes; the scan starts at their first byte.
    for (int64_t block = std::max(start, origin); block < to; block += 64) {
        const uint8_t* p = bytes + (block - origin);
        // The pages of a mapped file lie scattered in memory, where the hardware does not read
        // ahead across page boundaries: ask for two pages ahead.
        __builtin_prefetch(p + 8192);
        const uint64_t mask = to - block >= 64 ? maskOf(p) : tailMask(p, to - block);
        // Lines inside one block are shorter than 64 bytes: only the one ending at its first LF can
        // be long.
        const int64_t first = block + __builtin_ctzll(mask | (1ULL << 63));
        if ((first - start >= request.longLineThreshold) & (mask != 0)) [[unlikely]]
            longLines.push_back({n, start, first - start});
        const int64_t found = __builtin_popcountll(mask);
        // Counts n + 1 … n + found belong to this block's LFs; at most one of them is marked.
        const int64_t skip = static_cast<int64_t>((residue - static_cast<uint64_t>(n + 1)) & markBits);
        if (skip < found) [[unlikely]] {
            uint64_t rest = mask;
            for (int64_t i = 0; i < skip; ++i) rest &= rest - 1;
            const int64_t newline = block + __builtin_ctzll(rest);
            marked.push_back(newline);
            if (n + skip + 1 == request.stopAtCount) {
                cursor.count = n + skip + 1;
                cursor.lineStart = newline + 1;
                return false;
            }
        }
        n += found;
        const int64_t afterLast = block + 64 - __builtin_clzll(mask | 1);
        start = mask ? afterLast : start;
    }
    cursor.count = n;
    cursor.lineStart = start;
    return true;
}

} // namespace
