#pragma once

#include <cstdint>
#include <string>

#include "Platform/ByteRange.hpp"

namespace quorvex::FormattingText {

// Text between the curly quotes used by every formatting message.
inline std::string quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

// The character whose code point equals the byte's value, as UTF-8.
inline std::string latin1Character(uint8_t byte) {
    if (byte < 0x80) return std::string(1, char(byte));
    return {char(0xC0 | (byte >> 6)), char(0x80 | (byte & 0x3F))};
}


} // namespace quorvex::FormattingText
