#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Highlighting/HighlightState.hpp"

namespace quorvex {

class RowTokenCache;

// The highlighter states at the start of display rows 0, 256, 512, … of a document, kept
// contiguous from row 0 so that any row's start state needs at most 255 rows of replay.
struct HighlightCheckpoints {
    static constexpr int64_t rowInterval = 256;
    // Above this many bytes a document never replays more than `boundedReplayRows` rows.
    static constexpr int64_t boundedReplayDocumentLength = 4'194'304;
    static constexpr int64_t boundedReplayRows = 400;

    // The decoded text of one display row (without its line feed, nor the carriage return
    // ending its line). The view may be invalidated by the next call.
    using RowSource = std::function<std::u16string_view(int64_t row)>;

    // What seeding needs to know of the document shown.
    struct Document {
        int64_t length = 0;               // bytes of the layout
        bool hasDisplayTransform = false; // a pending rule changes what rows show
        bool isPlainLanguage = false;
    };

    // states[k] is the state at the start of row 256 × k; states[0] is always normal.
    std::vector<HighlightState> states{HighlightState::normal()};

    // The states at the start of a run of rows: the last one seeded, or the rows of the last frame
    // drawn, so repainting or paging to a row among them replays nothing. An edit drops the
    // states of the rows after the first row it changed.
    struct KeptRows {
        int64_t first = 0;
        std::vector<HighlightState> states;
    };
    KeptRows kept;

    // Keeps `states` as the start states of rows [first, first + states.size()).
    void keepRowStates(int64_t first, std::vector<HighlightState> states);

    // After an edit that changed row `firstChangedRow` onward: keep only checkpoints of rows
    // before it (entry 0 always stays).
    void keepRowsBefore(int64_t firstChangedRow);

    // Passes rows [first, end) through the cache's end states from `start`. When recording,
    // appends the state at every row 256 × (count) it reaches, including `end` itself.
    HighlightState replayRows(int64_t first, int64_t end, HighlightState start, const RowSource& rows,
                              RowTokenCache& cache, bool recordsCheckpoints);

    // The state at the start of `firstRow`: from the nearest checkpoint in documents up to
    // 4 MiB (recording new checkpoints); in larger ones from a look-back of at most 400 rows
    // starting in the normal state when the checkpoints are further away.
    HighlightState seedState(int64_t firstRow, const RowSource& rows, RowTokenCache& cache, Document document);
};

} // namespace quorvex
