#include "Editing/LineKeySet.hpp"

namespace quorvex {

LineKeyList::LineKeyList(const LineList& lines, LineKeyPattern* pattern) {
    std::string scratch;
    bool allOwnKeys = true;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = lines[index];
        std::string_view key = pattern ? pattern->key(line) : line;
        std::string_view canonical = LineKeyText::canonical(key, scratch);
        if (canonical.data() == scratch.data() && !canonical.empty()) {
            owned_.push_back(std::move(scratch));
            scratch.clear();
            canonical = owned_.back();
        }
        if (allOwnKeys && canonical.data() == line.data() && canonical.size() == line.size()) continue;
        if (allOwnKeys) {
            allOwnKeys = false;
            made_.reserve(lines.size());
            made_.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(index));
        }
        made_.push_back(canonical);
    }
    if (allOwnKeys)
        keys_ = lines.views();
    else
        keys_ = made_;
}

} // namespace quorvex
