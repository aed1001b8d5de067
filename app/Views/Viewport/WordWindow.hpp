#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Engine/TextEncoding.hpp"
#include "Platform/DecodedText.hpp"

namespace quorvex {

class EditedDocument;

// Decoded text around a byte offset, at most `reach` bytes to each side, cut at character starts,
// for word boundaries: big enough for any real word, small enough to build on every key press.
struct WordWindow {
    static constexpr int64_t reach = 4096;

    int64_t startOffset = 0; // document offset of the text's first byte
    DecodedText text;        // the two halves decoded apart; spans relative to startOffset
    int64_t caretIndex = 0;  // UTF-16 index of the offset the window was built around

    static WordWindow around(const EditedDocument& document, TextEncoding encoding, int64_t offset);

    // The document offset of a UTF-16 index of the text, from the decoder's byte spans.
    int64_t byteOffset(int64_t utf16Index) const { return startOffset + text.byteOffset(utf16Index); }

    // The next (or previous) word boundary from index, as the word break rules give it; index
    // itself at the text's end (or start).
    int64_t nextWordBoundary(int64_t index, bool forward) const;

    // Where a word move from the caret index stops: boundaries are passed until a step has
    // passed over a letter, mark or digit, so runs of spaces and punctuation are skipped.
    int64_t wordMoveIndex(bool forward) const;
};

} // namespace quorvex
