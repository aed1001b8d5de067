#include "Search/EditModel.hpp"

#include "Search/SearchScan.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

std::shared_ptr<SearchScan> EditModel::makeScan(ReplacementRule rule) {
    if (matches_) matches_->stop(); // not waited for: its late results stay in the old scan
    matches_.reset();
    auto scan = SearchScan::literal(rule.pattern, true, SearchScan::defaultScanWindow, rule.encoding);
    finder_.emplace(rule.patternBytes, true);
    rule_ = std::move(rule);
    std::lock_guard guard(restartsLock_);
    restarts_.assign(1, 0);
    return scan;
}

void EditModel::setRule(ReplacementRule rule, std::shared_ptr<const MappedFile> file, std::function<void()> onProgress) {
    matches_ = makeScan(std::move(rule));
    if (matches_) matches_->start(std::move(file), std::move(onProgress));
    if (onRuleChange) onRuleChange(rule_);
}

void EditModel::setRuleSynchronously(ReplacementRule rule, const std::shared_ptr<const MappedFile>& file) {
    auto scan = makeScan(std::move(rule));
    if (scan) scan->runSynchronously(file);
    matches_ = std::move(scan);
    if (onRuleChange) onRuleChange(rule_);
}

namespace {

// How far back from a range the place where matches restart is looked for before the kept
// restart places are used instead.
constexpr int64_t restartSearchLength = 4096;

} // namespace

int64_t EditModel::restartBefore(int64_t at, ByteView fileBytes) const {
    const int64_t p = int64_t(rule_->patternBytes.size());
    const int64_t size = int64_t(fileBytes.size());
    // Back over occurrences that reach `at`, then over those that reach each of them, until none
    // does: nothing straddles that place, so the matches from it on are the matches of the file.
    for (int64_t start = at; start >= at - restartSearchLength;) {
        const int64_t from = std::max<int64_t>(start - p + 1, 0);
        if (from >= start) return start;
        const ByteView before = fileBytes.first(std::size_t(std::min(start - 1 + p, size)));
        const auto found = finder_->find(before, std::size_t(from));
        if (!found) return start;
        start = int64_t(*found);
    }
    // A long run of overlapping occurrences: the restart places, followed stretch by stretch from
    // the file's start where not known yet.
    std::lock_guard guard(restartsLock_);
    int64_t stretch = at / restartStride;
    while (int64_t(restarts_.size()) <= stretch) {
        const int64_t end = int64_t(restarts_.size()) * restartStride;
        const ByteView searched = fileBytes.first(std::size_t(std::min(end - 1 + p, size)));
        int64_t position = restarts_.back();
        while (const auto found = finder_->find(searched, std::size_t(position))) position = int64_t(*found) + p;
        restarts_.push_back(std::max(position, end));
    }
    while (restarts_[std::size_t(stretch)] > at) --stretch; // a match straddles the stretch's start
    return restarts_[std::size_t(stretch)];
}

Bytes EditModel::transformedBytes(ByteRange range, ByteView fileBytes) const {
    Bytes out;
    out.reserve(std::size_t(std::max<int64_t>(range.count(), 0)) + 32);
    auto copy = [&](int64_t from, int64_t to) {
        out.insert(out.end(), fileBytes.begin() + from, fileBytes.begin() + to);
    };
    if (!rule_ || !finder_ || range.isEmpty()) {
        if (!range.isEmpty()) copy(range.lowerBound, range.upperBound);
        return out;
    }
    const int64_t p = int64_t(rule_->patternBytes.size());
    const int64_t size = int64_t(fileBytes.size());
    // The matches beginning before the range's end.
    const ByteView searched = fileBytes.first(std::size_t(std::min(range.upperBound - 1 + p, size)));
    int64_t position = restartBefore(range.lowerBound, fileBytes);
    int64_t cursor = range.lowerBound;
    while (const auto found = finder_->find(searched, std::size_t(position))) {
        const int64_t m = int64_t(*found);
        position = m + p;
        if (m < range.lowerBound) { // it began in an earlier range, which shows its replacement
            cursor = std::max(cursor, m + p);
            continue;
        }
        if (cursor < m) copy(cursor, m);
        out.insert(out.end(), rule_->replacementBytes.begin(), rule_->replacementBytes.end());
        cursor = m + p;
    }
    if (cursor < range.upperBound) copy(cursor, range.upperBound);
    return out;
}

bool EditModel::isDirty() const {
    return rule_ && matches_ && matches_->matchCount() > 0;
}

void EditModel::clear() {
    if (matches_) matches_->stop();
    const bool hadRule = rule_.has_value();
    rule_.reset();
    finder_.reset();
    matches_.reset();
    if (hadRule && onRuleChange) onRuleChange(rule_);
}

} // namespace quorvex
