/*
 * Computes byte replacements for typing into a cell and for clearing a selection, so that the
 * delimiters, quotes and line ends around them keep their meaning. Nothing is written here: the
 * functions return ranges and bytes for the caller to apply. They share fieldValueRange(), which
 * separates a field's value from its enclosing quotes, and doublingQuotes(), which escapes quotes
 * inside a value. Delimiter and quote are handled as byte runs in the document's encoding, so
 * either may be longer than one byte.
 */
#include "CSV/CSVCellEditing.hpp"

#include <algorithm>
#include <cstring>

#include "CSV/CSVParser.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::CSVCellEditing {

namespace {

// An empty prefix never matches. A dialect without a quote depends on this: in doublingQuotes() a
// match of length zero would never advance. Testing at against the size first keeps the unsigned
// subtraction from wrapping.
bool beginsWith(ByteView bytes, std::size_t at, ByteView prefix) {
    return !prefix.empty() && at <= bytes.size() && bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

bool contains(ByteView bytes, ByteView run) {
    if (run.empty()) return false;
    return std::search(bytes.begin(), bytes.end(), run.begin(), run.end()) != bytes.end();
}

Bytes doublingQuotes(ByteView bytes, ByteView quote) {
    Bytes result;
    result.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (beginsWith(bytes, i, quote)) {
            result.insert(result.end(), quote.begin(), quote.end());
            result.insert(result.end(), quote.begin(), quote.end());
            i += quote.size();
        } else {
            result.push_back(bytes[i++]);
        }
    }
    return result;
}

bool needsQuoting(ByteView value, ByteView delimiter, ByteView quote) {
    if (std::find_if(value.begin(), value.end(), [](uint8_t b) { return b == '\n' || b == '\r'; }) != value.end()) {
        return true;
    }
    return contains(value, delimiter) || contains(value, quote);
}

// Rewrites a bare field as a quoted one, replacing all of it because quotes are needed at both
// ends. Typing a comma between a and b of ab gives "a,b"; the tail is b and the closing quote, so
// 2 bytes follow the caret and it lands right after the comma.
CSVCellEdit quotedField(ByteView field, ByteView inserted, ByteRange replacing, ByteView quote) {
    Bytes head(field.begin(), field.begin() + replacing.lowerBound);
    head.insert(head.end(), inserted.begin(), inserted.end());
    Bytes replacement(quote.begin(), quote.end());
    Bytes doubledHead = doublingQuotes(head, quote);
    replacement.insert(replacement.end(), doubledHead.begin(), doubledHead.end());
    Bytes tail = doublingQuotes(field.subspan(static_cast<std::size_t>(replacing.upperBound)), quote);
    tail.insert(tail.end(), quote.begin(), quote.end());
    replacement.insert(replacement.end(), tail.begin(), tail.end());
    return {{0, int64_t(field.size())}, std::move(replacement), int64_t(tail.size())};
}

std::vector<ByteRange> valueRanges(ByteView bytes, ByteView delimiter, ByteView quote) {
    std::vector<ByteRange> ranges;
    std::size_t n = bytes.size();
    // The bound includes n, so empty input, or the empty line after a final line feed, still goes
    // through the parser once; the break below ends the loop.
    for (std::size_t s = 0; s <= n;) {
        auto lf = std::find(bytes.begin() + s, bytes.end(), uint8_t('\n'));
        std::size_t lineEnd = static_cast<std::size_t>(lf - bytes.begin());
        std::size_t contentEnd = lineEnd;
        // A carriage return belongs to the line end only when a line feed follows; otherwise it
        // stays in the content.
        if (lineEnd < n && contentEnd > s && bytes[contentEnd - 1] == '\r') --contentEnd;
        ByteView line = bytes.subspan(s, contentEnd - s);
        for (auto field : CSVParser::fieldByteRanges(line, delimiter, quote)) {
            ByteRange value = fieldValueRange(line.subspan(field.lowerBound, field.count()), quote);
            ranges.push_back({int64_t(s) + field.lowerBound + value.lowerBound,
                              int64_t(s) + field.lowerBound + value.upperBound});
        }
        if (lineEnd >= n) break;
        s = lineEnd + 1;
    }
    return ranges;
}

} // namespace

// With a one-byte quote, "ab" gives {1, 3}, and so does "ab without its closing quote. The length
// test stops a lone quote from counting as both opening and closing, so that field gives the empty
// range {1, 1}.
ByteRange fieldValueRange(ByteView field, ByteView quote) {
    int64_t n = int64_t(field.size());
    if (!beginsWith(field, 0, quote)) return {0, n};
    int64_t q = int64_t(quote.size());
    int64_t end = (n >= 2 * q && beginsWith(field, std::size_t(n - q), quote)) ? n - q : n;
    return {q, std::max(end, q)};
}

bool needsQuoting(ByteView value, const CSVDialect& dialect, TextEncoding encoding) {
    return needsQuoting(value, CSVParser::encodedDelimiter(dialect, encoding), CSVParser::encodedQuote(dialect, encoding));
}

std::optional<CSVCellEdit> insertion(ByteView inserted, ByteRange replacing, ByteView field,
                                     const CSVDialect& dialect, TextEncoding encoding) {
    Bytes delimiter = CSVParser::encodedDelimiter(dialect, encoding);
    Bytes quote = CSVParser::encodedQuote(dialect, encoding);
    bool quoting = needsQuoting(inserted, delimiter, quote);
    Bytes plain(inserted.begin(), inserted.end());
    // With no quote in the dialect, a delimiter or line break can't be stored as text and would
    // split the cell, so the edit is refused.
    if (quote.empty()) {
        if (quoting) return std::nullopt;
        return CSVCellEdit{replacing, std::move(plain), 0};
    }
    if (beginsWith(field, 0, quote)) {
        ByteRange value = fieldValueRange(field, quote);
        // Keeps the edit between the enclosing quotes, even when the selection touches them.
        // Delimiters and line breaks are plain text there, so only quotes need doubling.
        ByteRange clamped = {std::clamp(replacing.lowerBound, value.lowerBound, value.upperBound),
                             std::clamp(replacing.upperBound, value.lowerBound, value.upperBound)};
        return CSVCellEdit{clamped, doublingQuotes(inserted, quote), 0};
    }
    if (quoting) return quotedField(field, inserted, replacing, quote);
    return CSVCellEdit{replacing, std::move(plain), 0};
}

int64_t storedLength(ByteView typed, const CSVDialect& dialect, TextEncoding encoding) {
    return int64_t(doublingQuotes(typed, CSVParser::encodedQuote(dialect, encoding)).size());
}

// Makes one edit out of several: the range runs from the first covered value byte to the last, and
// the replacement is whatever lay between the pieces. For ab,"cd" and selection {1, 6} the pieces
// are {1, 2} and {4, 6}, the kept bytes are the comma and opening quote, and the line becomes
// a,"".
std::optional<CSVCellEdit> clearing(ByteRange selection, ByteView lines, const CSVDialect& dialect,
                                    TextEncoding encoding) {
    std::vector<ByteRange> pieces;
    for (auto value : valueRanges(lines, CSVParser::encodedDelimiter(dialect, encoding),
                                  CSVParser::encodedQuote(dialect, encoding))) {
        ByteRange piece{std::max(value.lowerBound, selection.lowerBound), std::min(value.upperBound, selection.upperBound)};
        if (piece.lowerBound < piece.upperBound) pieces.push_back(piece);
    }
    if (pieces.empty()) return std::nullopt;
    Bytes kept;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        kept.insert(kept.end(), lines.begin() + pieces[i].upperBound, lines.begin() + pieces[i + 1].lowerBound);
    }
    // Counting all kept bytes as after the caret puts it where the first cleared value began.
    int64_t after = int64_t(kept.size());
    return CSVCellEdit{{pieces.front().lowerBound, pieces.back().upperBound}, std::move(kept), after};
}

std::vector<ByteRange> characterUnits(ByteView field, ByteView quote, bool isSingleByte) {
    bool quoted = beginsWith(field, 0, quote);
    ByteRange value = fieldValueRange(field, quote);
    std::vector<ByteRange> units;
    int64_t q = int64_t(quote.size());
    for (int64_t i = value.lowerBound; i < value.upperBound;) {
        // The pair must fit inside the value, so the closing quote is never taken as its second
        // half. "a""b" yields {1, 2}, {2, 4} and {4, 5}; deleting half of the middle unit would
        // leave a stray quote.
        if (quoted && value.upperBound - i >= 2 * q && beginsWith(field, std::size_t(i), quote) &&
            beginsWith(field, std::size_t(i + q), quote)) {
            units.push_back({i, i + 2 * q});
            i += 2 * q;
            continue;
        }
        int64_t end = i + 1;
        // Continuation bytes join their lead byte, so a multibyte UTF-8 character is deleted
        // whole.
        if (!isSingleByte) {
            while (end < value.upperBound && UTF8::isContinuation(uint8_t(field[end]))) ++end;
        }
        units.push_back({i, end});
        i = end;
    }
    return units;
}

} // namespace quorvex::CSVCellEditing
