/*
 * Combines two line lists by key while keeping the chosen lines' own bytes. Subtract and intersect
 * test each line of the first list against the other's key set, in parallel ranges; union and
 * symmetric difference run in order on the calling thread, because lines added from the other list
 * depend on those added before. filter offers the subtract and intersect test as a predicate for
 * one line at a time.
 */
#include "Editing/LineSetOperation.hpp"

#include "Editing/LineKeyParallel.hpp"
#include "Editing/LineKeySet.hpp"

namespace quorvex::LineSetOperation {

std::optional<LineList> apply(SetOperationKind kind, const LineList& to, const LineList& other,
                              const LineMatchOptions& options, const CancellationQuery& isCancelled) {
    const LineKeyMaker maker(options);
    const LineKeySet otherKeys(maker, other);
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    std::vector<std::string_view> result;
    std::vector<LineList::Owner> owners = to.owners();
    std::string scratch;

    if (kind == SetOperationKind::subtract || kind == SetOperationKind::intersect) {
        // Each line is judged by itself against the finished key set, so the lines are judged in
        // parallel ranges; the query is asked on this thread before and after.
        if (to.empty()) return LineList({}, std::move(owners));
        if (cancelled()) return std::nullopt;
        const bool keepPresent = kind == SetOperationKind::intersect;
        // One byte per line, not vector<bool>, whose packed bits would make neighbouring ranges
        // write to the same byte.
        std::vector<uint8_t> keep(to.size());
        // A maker that is not thread-safe gets the whole list as its minimum range, so the work is
        // not split.
        const std::size_t minimumPerRange = maker.isThreadSafe() ? (1 << 14) : to.size();
        LineKeyParallel::forEachRange(to.size(), minimumPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
            std::string rangeScratch;
            for (std::size_t i = begin; i < end; ++i)
                keep[i] = otherKeys.contains(maker.key(to[i], rangeScratch)) == keepPresent;
        });
        if (cancelled()) return std::nullopt;
        if (!keepPresent) result.reserve(to.size());
        for (std::size_t i = 0; i < to.size(); ++i)
            if (keep[i]) result.push_back(to[i]);
        return LineList(std::move(result), std::move(owners));
    }

    const LineKeySet ownKeys(maker, to);
    if (kind == SetOperationKind::union_) {
        // Repeated lines of the first list stay, while the other list adds one line per new key:
        // a, a, b with b, c, c gives a, a, b, c, and as symmetric difference a, a, c.
        result.assign(to.begin(), to.end());
    } else {
        for (std::string_view line : to) {
            if (cancelled()) return std::nullopt;
            if (!otherKeys.contains(maker.key(line, scratch))) result.push_back(line);
        }
    }
    LineKeyTable added;
    for (std::string_view line : other) {
        if (cancelled()) return std::nullopt;
        std::string_view key = maker.key(line, scratch);
        if (ownKeys.contains(key)) continue;
        // Only the first line of each added key goes in. The key may lie in scratch, which the
        // next line reuses, so the table is also told whether it lies within the line itself.
        if (added.insert(key, LineKeySet::isWithin(key, line))) result.push_back(line);
    }
    // The result now views lines of both lists, so it needs the owners of both.
    owners.insert(owners.end(), other.owners().begin(), other.owners().end());
    return LineList(std::move(result), std::move(owners));
}

std::optional<LineFilter> filter(SetOperationKind kind, const LineList& other, const LineMatchOptions& options) {
    // This comes before the maker is built, so an unsupported kind answers absent even when the
    // key pattern would not compile.
    if (kind != SetOperationKind::subtract && kind != SetOperationKind::intersect) return std::nullopt;
    auto maker = std::make_shared<const LineKeyMaker>(options);
    auto keys = std::make_shared<const LineKeySet>(*maker, other);
    // The key set views the other list's lines, so the predicate keeps the list alive with it.
    auto lines = std::make_shared<const LineList>(other);
    const bool keepPresent = kind == SetOperationKind::intersect;
    // Copies of the predicate share the maker, keys and lines through the captured pointers, while
    // scratch is local to each call.
    return LineFilter([maker, keys, lines, keepPresent](std::string_view line) {
        std::string scratch;
        return keys->contains(maker->key(line, scratch)) == keepPresent;
    });
}

} // namespace quorvex::LineSetOperation
