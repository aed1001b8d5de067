#include "Editing/LineSetComparison.hpp"

#include "Editing/LineKeySet.hpp"

namespace quorvex {

std::optional<LineSetComparison> LineSetComparison::compare(const LineList& first, const LineList& second,
                                                            const LineMatchOptions& options,
                                                            const CancellationQuery& isCancelled) {
    const LineKeyMaker maker(options);
    const LineKeySet firstKeys(maker, first);
    const LineKeySet secondKeys(maker, second);
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    std::string scratch;

    std::vector<std::string_view> onlyInFirst, onlyInSecond, inBoth;
    LineKeyTable seen(firstKeys.size());
    for (std::string_view line : first) {
        if (cancelled()) return std::nullopt;
        std::string_view key = maker.key(line, scratch);
        if (!seen.insert(key, LineKeySet::isWithin(key, line))) continue;
        (secondKeys.contains(key) ? inBoth : onlyInFirst).push_back(line);
    }
    LineKeyTable seenInSecond(secondKeys.size());
    for (std::string_view line : second) {
        if (cancelled()) return std::nullopt;
        std::string_view key = maker.key(line, scratch);
        if (!seenInSecond.insert(key, LineKeySet::isWithin(key, line)) || firstKeys.contains(key)) continue;
        onlyInSecond.push_back(line);
    }
    return LineSetComparison{LineList(std::move(onlyInFirst), first.owners()),
                             LineList(std::move(onlyInSecond), second.owners()),
                             LineList(std::move(inBoth), first.owners())};
}

} // namespace quorvex
