#include "Highlighting/HighlightCheckpoints.hpp"

#include <algorithm>

#include "Highlighting/RowTokenCache.hpp"

namespace quorvex {

void HighlightCheckpoints::keepRowsBefore(int64_t firstChangedRow) {
    int64_t row = std::max<int64_t>(firstChangedRow, 0);
    auto keep = static_cast<std::size_t>(std::max<int64_t>(1, (row + rowInterval - 1) / rowInterval));
    if (states.size() > keep) states.resize(keep);
    if (lastSeed && row < lastSeed->row) lastSeed.reset();
}

HighlightState HighlightCheckpoints::replayRows(int64_t first, int64_t end, HighlightState start,
                                                const RowSource& rows, RowTokenCache& cache,
                                                bool recordsCheckpoints) {
    HighlightState state = std::move(start);
    auto recordAt = [&](int64_t row) {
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
    if (document.hasDisplayTransform) {
        int64_t from = large ? std::max<int64_t>(0, firstRow - boundedReplayRows) : 0;
        return replayRows(from, firstRow, HighlightState::normal(), rows, cache, false);
    }
    if (lastSeed && lastSeed->row == firstRow) return lastSeed->state;
    int64_t k = std::min<int64_t>(firstRow / rowInterval, static_cast<int64_t>(states.size()) - 1);
    int64_t base = rowInterval * k;
    HighlightState state = !large || firstRow - base <= boundedReplayRows
                               ? replayRows(base, firstRow, states[static_cast<std::size_t>(k)], rows, cache, true)
                               : replayRows(firstRow - boundedReplayRows, firstRow, HighlightState::normal(), rows, cache, false);
    lastSeed = Seed{firstRow, state};
    return state;
}

} // namespace quorvex
