#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/ByteRange.hpp"
#include "Search/ReplacementRule.hpp"

namespace quorvex {

class SearchScan;

class MappedFile;

// A pending literal Replace All: the rule and the scan that finds its matches in the mapped file.
// Until the file is saved through the rule, the document shows its bytes through
// transformedBytes, each match replaced. Used on one thread (the main thread in the app).
class EditModel {
public:
    EditModel() = default;
    EditModel(const EditModel&) = delete;
    EditModel& operator=(const EditModel&) = delete;

    const std::optional<ReplacementRule>& rule() const { return rule_; }
    // The scan of the rule's matches; absent without a rule or when the scan could not be made.
    const std::shared_ptr<SearchScan>& matches() const { return matches_; }

    // Stops the current scan, stores the rule and scans the file in the background; onProgress
    // is posted to the main queue as the scan publishes.
    void setRule(ReplacementRule rule, std::shared_ptr<const MappedFile> file, std::function<void()> onProgress);
    // The same, the scan running to its end before the call returns.
    void setRuleSynchronously(ReplacementRule rule, const std::shared_ptr<const MappedFile>& file);

    // The bytes of range as displayed. Each match belongs to the range it begins in: its whole
    // replacement is emitted there, and a range that begins inside a match shows nothing of it,
    // so transforming adjacent ranges and joining the results equals transforming their union.
    // fileBytes is the whole file; range lies within it.
    Bytes transformedBytes(ByteRange range, ByteView fileBytes) const;

    // Whether the rule's scan has found at least one match.
    bool isDirty() const;
    void clear();

private:
    std::shared_ptr<SearchScan> makeScan(ReplacementRule rule);

    std::optional<ReplacementRule> rule_;
    std::shared_ptr<SearchScan> matches_;
};

} // namespace quorvex
