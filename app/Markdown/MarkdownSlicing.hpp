#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// The part of a long Markdown document the preview renders: whole top-level blocks around a
// line. A browser engine lays out megabytes of page in seconds, and the page only ever shows one
// screen of it, so the preview renders a stretch around the reading place and moves it as the
// reader scrolls. Pure functions over bytes; any thread.
namespace MarkdownSlicing {

struct Slice {
    size_t begin = 0; // byte offsets in the document
    size_t end = 0;
    int64_t firstLine = 1; // the document line (from 1) that begins at begin
    // Link reference definitions that stand outside the slice, one a line, then the footnote
    // definitions outside it, each after a blank line, so that references inside it still
    // resolve; empty when they could not be appended safely.
    std::string definitions;

    bool isWhole(size_t documentLength) const { return begin == 0 && end == documentLength; }
};

// The slice starts at the last block boundary at least `before` bytes ahead of the line's start
// (or at the document's start) and ends at the first boundary at least `after` bytes past it
// (or at the document's end). A boundary is a line that is not blank, not indented as code,
// follows a blank line and lies outside fenced code, so no block is cut in two.
Slice around(ByteView markdown, int64_t line, size_t before, size_t after);

} // namespace MarkdownSlicing

} // namespace quorvex
