#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Where a Markdown document can be cut into parts that each parse alone as they parse within the
// whole, so that the parts can be parsed side by side. A cut starts a line that closes every block
// before it: the line follows an empty one and starts with a letter or '#', and no fenced code or
// raw HTML block that only its own end marker closes can be open there. Definitions of links and
// notes may be used by any part: they must all lie in the last part, which every other part is
// then parsed with.
namespace MarkdownCuts {

struct Cut {
    size_t offset = 0; // where the part starts
    size_t line = 0;   // the line it starts on, from 0
};

struct Cuts {
    std::vector<Cut> cuts;
    // Whether the last part may define links or notes, for every part to be parsed with.
    bool lastPartDefines = false;
    // Whether notes may be cited, which are numbered across the whole document; the last part then
    // starts on the third line or later.
    bool citesNotes = false;
    // The line of the first definition, when it starts with "[^" after an empty line and nothing is
    // open there: a cut as good as the others, for a part that cites notes.
    std::optional<Cut> notesStart;
};

// How far a line is indented, in columns (a tab to the next multiple of four).
size_t indentColumns(std::string_view line);

bool isAsciiLetter(char c);

// At most parts - 1 cuts, each the first place at or after an even share of the bytes, and one more
// just before the definitions of links, if any. Past definitions, for a caller that gives every
// part the document's definitions itself: cuts among them too, none just before them.
Cuts cuts(ByteView markdown, size_t parts, bool pastDefinitions = false);

// Cuts past definitions as above, where a line that starts with "[" may take a cut as well: each
// part, parsed alone, then defines the links and notes it defines within the whole.
Cuts definitionCuts(ByteView markdown, size_t parts);

// The end of a lead of the document that ends at the first cut at or after from: its blocks parse
// alone as they parse within the whole, given the document's definitions of links and notes.
// Nothing when there is no such cut before twice from.
std::optional<size_t> leadEnd(ByteView markdown, size_t from);

// A table whose rows can be parsed a stretch at a time, each stretch beneath the table's header and
// delimiter rows: its header starts a line after an empty one where nothing is open, and every row
// starts with '|' and ends with a line feed, the last followed by an empty line or the end.
struct TableRows {
    size_t header = 0;     // where the header row starts
    size_t headerLine = 0; // its line, from 0
    size_t rows = 0;       // where the first row after the delimiter row starts
    size_t end = 0;        // just past the last row's line feed
};

// Such tables whose rows take at least smallest bytes, in order; none in a document with a
// carriage return.
std::vector<TableRows> largeTables(ByteView markdown, size_t smallest);

} // namespace MarkdownCuts

} // namespace quorvex
