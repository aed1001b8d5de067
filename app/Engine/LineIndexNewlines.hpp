#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex::LineIndexNewlines {

// Where a scan stands: the LFs counted so far and the start of the current line (one past the
// last LF). A scan resumes at lineStart.
struct Cursor {
    int64_t count = 0;
    int64_t lineStart = 0;
};

struct Request {
    int64_t longLineThreshold = 1024;
    int64_t markInterval = 64; // a power of two
    int64_t markResidue = 0;   // an LF is marked when it brings the count to ≡ this (mod markInterval)
    int64_t stopAtCount = INT64_MAX; // must be ≡ markResidue (mod markInterval)
};

struct Long {
    int64_t number = 0; // the line's number: the count before its LF
    int64_t start = 0;
    int64_t length = 0;
};

// Scans for LF from cursor.lineStart (or from origin, where the current line began before the
// bytes at hand) to `to`; bytes[0] is the byte at offset origin, and offsets are the file's. Lines
// of a log are short, so per-line work (a library memchr per line, a mispredicted branch per LF)
// would cost more than the search itself: the scan tests 64 bytes per step without branching on
// what it finds, and handles only rare events one by one: lines of longLineThreshold bytes or more
// (appended to longLines; the line that ends at the first LF is measured from cursor.lineStart)
// and marked LFs (their offsets appended to marked). Returns true at `to`, false right after the
// marked LF that brings the count to stopAtCount. A scan cut into consecutive stretches finds what
// one scan of the whole finds.
bool scan(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor,
          std::vector<Long>& longLines, std::vector<int64_t>& marked);
inline bool scan(const uint8_t* base, int64_t to, const Request& request, Cursor& cursor, std::vector<Long>& longLines,
                 std::vector<int64_t>& marked) {
    return scan(base, 0, to, request, cursor, longLines, marked);
}

// The same scan with the instructions every x86-64 processor has; scan() uses it where the wider
// ones are missing.
bool scanPortable(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor,
                  std::vector<Long>& longLines, std::vector<int64_t>& marked);
inline bool scanPortable(const uint8_t* base, int64_t to, const Request& request, Cursor& cursor,
                         std::vector<Long>& longLines, std::vector<int64_t>& marked) {
    return scanPortable(base, 0, to, request, cursor, longLines, marked);
}

// Offset of the first LF in base[from ..< to], or -1.
inline int64_t find(const uint8_t* base, int64_t from, int64_t to) {
    if (from >= to) return -1;
    const void* found = std::memchr(base + from, '\n', static_cast<size_t>(to - from));
    return found ? static_cast<const uint8_t*>(found) - base : -1;
}

} // namespace quorvex::LineIndexNewlines
