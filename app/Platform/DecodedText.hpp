#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Text decoded from bytes, as UTF-16 (the one representation of decoded text in Quorvex: it is
// what ICU and the UI toolkit speak, and row offsets for highlighting are UTF-16 offsets), with
// the source byte offset of every UTF-16 unit. Both units of a surrogate pair share the offset
// of their scalar, and a repaired U+FFFD stands for exactly the bytes it replaced.
struct DecodedText {
    std::u16string text;
    // unitByteOffsets[i] is the byte offset where the scalar holding unit i starts;
    // unitByteOffsets[text.size()] is the number of bytes decoded.
    std::vector<int64_t> unitByteOffsets{0};

    int64_t byteCount() const { return unitByteOffsets.back(); }

    // Byte offset of a UTF-16 offset (clamped to the text); inside a surrogate pair, the pair's start.
    int64_t byteOffset(int64_t utf16Offset) const {
        auto index = std::clamp<int64_t>(utf16Offset, 0, int64_t(text.size()));
        return unitByteOffsets[std::size_t(index)];
    }

    // UTF-16 offset of the scalar that holds byteOffset (clamped), the end for the byte count.
    int64_t utf16Offset(int64_t byteOffset) const {
        auto found = std::upper_bound(unitByteOffsets.begin(), unitByteOffsets.end(), byteOffset);
        if (found == unitByteOffsets.begin()) return 0;
        int64_t index = int64_t(found - unitByteOffsets.begin()) - 1;
        // Step back to the first unit of the scalar (a surrogate pair repeats its offset).
        while (index > 0 && unitByteOffsets[std::size_t(index - 1)] == unitByteOffsets[std::size_t(index)]) --index;
        return index;
    }

    // Source bytes of the UTF-16 range [start, end).
    ByteRange byteRange(int64_t utf16Start, int64_t utf16End) const {
        return {byteOffset(utf16Start), byteOffset(utf16End)};
    }
};

} // namespace quorvex
