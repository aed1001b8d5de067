/*
 * Cuts, measures, compares and converts table text by user-perceived character. ASCII text mostly
 * takes a short path that avoids the Unicode calls, and other text goes through grapheme
 * boundaries or normalisation. Functions that return views borrow from their argument, so the text
 * must outlive the result.
 */
#include "CSV/CSVText.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "Editing/LineKeyText.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex::CSVText {

namespace {

bool isASCII(std::string_view text) { return LineKeyText::isAscii(text); }

} // namespace

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    // ASCII needs no break iterator: every byte is a character except CR LF, which is one.
    if (isASCII(text)) {
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            result.push_back(text.substr(i, length));
            // Skips the LF already taken with its CR: in "a\r\nb" the views start at 0, 1 and 3.
            i += length - 1;
        }
        return result;
    }
    // Each neighbouring pair of boundaries encloses one cluster.
    auto boundaries = Unicode::graphemeBoundaries(byteView(text));
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        result.push_back(text.substr(static_cast<std::size_t>(boundaries[i - 1]),
                                     static_cast<std::size_t>(boundaries[i] - boundaries[i - 1])));
    }
    return result;
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) return characters(text).size();
    return static_cast<std::size_t>(Unicode::graphemeCount(byteView(text)));
}

std::size_t displayWidth(std::string_view text) { return std::size_t(Unicode::displayWidth(byteView(text))); }

bool sameCharacter(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalisation leaves ASCII unchanged, so different ASCII texts cannot match. A mixed pair
    // must go on: the Kelvin sign U+212A normalises to K.
    if (isASCII(a) && isASCII(b)) return false;
    return Unicode::nfc(a) == Unicode::nfc(b);
}

bool isTrimmable(std::string_view character) {
    if (character == "\t" || character == " ") return true;
    if (isASCII(character)) return false;
    int count = 0;
    bool space = false;
    UTF8::forEachScalar(byteView(character), [&](char32_t scalar, int64_t, int) {
        ++count;
        space = u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
    });
    // A space followed by a combining mark is one character of two scalars, so it is kept.
    return count == 1 && space;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // After a final LF `start` equals the size; that pass finds an empty piece, drops it and ends.
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        bool hasLF = lf != std::string_view::npos;
        std::string_view line = text.substr(start, (hasLF ? lf : text.size()) - start);
        // Removing the CR before the emptiness test lets a blank CR LF line be dropped like a
        // blank LF line: "a\r\n\r\nb" gives a and b.
        if (hasLF && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            if (line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
        }
        if (!hasLF) break;
        start = lf + 1;
    }
    return lines;
}

std::string decode(ByteView bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::utf8) return UTF8::repaired(bytes);
    // Other encodings pass through UTF-16 on the way to UTF-8.
    return UTF8::fromUTF16(encoding.decode(bytes));
}

std::optional<Bytes> encode(std::string_view text, TextEncoding encoding) { return encoding.encode(text); }

} // namespace quorvex::CSVText
