/*
 * Splits two line lists by key, working on class numbers instead of text: lines with equal keys
 * share a number. compare makes the numbers and compareNumbered does the split, with one byte of
 * flags per class that both of its passes share. With a, b, a against b, c, the result is a only
 * in the first, c only in the second and b in both.
 */
#include "Editing/LineSetComparison.hpp"

namespace quorvex {

std::optional<LineSetComparison> LineSetComparison::compare(const LineList& first, const LineList& second,
                                                            const LineMatchOptions& options,
                                                            const CancellationQuery& isCancelled) {
    const LineKeyMaker maker(options);
    auto classes = LineClasses::number(first, second, maker, isCancelled);
    if (!classes) return std::nullopt;
    return compareNumbered(first, second, *classes, isCancelled);
}

std::optional<LineSetComparison> LineSetComparison::compareNumbered(const LineList& first, const LineList& second,
                                                                    const LineClasses& classes,
                                                            const CancellationQuery& isCancelled) {
    // Per class: which lists have it, and whether its first line in each was already given.
    enum : uint8_t { inFirst = 1, inSecond = 2, givenFromFirst = 4, givenFromSecond = 8 };
    std::vector<uint8_t> seen(classes.count, 0);
    // Both lists are marked before any line is given out, because the first pass must already know
    // whether the second list has the class.
    for (uint32_t c : classes.first) seen[c] |= inFirst;
    for (uint32_t c : classes.second) seen[c] |= inSecond;
    auto cancelled = [&](std::size_t i) { return i % 4096 == 0 && isCancelled && isCancelled(); };

    std::vector<std::string_view> onlyInFirst, onlyInSecond, inBoth;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (cancelled(i)) return std::nullopt;
        uint8_t& flags = seen[classes.first[i]];
        if (flags & givenFromFirst) continue;
        flags |= givenFromFirst;
        (flags & inSecond ? inBoth : onlyInFirst).push_back(first[i]);
    }
    for (std::size_t j = 0; j < second.size(); ++j) {
        if (cancelled(j)) return std::nullopt;
        uint8_t& flags = seen[classes.second[j]];
        if (flags & givenFromSecond) continue;
        flags |= givenFromSecond;
        // A class that the first list also has was given to inBoth by the pass above, so it is
        // skipped here.
        if (!(flags & inFirst)) onlyInSecond.push_back(second[j]);
    }
    // The results are views of input lines, so each list carries the owners of the input its lines
    // came from.
    return LineSetComparison{LineList(std::move(onlyInFirst), first.owners()),
                             LineList(std::move(onlyInSecond), second.owners()),
                             LineList(std::move(inBoth), first.owners())};
}

} // namespace quorvex
