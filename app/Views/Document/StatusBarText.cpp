/*
 * Builds the strings for a document's status bar from its layout, the selection, the file format
 * and two mode flags. Byte offsets become line numbers by way of the layout's visual rows, a
 * lookup that the caret position and the selected-line count share.
 */
#include "Views/Document/StatusBarText.hpp"

#include <algorithm>

#include "Engine/EditedDocument.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace StatusBarText {

const char* const separator = "  \u00B7  ";

namespace {

// The result counts from zero, and is zero too when the layout returns no line for the row.
int64_t documentLine(EditedLayout& layout, int64_t offset) {
    VisualRow row = layout.visualRowForLogicalByteOffset(ByteOffset(offset));
    auto lines = layout.visualLines(RowRange{row, row + 1});
    return lines.empty() ? 0 : lines.front().documentLine.value;
}

std::string number(int64_t count) { return DisplayText::count(count).toStdString(); }

std::string counted(int64_t count, const char* one, const char* many) {
    return number(count) + " " + (count == 1 ? one : many);
}

// Prefixes word to text, joined by the separator when text is not empty.
std::string prefixed(const char* word, const std::string& text) {
    return text.empty() ? std::string(word) : std::string(word) + separator + text;
}

} // namespace

std::string left(EditedDocument* document, const std::optional<TextSelection>& selection) {
    if (!document || document->length() == 0 || !selection) return {};
    EditedLayout& layout = document->layout();
    int64_t active = selection->activeOffset;
    std::string text = "Ln " + number(documentLine(layout, active) + 1) + separator + "Offset " + number(active);
    if (!selection->isCaret()) {
        ByteRange range = selection->range();
        text += separator + counted(range.count(), "byte", "bytes") + ", " +
                counted(selectedLineCount(range, layout), "line", "lines") + " selected";
    }
    return text;
}

std::string right(const std::optional<FileFormat>& format, bool tableMode, bool following) {
    std::string text;
    if (format) text = format->lineEnding == "—" ? format->encoding : format->lineEnding + separator + format->encoding;
    // Each mode goes in front of what is there already, so with both on the text reads Following,
    // CSV, then the format.
    if (tableMode) text = prefixed("CSV", text);
    if (following) text = prefixed("Following", text);
    return text;
}

int64_t selectedLineCount(ByteRange range, EditedLayout& layout) {
    int64_t first = documentLine(layout, range.lowerBound);
    // The upper bound is exclusive, so the last selected byte is one before it. In "ab\ncd", range
    // 0 to 3 ends with the line feed at 2, still on the first line, and counts 1.
    int64_t last = documentLine(layout, std::max(range.upperBound - 1, range.lowerBound));
    return last - first + 1;
}

} // namespace StatusBarText

} // namespace quorvex
