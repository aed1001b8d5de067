#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CSV/CSVDialect.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// Splits one table line (without its line end) into fields.
namespace CSVParser {

// Field values of decoded UTF-8 text: enclosing quotes removed, doubled quotes made single,
// trimmed when the dialect trims. Never empty.
std::vector<std::string> fields(std::string_view line, const CSVDialect& dialect);
// A line cut into characters once, each with its canonical form, for callers that split one line
// under several dialects.
struct CutLine {
    std::vector<std::string_view> characters; // views into the line, which must outlive this
    std::vector<std::string> forms;           // NFC of each character beyond ASCII; empty for ASCII
};
CutLine cut(std::string_view line);
std::vector<std::string> fields(const CutLine& line, const CSVDialect& dialect);

// Raw field ranges of a line's bytes in the document's encoding, quotes included. Never empty.
std::vector<ByteRange> fieldByteRanges(ByteView line, const CSVDialect& dialect, TextEncoding encoding);

// The same over already encoded delimiter and quote bytes (empty: nothing delimits / quotes);
// endsInQuotes, when given, tells whether a quoted field is still open at the line's end.
std::vector<ByteRange> fieldByteRanges(ByteView line, ByteView delimiter, ByteView quote,
                                       bool* endsInQuotes = nullptr);

// Whether a quoted field is still open at the end of the line: the record goes on in the next
// line, which a line-based table cannot keep together.
bool endsInsideQuotes(ByteView line, ByteView delimiter, ByteView quote);

// The dialect's delimiter and quote in the document's encoding; empty when absent or not encodable.
Bytes encodedDelimiter(const CSVDialect& dialect, TextEncoding encoding);
Bytes encodedQuote(const CSVDialect& dialect, TextEncoding encoding);

} // namespace CSVParser

} // namespace quorvex
