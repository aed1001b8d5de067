/*
 * Turns arbitrary bytes into valid UTF-8 by copying well-formed sequences and putting U+FFFD in
 * place of malformed ones.
 */
#include "Formatting/FormattingText.hpp"

namespace quorvex::FormattingText {

std::string decodedForMessage(ByteView bytes) {
    static const char* replacement = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0, n = bytes.size();
    while (i < n) {
        uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte (excludes overlongs and surrogates).
        int length = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            // A larger second byte would pass U+10FFFF, the last code point.
            if (b == 0xF4) high = 0x8F;
        }
        // Stray continuation bytes and impossible lead bytes such as C0 or F5 are replaced one at
        // a time.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (j >= n || bytes[j] < lo || bytes[j] > hi) {
                complete = false;
                break;
            }
        }
        if (complete) out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        else out += replacement;
        // After a broken sequence j rests on the byte that did not fit, which is read again as a
        // start: E2 82 41 gives one replacement, then "A".
        i = j;
    }
    return out;
}

} // namespace quorvex::FormattingText
