/*
 * Checks UTF-8 and converts between it, single scalars and UTF-16. Validation hands text of 64
 * bytes or more to the AVX2 checker where the processor has it, and otherwise walks the bytes in
 * portable code. The conversions do not validate first: forEachScalar yields U+FFFD for ill-formed
 * input, and the append functions encode whatever it yields, so the result is well formed. Only
 * repaired asks isValid, to copy good text unchanged.
 */
#include "Platform/UTF8.hpp"

#include <cstring>

namespace quorvex::UTF8 {

namespace {

bool isValidPortable(ByteView bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    // Checked without decoding: only the ranges the lead byte allows for the second byte matter.
    while (p < end) {
        // Skip ASCII eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // The word is left unconsumed, so the branches below take it from its first byte,
            // ASCII or not.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xC2) {
            // 80..BF cannot begin a sequence, and C0 or C1 could only spell a scalar below U+0080
            // in two bytes.
            return false;
        } else if (lead < 0xE0) {
            if (end - p < 2 || !isContinuation(p[1])) return false;
            p += 2;
        } else if (lead < 0xF0) {
            if (end - p < 3) return false;
            // ED A0 80 would decode to the surrogate U+D800; it fails here because A0 is above 9F.
            const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
            if (p[1] < low || p[1] > high || !isContinuation(p[2])) return false;
            p += 3;
        } else if (lead < 0xF5) {
            if (end - p < 4) return false;
            // F4 90 80 80 would be U+110000, past the last scalar, and fails because 90 is above
            // 8F.
            const uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
            if (p[1] < low || p[1] > high || !isContinuation(p[2]) || !isContinuation(p[3])) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

#if defined(__x86_64__)
// Defined with AVX2 in its own translation unit; used when the processor has it.
bool isValidWide(const uint8_t* bytes, std::size_t count);
#endif

#if defined(__x86_64__)
bool isValidWideWatching(const uint8_t* bytes, std::size_t count, const uint8_t (&watched)[3], bool& seen);

bool hasWideChecker() {
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}
#endif

bool isValid(ByteView bytes) {
#if defined(__x86_64__)
    // Short text is checked faster than the vector checker starts.
    if (hasWideChecker() && bytes.size() >= 64) return isValidWide(bytes.data(), bytes.size());
#endif
    return isValidPortable(bytes);
}

bool isValid(ByteView bytes, const uint8_t (&watched)[3], bool& seen) {
#if defined(__x86_64__)
    if (hasWideChecker() && bytes.size() >= 64) return isValidWideWatching(bytes.data(), bytes.size(), watched, seen);
#endif
    // The portable check does not look for the watched bytes, so it gives the answer that is
    // allowed in doubt: they may be present.
    seen = true;
    return isValidPortable(bytes);
}

void append(std::string& text, char32_t scalar) {
    if (scalar < 0x80) {
        text.push_back(char(scalar));
    } else if (scalar < 0x800) {
        text.push_back(char(0xC0 | (scalar >> 6)));
        text.push_back(char(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        text.push_back(char(0xE0 | (scalar >> 12)));
        text.push_back(char(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(char(0x80 | (scalar & 0x3F)));
    } else {
        text.push_back(char(0xF0 | (scalar >> 18)));
        text.push_back(char(0x80 | ((scalar >> 12) & 0x3F)));
        text.push_back(char(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(char(0x80 | (scalar & 0x3F)));
    }
}

void appendUTF16(std::u16string& text, char32_t scalar) {
    if (scalar < 0x10000) {
        text.push_back(char16_t(scalar));
    } else {
        // U+1F600 becomes D83D (D7C0 + 7D) and DE00 (DC00 | 200).
        text.push_back(highSurrogate(scalar));
        text.push_back(lowSurrogate(scalar));
    }
}

std::u16string toUTF16(ByteView bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    forEachScalar(bytes, [&](char32_t scalar, int64_t, int) { appendUTF16(text, scalar); });
    return text;
}

std::string fromUTF16(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, int64_t, int) { append(result, scalar); });
    return result;
}

std::string repaired(ByteView bytes) {
    if (isValid(bytes)) return std::string(stringView(bytes));
    std::string result;
    result.reserve(bytes.size() + 8);
    forEachScalar(bytes, [&](char32_t scalar, int64_t, int) { append(result, scalar); });
    return result;
}

DecodedText decodeWithSpans(ByteView bytes) {
    DecodedText decoded;
    decoded.text.reserve(bytes.size());
    decoded.unitByteOffsets.clear();
    decoded.unitByteOffsets.reserve(bytes.size() + 1);
    forEachScalar(bytes, [&](char32_t scalar, int64_t offset, int) {
        std::size_t before = decoded.text.size();
        appendUTF16(decoded.text, scalar);
        // Both halves of a surrogate pair get the offset of their scalar: for 61 F0 9F 98 80 the
        // list is 0, 1, 1, then the 5 added below.
        decoded.unitByteOffsets.insert(decoded.unitByteOffsets.end(), decoded.text.size() - before, offset);
    });
    decoded.unitByteOffsets.push_back(int64_t(bytes.size()));
    return decoded;
}

} // namespace quorvex::UTF8
