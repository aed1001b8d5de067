#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Formatting/StreamingFormatter.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// How large a formatting run's output may grow. Pretty-printed text is a few times its input, but
// deep nesting indents every line by its depth: 60 KB of brackets would make 1.8 GB. A run stops,
// with a FormattingError that says the limit, before its output passes
//   max(the machine's bound, 16 times the input),
// where the machine's bound is an eighth of its memory, at most 1 GiB: what a document may take
// in memory, in its add buffer and in its journal without harm.
namespace FormattedSizeLimit {

inline constexpr int64_t largestMachineBound = int64_t(1) << 30;
inline constexpr int64_t inputMultiple = 16;

int64_t machineBound();
int64_t forInput(int64_t inputLength);

// "The formatted text passes the size limit of 1.1 GB" (then the alert says where).
std::string message(int64_t limit);
// The refusal, placed at a position of the run's input.
FormattingError refusal(int64_t limit, const TextPosition& at);

// Runs that check the limit feed their formatter slices of at most this many bytes, and a refusal
// names the start of the slice whose output passed the limit: the place is that near.
inline constexpr size_t placedSliceLength = 4096;

// Feeds bytes to formatter in slices of placedSliceLength, telling sliceStart each slice's place
// before it is fed.
void feedPlaced(StreamingFormatter& formatter, ByteView bytes, TextPosition& sliceStart);

// Formats bytes in memory with a copy of the formatter; throws the formatter's errors and the
// refusal.
Bytes format(const StreamingFormatter& prototype, ByteView bytes);

// For tests: the machine's bound in place of the real one (nothing restores it).
void setMachineBoundForTesting(std::optional<int64_t> bound);

} // namespace FormattedSizeLimit
} // namespace quorvex
