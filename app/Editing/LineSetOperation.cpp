#include "Editing/LineSetOperation.hpp"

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
        const bool keepPresent = kind == SetOperationKind::intersect;
        if (!keepPresent) result.reserve(to.size());
        for (std::string_view line : to) {
            if (cancelled()) return std::nullopt;
            if (otherKeys.contains(maker.key(line, scratch)) == keepPresent) result.push_back(line);
        }
        return LineList(std::move(result), std::move(owners));
    }

    const LineKeySet ownKeys(maker, to);
    if (kind == SetOperationKind::union_) {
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
        if (added.insert(key, LineKeySet::isWithin(key, line))) result.push_back(line);
    }
    owners.insert(owners.end(), other.owners().begin(), other.owners().end());
    return LineList(std::move(result), std::move(owners));
}

std::optional<LineFilter> filter(SetOperationKind kind, const LineList& other, const LineMatchOptions& options) {
    if (kind != SetOperationKind::subtract && kind != SetOperationKind::intersect) return std::nullopt;
    auto maker = std::make_shared<const LineKeyMaker>(options);
    auto keys = std::make_shared<const LineKeySet>(*maker, other);
    // The key set views the other list's lines, so the predicate keeps the list alive with it.
    auto lines = std::make_shared<const LineList>(other);
    const bool keepPresent = kind == SetOperationKind::intersect;
    return LineFilter([maker, keys, lines, keepPresent](std::string_view line) {
        std::string scratch;
        return keys->contains(maker->key(line, scratch)) == keepPresent;
    });
}

} // namespace quorvex::LineSetOperation
