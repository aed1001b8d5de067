#pragma once

#include <cstdint>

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

    // Advances over bytes that hold no line feed.
    void advanceWithinLine(const uint8_t* bytes, int64_t count) {
        offset += count;
        column += countsEveryByte ? count : count - ByteScan::Portable::continuationCount(bytes, bytes + count);
    }

    // Advances over any bytes.
    void advanceOver(const uint8_t* bytes, int64_t count) {
        const uint8_t* from = bytes;
        if (const uint8_t* lastLineFeed = ByteScan::Portable::lastLineFeed(bytes, count)) {
            for (const uint8_t* q = bytes; q <= lastLineFeed; ++q) line += *q == 0x0A;
            column = 1;
            from = lastLineFeed + 1;
        }
        offset += from - bytes;
        advanceWithinLine(from, bytes + count - from);
    }

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

} // namespace quorvex
