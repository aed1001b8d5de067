/*
 * Builds a stretch of decoded text around a document offset and finds word boundaries in it with
 * ICU. The window is decoded in two halves that meet at the offset, then joined into one text with
 * one list of byte offsets. Word moves step from boundary to boundary over that text, through a
 * break iterator shared by all windows on the same thread. Results are UTF-16 indexes into the
 * window and need the window's byte spans to become document offsets.
 */
#include "Views/Viewport/WordWindow.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"
#include "Views/Viewport/RowText.hpp"

namespace quorvex {

namespace {

// A word break iterator per thread: creating one is costly.
icu::BreakIterator& wordIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("The word break rules are not available.");
        return made;
    }();
    return *iterator;
}

// Tests the Unicode general category, so letters, combining marks and numbers of every script
// count, while an underscore, as punctuation, does not.
bool isWordCharacter(char32_t scalar) {
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

WordWindow WordWindow::around(const EditedDocument& document, TextEncoding encoding, int64_t offset) {
    const int64_t length = document.length();
    offset = std::clamp<int64_t>(offset, 0, length);
    int64_t start = std::max<int64_t>(0, offset - reach);
    int64_t end = std::min(offset + reach, length);
    // Only UTF-8 cuts are moved to a character start. Both cuts move towards offset and stop
    // there, so neither half can turn negative.
    if (encoding == TextEncoding::utf8) {
        while (start < offset && start < length && RowText::isContinuationByte(document, start)) ++start;
        while (end > offset && end < length && RowText::isContinuationByte(document, end)) --end;
    }
    WordWindow window;
    window.startOffset = start;
    DecodedText before = encoding.decodeWithSpans(document.bytes({start, offset}));
    DecodedText after = encoding.decodeWithSpans(document.bytes({offset, end}));
    window.caretIndex = int64_t(before.text.size());
    window.text = std::move(before);
    // Taken while the text still holds the first half alone. The last entry of its offsets gives
    // way to the second half's first: after a 5-byte half, second-half offsets 0 and 1 become 5
    // and 6.
    const int64_t shift = window.text.byteCount();
    window.text.text += after.text;
    window.text.unitByteOffsets.pop_back();
    for (int64_t spanStart : after.unitByteOffsets) window.text.unitByteOffsets.push_back(shift + spanStart);
    return window;
}

int64_t WordWindow::nextWordBoundary(int64_t index, bool forward) const {
    const std::u16string& units = text.text;
    if (units.empty()) return 0;
    icu::BreakIterator& iterator = wordIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, units.data(), int64_t(units.size()), &status);
    iterator.setText(&utext, status);
    // The casts to int32_t cannot overflow, as a window covers at most 8192 bytes. Both calls look
    // strictly past index, so DONE means the text ran out on that side.
    int32_t found = forward ? iterator.following(int32_t(index)) : iterator.preceding(int32_t(index));
    // Detach the shared iterator from the text before it goes.
    static const UChar nothing[1] = {0};
    utext_openUChars(&utext, nothing, 0, &status);
    iterator.setText(&utext, status);
    utext_close(&utext);
    if (found == icu::BreakIterator::DONE) return forward ? int64_t(units.size()) : 0;
    return found;
}

// In "foo, bar" a forward move from 3 passes the comma (4) and the space (5), then returns 8 after
// "bar". Backward from 5 it passes 4 and 3 and returns 0.
int64_t WordWindow::wordMoveIndex(bool forward) const {
    int64_t index = caretIndex;
    for (;;) {
        int64_t next = nextWordBoundary(index, forward);
        if (next == index) return index;
        // std::minmax returns references, so from and to are index and next themselves and must be
        // used before index is changed below.
        auto [from, to] = std::minmax(index, next);
        bool passedWord = false;
        UTF8::forEachScalar(std::u16string_view(text.text).substr(size_t(from), size_t(to - from)),
                            [&](char32_t scalar, int64_t, int64_t) { passedWord = passedWord || isWordCharacter(scalar); });
        index = next;
        if (passedWord) return index;
    }
}

} // namespace quorvex
