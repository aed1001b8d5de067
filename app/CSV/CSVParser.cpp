#include "CSV/CSVParser.hpp"

#include <cstring>

#include "CSV/CSVText.hpp"

namespace quorvex::CSVParser {

namespace {

bool beginsWith(ByteView bytes, std::size_t at, ByteView prefix) {
    return !prefix.empty() && bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

Bytes encodedCharacter(const std::optional<std::string>& character, TextEncoding encoding) {
    if (!character) return {};
    return CSVText::encode(*character, encoding).value_or(Bytes{});
}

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

static std::vector<ByteRange> scanFields(ByteView line, ByteView delimiter, ByteView quote, bool& endsInQuotes);

Bytes encodedDelimiter(const CSVDialect& dialect, TextEncoding encoding) {
    return encodedCharacter(dialect.delimiter, encoding);
}

Bytes encodedQuote(const CSVDialect& dialect, TextEncoding encoding) {
    return encodedCharacter(dialect.quote, encoding);
}

std::vector<std::string> fields(std::string_view line, const CSVDialect& dialect) {
    std::vector<std::string> result;
    std::string field;
    bool inQuotes = false;
    auto characters = CSVText::characters(line);
    auto isQuote = [&](std::string_view c) { return dialect.quote && CSVText::sameCharacter(c, *dialect.quote); };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        std::string_view c = characters[i];
        if (isQuote(c)) {
            if (!inQuotes) {
                if (field.empty()) {
                    inQuotes = true;
                } else {
                    field += c;
                }
            } else if (i + 1 < characters.size() && isQuote(characters[i + 1])) {
                field += c;
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (!inQuotes && CSVText::sameCharacter(c, dialect.delimiter)) {
            result.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    result.push_back(std::move(field));
    if (dialect.trimsFieldWhitespace) {
        for (auto& value : result) value = std::string(trimmed(value));
    }
    return result;
}

std::vector<ByteRange> fieldByteRanges(ByteView line, ByteView delimiter, ByteView quote) {
    bool unclosed = false;
    return scanFields(line, delimiter, quote, unclosed);
}

bool endsInsideQuotes(ByteView line, ByteView delimiter, ByteView quote) {
    bool unclosed = false;
    scanFields(line, delimiter, quote, unclosed);
    return unclosed;
}

static std::vector<ByteRange> scanFields(ByteView line, ByteView delimiter, ByteView quote, bool& endsInQuotes) {
    std::vector<ByteRange> ranges;
    const std::size_t n = line.size();
    std::size_t start = 0, i = 0;
    bool inQuotes = false;
    while (i < n) {
        if (beginsWith(line, i, quote)) {
            if (inQuotes) {
                if (beginsWith(line, i + quote.size(), quote)) {
                    i += 2 * quote.size();
                    continue;
                }
                inQuotes = false;
            } else if (i == start) {
                inQuotes = true;
            }
            i += quote.size();
        } else if (!inQuotes && beginsWith(line, i, delimiter)) {
            ranges.push_back({int64_t(start), int64_t(i)});
            i += delimiter.size();
            start = i;
        } else {
            ++i;
        }
    }
    ranges.push_back({int64_t(start), int64_t(n)});
    endsInQuotes = inQuotes;
    return ranges;
}

std::vector<ByteRange> fieldByteRanges(ByteView line, const CSVDialect& dialect, TextEncoding encoding) {
    Bytes delimiter = encodedDelimiter(dialect, encoding);
    Bytes quote = encodedQuote(dialect, encoding);
    return fieldByteRanges(line, delimiter, quote);
}

} // namespace quorvex::CSVParser
