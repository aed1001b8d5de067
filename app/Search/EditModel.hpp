#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Search/LiteralFinder.hpp"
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
    // fileBytes is the whole file; range lies within it. The matches are the writer's (leftmost,
    // non-overlapping from the file's start), found here in the bytes themselves: the scan stores
    // only its first matches in a large file, and what is shown must be what a save writes.
    Bytes transformedBytes(ByteRange range, ByteView fileBytes) const;

    // Length of the stretches whose restart places transformedBytes keeps.
    static constexpr int64_t restartStride = 1'048'576;

    // Whether the rule's scan has found at least one match.
    bool isDirty() const;
    void clear();

    // Told the new rule whenever one is set, and nothing when a rule is cleared.
    std::function<void(const std::optional<ReplacementRule>&)> onRuleChange;

private:
    std::shared_ptr<SearchScan> makeScan(ReplacementRule rule);
    // A place at or before `at` where the matches restart: one that no match straddles.
    int64_t restartBefore(int64_t at, ByteView fileBytes) const;

    std::optional<ReplacementRule> rule_;
    std::optional<LiteralFinder> finder_;
    std::shared_ptr<SearchScan> matches_;
    // restarts_[k]: where the matches restart in the stretch from k * restartStride, found once,
    // for the rare pattern whose matches can overlap (runs of "aa" in a file of "a").
    mutable std::mutex restartsLock_;
    mutable std::vector<int64_t> restarts_;
};

} // namespace quorvex
