#include "Editing/LineKeySet.hpp"

#include <algorithm>

#include "Editing/LineKeyParallel.hpp"

namespace quorvex {

LineKeyList::LineKeyList(const LineList& lines, LineKeyPattern* pattern) {
    const std::size_t n = lines.size();
    // Each range records only the lines that are not their own key, so that lists whose lines are
    // all canonical (the usual case) cost no second array of views.
    struct Exception {
        std::size_t index;
        std::string_view key;
    };
    const std::size_t rangeLimit = std::max<std::size_t>(Dispatch::activeProcessorCount(), 1);
    owned_.resize(rangeLimit);
    std::vector<std::vector<Exception>> exceptions(rangeLimit);
    // A pattern holds one matcher, so keys cut by a pattern are made on one thread.
    const std::size_t minimumPerRange = pattern ? std::max<std::size_t>(n, 1) : (1 << 14);
    LineKeyParallel::forEachRange(n, minimumPerRange, [&](std::size_t range, std::size_t begin, std::size_t end) {
        std::string scratch;
        auto& owned = owned_[range];
        for (std::size_t index = begin; index < end; ++index) {
            std::string_view line = lines[index];
            std::string_view key = pattern ? pattern->key(line) : line;
            std::string_view canonical = LineKeyText::canonical(key, scratch);
            if (canonical.data() == scratch.data() && !canonical.empty()) {
                owned.push_back(std::move(scratch));
                scratch.clear();
                canonical = owned.back();
            }
            if (canonical.data() != line.data() || canonical.size() != line.size())
                exceptions[range].push_back({index, canonical});
        }
    });
    if (std::all_of(exceptions.begin(), exceptions.end(), [](const auto& list) { return list.empty(); })) {
        keys_ = lines.views();
        return;
    }
    made_.assign(lines.begin(), lines.end());
    for (const auto& list : exceptions)
        for (const Exception& exception : list) made_[exception.index] = exception.key;
    keys_ = made_;
}

} // namespace quorvex
