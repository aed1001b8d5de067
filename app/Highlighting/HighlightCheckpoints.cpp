/*
 * Finds the highlighter state at the start of a row by replaying earlier rows through the token
 * cache. Seeding tries the kept run first, then the nearest checkpoint, and stores its answer as
 * the new kept run. Both stores go stale on an edit, so they must be trimmed before the next
 * seeding.
 */
#include "Highlighting/HighlightCheckpoints.hpp"

#include <algorithm>

#include "Highlighting/RowTokenCache.hpp"

namespace quorvex {

void HighlightCheckpoints::keepRowsBefore(int64_t firstChangedRow) {
    int64_t row = std::max<int64_t>(firstChangedRow, 0);
    // Rounds up: a change in row 256 keeps one entry, in row 257 two.
    auto keep = static_cast<std::size_t>(std::max<int64_t>(1, (row + rowInterval - 1) / rowInterval));
    if (states.size() > keep) states.resize(keep);
    // A row's start state depends only on the rows before it.
    const int64_t keptCount = std::clamp<int64_t>(row - kept.first + 1, 0, static_cast<int64_t>(kept.states.size()));
    kept.states.resize(static_cast<std::size_t>(keptCount));
}

void HighlightCheckpoints::keepRowStates(int64_t first, std::vector<HighlightState> states) {
    // The parameter hides the checkpoint member, which stays untouched.
    kept = KeptRows{first, std::move(states)};
}

HighlightState HighlightCheckpoints::replayRows(int64_t first, int64_t end, HighlightState start,
                                                const RowSource& rows, RowTokenCache& cache,
                                                bool recordsCheckpoints) {
    HighlightState state = std::move(start);
    auto recordAt = [&](int64_t row) {
        // Only the next missing checkpoint is appended, so entries stay contiguous and replaying
        // known rows adds no duplicates.
        if (recordsCheckpoints && row == rowInterval * static_cast<int64_t>(states.size())) states.push_back(state);
    };
    for (int64_t row = first; row < end; ++row) {
        recordAt(row);
        state = cache.endState(rows(row), state);
    }
    recordAt(end);
    return state;
}

HighlightState HighlightCheckpoints::seedState(int64_t firstRow, const RowSource& rows, RowTokenCache& cache,
                                               Document document) {
    if (document.isPlainLanguage || firstRow < 1) return HighlightState::normal();
    bool large = document.length > boundedReplayDocumentLength;
    // Transformed rows neither read nor change the stored states.
    if (document.hasDisplayTransform) {
        int64_t from = large ? std::max<int64_t>(0, firstRow - boundedReplayRows) : 0;
        return replayRows(from, firstRow, HighlightState::normal(), rows, cache, false);
    }
    if (firstRow >= kept.first && firstRow - kept.first < static_cast<int64_t>(kept.states.size()))
        return kept.states[static_cast<std::size_t>(firstRow - kept.first)];
    // With three entries, row 700 gives k = 2 and replays from row 512.
    int64_t k = std::min<int64_t>(firstRow / rowInterval, static_cast<int64_t>(states.size()) - 1);
    int64_t base = rowInterval * k;
    // The look-back assumes a normal start, so it records no checkpoints. Its first row is
    // positive, as firstRow exceeds base by over 400.
    HighlightState state = !large || firstRow - base <= boundedReplayRows
                               ? replayRows(base, firstRow, states[static_cast<std::size_t>(k)], rows, cache, true)
                               : replayRows(firstRow - boundedReplayRows, firstRow, HighlightState::normal(), rows, cache, false);
    keepRowStates(firstRow, {state});
    return state;
}

} // namespace quorvex
