#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/ByteRange.hpp"
#include "Platform/DecodedText.hpp"

// UTF-8 decoding with repair. Every maximal subpart of an ill-formed sequence (the longest
// prefix of a well-formed sequence, or one byte when no well-formed sequence starts there) becomes
// exactly one U+FFFD, and each decoded scalar keeps the byte span it came from, so offsets are
// never computed by re-encoding repaired text. A sequence cut at either end of the bytes is
// ill-formed.
namespace quorvex::UTF8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// A byte that continues a multi-byte sequence (10xxxxxx).
constexpr bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The continuation bytes of [p, end), eight bytes at a time.
inline int64_t continuationCount(const uint8_t* p, const uint8_t* end) {
    constexpr uint64_t highs = 0x8080808080808080ull;
    int64_t count = 0;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // A byte's top bit set and the one below it clear; the multiply adds the eight flags up.
        count += int64_t((((word & ~(word << 1) & highs) >> 7) * 0x0101010101010101ull) >> 56);
    }
    for (; p < end; ++p) count += isContinuation(*p);
    return count;
}

// The scalars of UTF-8 bytes as counted by the bytes that begin one (every byte but a
// continuation byte, so each invalid byte counts as one).
inline int64_t scalarCount(ByteView bytes) {
    return int64_t(bytes.size()) - continuationCount(bytes.data(), bytes.data() + bytes.size());
}

// UTF-16 surrogates: a high one followed by a low one encodes one scalar above U+FFFF.
constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr char32_t scalarOfSurrogates(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }
constexpr char16_t highSurrogate(char32_t scalar) { return char16_t(0xD7C0 + (scalar >> 10)); }
constexpr char16_t lowSurrogate(char32_t scalar) { return char16_t(0xDC00 | (scalar & 0x3FF)); }

// One decoding step: the scalar at the start of [p, end) (U+FFFD for a maximal invalid subpart)
// and the number of source bytes it covers (at least 1). p must be before end.
struct Step {
    char32_t scalar;
    int length;
    bool valid;
};

inline Step decodeStep(const uint8_t* p, const uint8_t* end) {
    const uint8_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    int need;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    char32_t scalar;
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; scalar = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; scalar = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;      // no overlong forms
        else if (b0 == 0xED) high = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; scalar = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;       // no overlong forms
        else if (b0 == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return {replacementCharacter, 1, false};
    }
    int length = 1;
    for (int i = 0; i < need; ++i) {
        if (p + length >= end) return {replacementCharacter, length, false};
        uint8_t b = p[length];
        uint8_t lo = i == 0 ? low : 0x80, hi = i == 0 ? high : 0xBF;
        if (b < lo || b > hi) return {replacementCharacter, length, false};
        scalar = (scalar << 6) | (b & 0x3F);
        ++length;
    }
    return {scalar, length, true};
}

// decodeStep for a scalar beyond ASCII, with the well-formed ones of two and three bytes (but the
// few whose second byte needs its own range) read in place, without the loop of checks.
inline Step decodeWide(const uint8_t* p, const uint8_t* end) {
    if (p[0] >= 0xC2 && p[0] < 0xE0 && end - p >= 2 && isContinuation(p[1]))
        return {char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F), 2, true};
    if (p[0] > 0xE0 && p[0] < 0xF0 && p[0] != 0xED && end - p >= 3 && isContinuation(p[1]) && isContinuation(p[2]))
        return {char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3, true};
    return decodeStep(p, end);
}

// Calls body(scalar, byteOffset, byteLength) for every scalar of bytes, repairs included.
template <class Body>
void forEachScalar(ByteView bytes, Body&& body) {
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    for (const uint8_t* p = begin; p < end;) {
        Step step = decodeStep(p, end);
        body(step.scalar, int64_t(p - begin), step.length);
        p += step.length;
    }
}

// Whether bytes are well-formed UTF-8 as a whole (a cut sequence at the end is not).
bool isValid(ByteView bytes);
// isValid, telling too in seen whether any of three bytes beyond ASCII, watched, may be among
// bytes: false only where none is.
bool isValid(ByteView bytes, const uint8_t (&watched)[3], bool& seen);

// Number of UTF-8 bytes of a scalar: 1 below U+0080, 2 below U+0800, 3 below U+10000, else 4.
constexpr int encodedLength(char32_t scalar) {
    return scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
}
void append(std::string& text, char32_t scalar);
void appendUTF16(std::u16string& text, char32_t scalar);

// Repairing conversions.
std::u16string toUTF16(ByteView bytes);
std::string fromUTF16(std::u16string_view text); // an unpaired surrogate becomes U+FFFD
std::string repaired(ByteView bytes);            // well-formed UTF-8, each invalid subpart as U+FFFD

// Repairing decode that keeps the source span of every UTF-16 unit.
DecodedText decodeWithSpans(ByteView bytes);

// Calls body(scalar, utf16Offset, utf16Length) for every scalar of UTF-16 text; an unpaired
// surrogate is reported as U+FFFD of length 1.
template <class Body>
void forEachScalar(std::u16string_view text, Body&& body) {
    for (std::size_t i = 0; i < text.size();) {
        char16_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            body(scalarOfSurrogates(unit, text[i + 1]), int64_t(i), 2);
            i += 2;
        } else {
            body(isSurrogate(unit) ? replacementCharacter : char32_t(unit), int64_t(i), 1);
            i += 1;
        }
    }
}

} // namespace quorvex::UTF8
