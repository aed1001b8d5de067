#pragma once

#include <optional>
#include <vector>

#include "CSV/CSVDialect.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// A byte replacement that keeps a table's cells intact.
struct CSVCellEdit {
    ByteRange range;          // relative to the bytes the rule was given
    Bytes replacement;
    int64_t bytesAfterCaret;  // the caret goes to the replacement's end minus this
    friend bool operator==(const CSVCellEdit&, const CSVCellEdit&) = default;
};

// Rules that turn edits inside a table into byte replacements, in the document's encoding.
namespace CSVCellEditing {

bool needsQuoting(ByteView value, const CSVDialect& dialect, TextEncoding encoding);

// Inserting bytes over a range of a field's raw bytes; absent when the edit is refused.
std::optional<CSVCellEdit> insertion(ByteView inserted, ByteRange replacing, ByteView field,
                                     const CSVDialect& dialect, TextEncoding encoding);

// How many bytes typed bytes occupy once stored in a cell (quotes doubled).
int64_t storedLength(ByteView typed, const CSVDialect& dialect, TextEncoding encoding);

// Empties the values a selection covers in whole lines, keeping delimiters, quotes and line ends.
std::optional<CSVCellEdit> clearing(ByteRange selection, ByteView lines, const CSVDialect& dialect,
                                    TextEncoding encoding);

// The deletable units of a field's value, a doubled quote counting as one.
std::vector<ByteRange> characterUnits(ByteView field, ByteView quote, bool isSingleByte);

// The value inside a field's enclosing quotes.
ByteRange fieldValueRange(ByteView field, ByteView quote);

} // namespace CSVCellEditing

} // namespace quorvex
