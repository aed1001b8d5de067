/*
 * Adds or removes one column by copying the input line by line into a new buffer. Each line is
 * split into fields by the parser, the change is made at a field boundary, and the line's own
 * ending is copied after it. The input stays untouched, so a refusal or cancellation partway
 * leaves no half-changed table behind.
 */
#include "CSV/CSVColumnEditing.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVTableRefusal.hpp"

namespace quorvex::CSVColumnEditing {

namespace {

constexpr std::size_t cancelPollLines = 4'096;

// Picks the bytes to cut so that exactly one delimiter goes with the field. In a,b,c column 1 cuts
// {2, 4} and leaves a,c, while the last column has no delimiter after it and cuts {3, 5}, leaving
// a,b. A sole field is cut alone, and a column past the end of a short line gives nothing.
std::optional<ByteRange> removedRange(int column, const std::vector<ByteRange>& fields) {
    std::size_t c = static_cast<std::size_t>(column), m = fields.size();
    if (c + 1 < m) return ByteRange{fields[c].lowerBound, fields[c + 1].lowerBound};
    if (c >= 1 && c < m) return ByteRange{fields[c - 1].upperBound, fields[c].upperBound};
    if (c == 0 && m == 1) return fields[0];
    return std::nullopt;
}

} // namespace

std::optional<Bytes> applying(const CSVColumnChange& change, ByteView bytes, const CSVDialect& dialect,
                              TextEncoding encoding, const std::function<bool()>& isCancelled) {
    Bytes delimiter = CSVParser::encodedDelimiter(dialect, encoding);
    Bytes quote = CSVParser::encodedQuote(dialect, encoding);
    const std::size_t n = bytes.size();
    Bytes output;
    output.reserve(n + n / 8);
    std::size_t lineNumber = 0;
    for (std::size_t s = 0; s < n;) {
        auto lf = std::find(bytes.begin() + s, bytes.end(), uint8_t('\n'));
        std::size_t lineEnd = static_cast<std::size_t>(lf - bytes.begin());
        std::size_t contentEnd = lineEnd;
        if (lineEnd < n && contentEnd > s && bytes[contentEnd - 1] == '\r') --contentEnd;
        std::size_t next = lineEnd < n ? lineEnd + 1 : n;
        ByteView content = bytes.subspan(s, contentEnd - s);
        // Empty lines gain no delimiter and lose nothing; only their line end is copied.
        if (!content.empty()) {
            bool open = false;
            // open reports a quote left unclosed at the end of the line. It is tolerated on the
            // last line, where no further line can belong to the record.
            auto fields = CSVParser::fieldByteRanges(content, delimiter, quote, &open);
            // A record that goes on in the next line would get delimiters written into its text.
            if (open && next < n) throw CSVTableRefusal::recordSpansLines();
            std::visit(
                [&](const auto& c) {
                    using C = std::decay_t<decltype(c)>;
                    if constexpr (std::is_same_v<C, CSVColumnChange::Removal>) {
                        auto removed = removedRange(c.of, fields);
                        // A line too short to have the column is copied as it is, so rows of
                        // uneven length survive.
                        if (!removed) {
                            output.insert(output.end(), content.begin(), content.end());
                            return;
                        }
                        output.insert(output.end(), content.begin(), content.begin() + removed->lowerBound);
                        output.insert(output.end(), content.begin() + removed->upperBound, content.end());
                    } else {
                        std::size_t before = static_cast<std::size_t>(c.before);
                        // Inserting before column 1 of a,b writes a delimiter at byte 2 and gives
                        // a,,b. Before column 2, equal to the field count, it goes at the end and
                        // gives a,b, with an empty last cell. Anything beyond that leaves the line
                        // unchanged.
                        std::size_t at = before < fields.size()    ? std::size_t(fields[before].lowerBound)
                                         : before == fields.size() ? content.size()
                                                                   : SIZE_MAX;
                        if (at == SIZE_MAX) {
                            output.insert(output.end(), content.begin(), content.end());
                            return;
                        }
                        output.insert(output.end(), content.begin(), content.begin() + at);
                        output.insert(output.end(), delimiter.begin(), delimiter.end());
                        output.insert(output.end(), content.begin() + at, content.end());
                    }
                },
                change.change);
        }
        // Starting at contentEnd carries over the carriage return as well, so mixed line endings
        // and a missing final one are preserved.
        output.insert(output.end(), bytes.begin() + contentEnd, bytes.begin() + next);
        s = next;
        // Polled once every 4,096 lines to keep the callback's cost small. Cancelling discards the
        // output, and the absent result sets it apart from an empty table.
        if (++lineNumber % cancelPollLines == 0 && isCancelled()) return std::nullopt;
    }
    return output;
}

} // namespace quorvex::CSVColumnEditing
