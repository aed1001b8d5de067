#pragma once

#include <algorithm>
#include <cstdint>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// A selection in byte offsets of the edited document: where it started and where the caret is.
// Equal offsets are a caret.
struct TextSelection {
    int64_t anchorOffset = 0;
    int64_t activeOffset = 0;

    static constexpr TextSelection caret(int64_t offset) { return {offset, offset}; }
    constexpr ByteRange range() const {
        return {std::min(anchorOffset, activeOffset), std::max(anchorOffset, activeOffset)};
    }
    constexpr bool isCaret() const { return anchorOffset == activeOffset; }
    friend constexpr bool operator==(TextSelection, TextSelection) = default;
};

} // namespace quorvex
