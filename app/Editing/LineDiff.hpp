#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Editing/LineClasses.hpp"
#include "Editing/LineDocument.hpp"

namespace quorvex::LineDiff {

// One step of an edit script. Positions are 0-based line indices; a deletion has no second
// position and an insertion no first one (both 0).
struct Edit {
    enum class Kind { equal, delete_, insert };
    Kind kind = Kind::equal;
    int64_t first = 0;
    int64_t second = 0;
    int64_t count = 0;

    static Edit equal(int64_t first, int64_t second, int64_t count) { return {Kind::equal, first, second, count}; }
    static Edit deletion(int64_t first, int64_t count) { return {Kind::delete_, first, 0, count}; }
    static Edit insertion(int64_t second, int64_t count) { return {Kind::insert, 0, second, count}; }
    friend bool operator==(const Edit&, const Edit&) = default;
};

// Changed lines with their context. lines: each prefixed by " " (context), "-" (only in the first
// list) or "+" (only in the second).
struct Hunk {
    int64_t firstStart = 0;
    int64_t firstCount = 0;
    int64_t secondStart = 0;
    int64_t secondCount = 0;
    std::vector<std::string> lines;
    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// Lines gaps at most this long (both sides together) without unique anchors get a minimal script;
// longer ones become one deletion and one insertion.
inline constexpr int64_t myersLimit = 1000;

// The edits that turn first into second: common head and tail, unique lines as anchors in their
// longest common order, minimal scripts for small gaps. Lines are equal when canonically
// equivalent. Covers both lists completely; no edit is empty and no two neighbours share a kind.
// Absent when isCancelled answered true. Each list may hold up to 2^32 - 3 lines.
std::optional<std::vector<Edit>> diff(const LineList& first, const LineList& second,
                                      const CancellationQuery& isCancelled = {});
// The same over lines already numbered by canonical key (LineClasses with default options).
std::optional<std::vector<Edit>> diffNumbered(const LineClasses& classes, const CancellationQuery& isCancelled = {});

// The changes of script grouped with context lines around them; changes at most 2 * context
// unchanged lines apart share a hunk. context must not be negative.
std::vector<Hunk> hunks(const std::vector<Edit>& script, const LineList& first, const LineList& second,
                        int64_t context);

} // namespace quorvex::LineDiff
