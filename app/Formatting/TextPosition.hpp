#pragma once

#include <cstdint>
#include <cstring>

#include "Formatting/ByteScan.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

// Line, column and byte offset of a formatter's next input byte. In UTF-8 a column is a byte that
// is not a continuation byte; in single-byte encodings every byte is a column.
struct TextPosition {
    int64_t line = 1;
    int64_t column = 1;
    int64_t offset = 0;
    bool countsEveryByte = false;

    void advance(uint8_t byte) {
        if (byte == 0x0A) {
            ++line;
            column = 1;
        } else if (countsEveryByte || !UTF8::isContinuation(byte)) {
            ++column;
        }
        ++offset;
    }

    // Advances over any bytes, counting their line feeds and columns a block at a time.
    template <class Scan> void advanceOverBlock(const uint8_t* from, const uint8_t* to) {
        if (to <= from) return;
        offset += to - from;
        if (const void* found = ::memrchr(from, 0x0A, size_t(to - from))) {
            const uint8_t* last = static_cast<const uint8_t*>(found);
            line += Scan::lineFeedCount(from, last + 1);
            column = 1;
            from = last + 1;
        }
        column += (to - from) - (countsEveryByte ? 0 : Scan::continuationCount(from, to));
    }

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

} // namespace quorvex
