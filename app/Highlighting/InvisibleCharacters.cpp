/*
 * Walks a row scalar by scalar, classifies each one by its code point and records a mark with its
 * UTF-16 offset, then adds a mark for the line ending that the caller reports separately.
 */
#include "Highlighting/InvisibleCharacters.hpp"

#include "Platform/UTF8.hpp"

namespace quorvex {

// The order of the tests matters: tab and carriage return also lie in the range up to 0x1F, so
// testing for control first would swallow them.
std::optional<InvisibleCharacters::Kind> InvisibleCharacters::kind(char32_t s) {
    if (s == 0x20) return Kind::space;
    if (s == 0x09) return Kind::tab;
    if (s == 0x0D) return Kind::carriageReturn;
    if (s <= 0x1F || (s >= 0x7F && s <= 0x9F)) return Kind::control;
    if (s == 0xA0 || s == 0x1680 || (s >= 0x2000 && s <= 0x200A) || s == 0x202F || s == 0x205F || s == 0x3000) {
        return Kind::unusualSpace;
    }
    if (s == 0xAD || s == 0x180E || (s >= 0x200B && s <= 0x200F) || (s >= 0x2028 && s <= 0x202E) ||
        (s >= 0x2060 && s <= 0x2064) || (s >= 0x2066 && s <= 0x2069) || s == 0xFEFF) {
        return Kind::zeroWidth;
    }
    return std::nullopt;
}

std::vector<InvisibleCharacters::Mark> InvisibleCharacters::marks(std::u16string_view row, LineTerminator terminator,
                                                                  bool startsDocument) {
    std::vector<Mark> result;
    int64_t offset = 0;
    std::size_t i = 0;
    while (i < row.size()) {
        char32_t scalar = row[i];
        std::size_t width = 1;
        // A surrogate pair is one scalar above U+FFFF (no mark kind lies there); a lone
        // surrogate counts as one unit without a mark.
        if (UTF8::isHighSurrogate(scalar) && i + 1 < row.size() && UTF8::isLowSurrogate(row[i + 1])) {
            scalar = UTF8::scalarOfSurrogates(scalar, row[i + 1]);
            width = 2;
        }
        // Without this exemption the byte order mark would be reported as zeroWidth. The same
        // scalar later in the document still gets that mark.
        bool leadingByteOrderMark = startsDocument && offset == 0 && scalar == 0xFEFF;
        if (!leadingByteOrderMark) {
            if (auto markKind = kind(scalar)) result.push_back({*markKind, offset});
        }
        // Advances by UTF-16 units, not scalars: a tab after one surrogate pair is marked at
        // offset 2.
        offset += static_cast<int64_t>(width);
        i += width;
    }
    // The loop has consumed the whole row, so offset now equals row.size().
    switch (terminator) {
    case LineTerminator::none: break;
    case LineTerminator::lineFeed: result.push_back({Kind::lineFeed, offset}); break;
    case LineTerminator::carriageReturnLineFeed: result.push_back({Kind::carriageReturnLineFeed, offset}); break;
    case LineTerminator::carriageReturn: result.push_back({Kind::carriageReturn, offset}); break;
    }
    return result;
}

} // namespace quorvex
