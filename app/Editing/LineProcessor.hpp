#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyMaker.hpp"
#include "Editing/LineKeyPattern.hpp"
#include "Search/RegexReplacementRule.hpp"

namespace quorvex {

// One Process Lines operation with its parameters.
namespace LineOperations {
struct RemoveLinesContaining {
    std::string pattern;
    bool caseSensitive = true;
    friend bool operator==(const RemoveLinesContaining&, const RemoveLinesContaining&) = default;
};
struct KeepLinesContaining {
    std::string pattern;
    bool caseSensitive = true;
    friend bool operator==(const KeepLinesContaining&, const KeepLinesContaining&) = default;
};
struct SortLines {
    bool natural = false;
    std::optional<std::string> keyPattern; // a regular expression; empty counts as absent
    friend bool operator==(const SortLines&, const SortLines&) = default;
};
struct ReplaceWithinLines {
    std::string pattern;     // a regular expression
    std::string replacement; // a template: $n inserts group n, a backslash makes the next character literal
    friend bool operator==(const ReplaceWithinLines&, const ReplaceWithinLines&) = default;
};
struct SetOperation {
    SetOperationKind kind = SetOperationKind::subtract;
    LineList other;
    LineMatchOptions options;
    friend bool operator==(const SetOperation&, const SetOperation&) = default;
};
struct RemoveDuplicateLines {
    friend bool operator==(const RemoveDuplicateLines&, const RemoveDuplicateLines&) = default;
};
} // namespace LineOperations

using LineOperation =
    std::variant<LineOperations::RemoveLinesContaining, LineOperations::KeepLinesContaining,
                 LineOperations::SortLines, LineOperations::ReplaceWithinLines, LineOperations::SetOperation,
                 LineOperations::RemoveDuplicateLines>;

namespace LineProcessor {

// Expands a parsed replacement template for one match: starts and ends hold each group's bounds in
// line; a group that took no part (-1) inserts nothing.
inline void appendExpanded(std::string& out, const std::vector<RegexReplacementRule::TemplatePart>& parts,
                           std::string_view line, const int64_t* starts, const int64_t* ends) {
    for (const auto& part : parts) {
        if (part.group < 0)
            out.append(reinterpret_cast<const char*>(part.literal.data()), part.literal.size());
        else if (starts[part.group] >= 0)
            out.append(line.substr(std::size_t(starts[part.group]), std::size_t(ends[part.group] - starts[part.group])));
    }
}

// Applies the operation and answers the new list; absent when isCancelled answered true. The input
// is never changed and lines the operation does not rewrite keep their bytes. Throws
// ProcessingError when the operation's regular expression does not compile.
std::optional<LineList> apply(const LineOperation& operation, const LineList& lines,
                              const CancellationQuery& isCancelled = {});

// The positions of keys (canonical text, as LineKeyList makes them) in sorted order, plainly or
// naturally, equal keys in their given order; absent when isCancelled answered true.
std::optional<std::vector<uint64_t>> sortedOrder(std::span<const std::string_view> keys, bool natural,
                                                 const CancellationQuery& isCancelled = {});

// The first 16 bytes of a key as two big-endian numbers, zeros past its end: unequal windows
// order their keys.
struct KeyWindow {
    uint64_t high, low;
};

// The plain order of each slice [bounds[s], bounds[s + 1]) of keys, equal keys in their given
// order, written into the same positions of order (as positions of keys) and of windows (their
// keys' windows); a slice on each processor. False when isCancelled answered true.
bool sortSlices(std::span<const std::string_view> keys, std::span<const std::size_t> bounds, std::span<uint64_t> order,
                std::span<KeyWindow> windows, const CancellationQuery& isCancelled = {});

// Which lines are the first of their key (the line as canonical text), one flag a line; absent
// when isCancelled answered true. Runs on every processor. linesAreKeys: the caller knows every
// line to be canonical already, and no key is made.
std::optional<std::vector<uint8_t>> firstOccurrences(std::span<const std::string_view> lines,
                                                     const CancellationQuery& isCancelled = {},
                                                     bool linesAreKeys = false);
// From how many bytes of text on firstOccurrences compares repeated lines with copies of their
// first occurrences (64 MiB unless told otherwise; for tests).
void setSmallestTextForCopies(std::size_t bytes);

// Natural order, character (grapheme cluster) by character: where both texts hold a numeric
// character, the runs of numeric characters there compare by value when both are ASCII digits
// worth at most 2^63 - 1 (leading zeros allowed: 007 is 7), else by their length in characters
// alone (digits of other scripts, superscripts, fractions, longer numbers); other characters by
// the Unicode scalars of the canonical composition. Runs of equal value or length are equal (a1
// and a01), and such texts keep their input order when sorted. Mixing runs that compare by value
// with runs that compare by length can make the order inconsistent (a٣ equals a2 and a3), which
// sorting then settles as its stable merges meet the texts.
bool naturalPrecedes(std::string_view a, std::string_view b);

// The same order over texts that are already canonical (NFC UTF-8): negative, zero or positive.
int naturalCompare(std::string_view a, std::string_view b);

} // namespace LineProcessor

} // namespace quorvex
