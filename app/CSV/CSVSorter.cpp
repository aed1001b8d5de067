/*
 * Reorders a table's lines by the canonical text of one column. One pass refuses tables whose
 * records span lines, the next builds a key per body line, and then a list of row indices is
 * sorted and the lines are copied out in that order. Keys and indices count from the first body
 * line, so `bodyStart` is added back when reading `lines`.
 */
#include "CSV/CSVSorter.hpp"

#include <algorithm>
#include <numeric>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVTableRefusal.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineProcessor.hpp"

namespace quorvex::CSVSorter {

namespace {

// Thrown from the comparator, because `std::stable_sort` offers no other way to stop early.
struct Cancelled {};

} // namespace

std::optional<std::vector<std::string>> sorted(const std::vector<std::string>& lines, int column,
                                               const CSVDialect& dialect, bool descending,
                                               const std::function<bool()>& isCancelled) {
    std::size_t bodyStart = dialect.hasHeaderRow && !lines.empty() ? 1 : 0;
    Bytes quote = CSVParser::encodedQuote(dialect, TextEncoding::utf8);
    Bytes delimiter = CSVParser::encodedDelimiter(dialect, TextEncoding::utf8);
    std::vector<std::string> keys;
    keys.reserve(lines.size() - bodyStart);
    // Sorting by lines would separate the halves of a record that holds a line break, the header's
    // included: its second half would be sorted into the body.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // The last line is not checked, as no line follows that could belong to its record.
        if (CSVParser::endsInsideQuotes(byteView(lines[i]), delimiter, quote)) throw CSVTableRefusal::recordSpansLines();
    }
    for (std::size_t i = bodyStart; i < lines.size(); ++i) {
        auto values = CSVParser::fields(lines[i], dialect);
        // A row too short for the column sorts under an empty key; a negative column converts to a
        // huge index and does the same.
        std::string key = static_cast<std::size_t>(column) < values.size() ? std::move(values[column]) : std::string();
        // Made canonical once here, so comparisons need no normalisation.
        std::string scratch;
        keys.emplace_back(LineKeyText::canonical(key, scratch));
    }
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    try {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            if (isCancelled()) throw Cancelled{};
            // Descending swaps the operands instead of reversing the result, which would also
            // reverse ties.
            return descending ? LineProcessor::naturalCompare(keys[y], keys[x]) < 0
                              : LineProcessor::naturalCompare(keys[x], keys[y]) < 0;
        });
    } catch (const Cancelled&) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    result.reserve(lines.size());
    if (bodyStart) result.push_back(lines[0]);
    for (auto index : order) result.push_back(lines[bodyStart + index]);
    return result;
}

} // namespace quorvex::CSVSorter
