#include "Search/EditModel.hpp"

#include "Search/SearchScan.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

std::shared_ptr<SearchScan> EditModel::makeScan(ReplacementRule rule) {
    if (matches_) matches_->stop(); // not waited for: its late results stay in the old scan
    matches_.reset();
    auto scan = SearchScan::literal(rule.pattern, true, SearchScan::defaultScanWindow, rule.encoding);
    rule_ = std::move(rule);
    return scan;
}

void EditModel::setRule(ReplacementRule rule, std::shared_ptr<const MappedFile> file, std::function<void()> onProgress) {
    matches_ = makeScan(std::move(rule));
    if (matches_) matches_->start(std::move(file), std::move(onProgress));
}

void EditModel::setRuleSynchronously(ReplacementRule rule, const std::shared_ptr<const MappedFile>& file) {
    auto scan = makeScan(std::move(rule));
    if (scan) scan->runSynchronously(file);
    matches_ = std::move(scan);
}

Bytes EditModel::transformedBytes(ByteRange range, ByteView fileBytes) const {
    Bytes out;
    out.reserve(std::size_t(std::max<int64_t>(range.count(), 0)) + 32);
    auto copy = [&](int64_t from, int64_t to) {
        out.insert(out.end(), fileBytes.begin() + from, fileBytes.begin() + to);
    };
    if (!rule_ || !matches_ || range.isEmpty()) {
        if (!range.isEmpty()) copy(range.lowerBound, range.upperBound);
        return out;
    }
    const int64_t p = int64_t(rule_->patternBytes.size());
    // A match that begins before this cannot reach into the range.
    const int64_t searchStart = std::max<int64_t>(range.lowerBound - p + 1, 0);
    std::vector<ByteRange> found = matches_->matches({searchStart, range.upperBound});
    int64_t cursor = range.lowerBound;
    for (ByteRange match : found) {
        const int64_t m = match.lowerBound;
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
    rule_.reset();
    matches_.reset();
}

} // namespace quorvex
