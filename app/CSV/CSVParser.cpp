/*
 * Splits one table line either into decoded values or into raw byte ranges. The same quoting rules
 * run in three loops: over the bytes of an ASCII line, over the characters of a cut line and over
 * encoded bytes. A quote opens a quoted part only at the very start of a field, a doubled quote
 * inside it stands for one, and delimiters inside it do not split. A change to these rules belongs
 * in all three loops, or values and ranges stop matching by index. Nothing is kept between calls.
 */
#include "CSV/CSVParser.hpp"

#include <cstring>

#include "CSV/CSVText.hpp"
#include "Editing/LineKeyText.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex::CSVParser {

namespace {

// An empty prefix never matches, which is how an absent delimiter or quote is switched off. The
// position must not exceed the size, because the subtraction is unsigned and would wrap.
bool beginsWith(ByteView bytes, std::size_t at, ByteView prefix) {
    return !prefix.empty() && bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// A character the encoding cannot express ends up as empty bytes, just like an absent one, so the
// byte loop then never matches it.
Bytes encodedCharacter(const std::optional<std::string>& character, TextEncoding encoding) {
    if (!character) return {};
    return CSVText::encode(*character, encoding).value_or(Bytes{});
}

// Returns a view into value, so the callers copy it into a new string before they overwrite value.
std::string_view trimmed(std::string_view value) {
    auto characters = CSVText::characters(value);
    std::size_t first = 0, last = characters.size();
    while (first < last && CSVText::isTrimmable(characters[first])) ++first;
    while (last > first && CSVText::isTrimmable(characters[last - 1])) --last;
    if (first == last) return {};
    const char* begin = characters[first].data();
    const char* end = characters[last - 1].data() + characters[last - 1].size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

} // namespace

Bytes encodedDelimiter(const CSVDialect& dialect, TextEncoding encoding) {
    return encodedCharacter(dialect.delimiter, encoding);
}

Bytes encodedQuote(const CSVDialect& dialect, TextEncoding encoding) {
    return encodedCharacter(dialect.quote, encoding);
}

// Fields of an ASCII line when delimiter and quote are single ASCII bytes: every byte is then a
// character, so the rules run on bytes without splitting into clusters.
static std::vector<std::string> asciiFields(std::string_view line, char delimiter, int quote) {
    std::vector<std::string> result;
    std::string field;
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // The quote is an int so that -1, for no quote, equals no ASCII byte. With a quote set, "a
        // ""b""",c gives a "b" and c, while the quote in a"b stays as text.
        if (c == quote) {
            if (!inQuotes) {
                if (field.empty()) inQuotes = true;
                else field += c;
            } else if (i + 1 < line.size() && line[i + 1] == quote) {
                field += c;
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (!inQuotes && c == delimiter) {
            result.push_back(std::move(field));
            // A moved-from string has no specified content, so it is cleared before the next
            // field.
            field.clear();
        } else {
            field += c;
        }
    }
    // Pushed without a condition: an empty line gives one empty field, and "a," gives two.
    result.push_back(std::move(field));
    return result;
}

static bool isASCIICharacter(std::string_view character) {
    return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

std::vector<std::string> fields(std::string_view line, const CSVDialect& dialect) {
    bool asciiQuote = !dialect.quote || isASCIICharacter(*dialect.quote);
    // The line must be ASCII as well: a combining mark after a comma forms one character with it,
    // which is not the delimiter, yet a byte loop would split there.
    if (isASCIICharacter(dialect.delimiter) && asciiQuote && LineKeyText::isAscii(line)) {
        auto result = asciiFields(line, dialect.delimiter[0], dialect.quote ? (*dialect.quote)[0] : -1);
        if (dialect.trimsFieldWhitespace) {
            for (auto& value : result) value = std::string(trimmed(value));
        }
        return result;
    }
    return fields(cut(line), dialect);
}

// The two lists run in parallel by index; fields looks up the form of character i at forms[i].
CutLine cut(std::string_view line) {
    CutLine result;
    result.characters = CSVText::characters(line);
    result.forms.reserve(result.characters.size());
    // ASCII is its own normal form.
    for (std::string_view c : result.characters) result.forms.push_back(LineKeyText::isAscii(c) ? std::string() : Unicode::nfc(c));
    return result;
}

std::vector<std::string> fields(const CutLine& line, const CSVDialect& dialect) {
    // Canonically equivalent characters are the same character: the delimiter and the quote are
    // normalized once here, the line's characters once when it was cut.
    const std::string delimiter = Unicode::nfc(dialect.delimiter);
    const std::optional<std::string> quote = dialect.quote ? std::optional(Unicode::nfc(*dialect.quote)) : std::nullopt;
    const std::vector<std::string_view>& characters = line.characters;
    auto normalized = [&](std::size_t i) -> std::string_view {
        return line.forms[i].empty() ? characters[i] : std::string_view(line.forms[i]);
    };
    std::vector<std::string> result;
    std::string field;
    bool inQuotes = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        std::string_view c = characters[i];
        // The normal form decides whether a character is the quote or delimiter, but the original
        // bytes go into the field, so values keep the line's own spelling.
        const std::string_view form = normalized(i);
        if (quote && form == *quote) {
            if (!inQuotes) {
                if (field.empty()) {
                    inQuotes = true;
                } else {
                    field += c;
                }
            } else if (i + 1 < characters.size() && normalized(i + 1) == *quote) {
                field += c;
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (!inQuotes && form == delimiter) {
            result.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    result.push_back(std::move(field));
    // Trimming comes after splitting, so blanks inside quotes go too, and a blank before a quote
    // still keeps that quote from opening the field.
    if (dialect.trimsFieldWhitespace) {
        for (auto& value : result) value = std::string(trimmed(value));
    }
    return result;
}

// Ranges leave out the delimiters and keep the quotes: "a,b",c gives 0 to 5 and 6 to 7.
std::vector<ByteRange> fieldByteRanges(ByteView line, ByteView delimiter, ByteView quote, bool* endsInQuotes) {
    std::vector<ByteRange> ranges;
    const std::size_t n = line.size();
    std::size_t start = 0, i = 0;
    bool inQuotes = false;
    // Single-byte delimiter and quote (the usual case): skip ordinary bytes without comparing runs.
    const bool singleBytes = delimiter.size() <= 1 && quote.size() <= 1;
    // No byte equals -1, so an absent delimiter or quote never stops the skipping loop.
    const int d = delimiter.empty() ? -1 : delimiter[0];
    const int q = quote.empty() ? -1 : quote[0];
    while (i < n) {
        if (singleBytes) {
            while (i < n && line[i] != q && (inQuotes || line[i] != d)) ++i;
            if (i == n) break;
        }
        if (beginsWith(line, i, quote)) {
            if (inQuotes) {
                // A doubled quote is stepped over as a pair; taken singly, its first half would
                // close the field and a later delimiter would split it.
                if (beginsWith(line, i + quote.size(), quote)) {
                    i += 2 * quote.size();
                    continue;
                }
                inQuotes = false;
            } else if (i == start) {
                inQuotes = true;
            }
            // Also reached by a quote in the middle of an unquoted field, which is passed over as
            // plain text.
            i += quote.size();
        } else if (!inQuotes && beginsWith(line, i, delimiter)) {
            ranges.push_back({int64_t(start), int64_t(i)});
            i += delimiter.size();
            start = i;
        } else {
            // Reached only when the delimiter or quote has several bytes; otherwise the skipping
            // loop has already stopped on one of the two.
            ++i;
        }
    }
    ranges.push_back({int64_t(start), int64_t(n)});
    if (endsInQuotes) *endsInQuotes = inQuotes;
    return ranges;
}

bool endsInsideQuotes(ByteView line, ByteView delimiter, ByteView quote) {
    bool open = false;
    fieldByteRanges(line, delimiter, quote, &open);
    return open;
}

// Encodes both characters on every call; a loop over many lines can encode them once and use the
// other overload.
std::vector<ByteRange> fieldByteRanges(ByteView line, const CSVDialect& dialect, TextEncoding encoding) {
    Bytes delimiter = encodedDelimiter(dialect, encoding);
    Bytes quote = encodedQuote(dialect, encoding);
    return fieldByteRanges(line, delimiter, quote);
}

} // namespace quorvex::CSVParser
