#pragma once

#include <optional>
#include <string>

#include "Engine/FileFormat.hpp"
#include "Engine/TextSelection.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

class EditedDocument;
class EditedLayout;

// The texts of a document's status bar, decided without a widget.
namespace StatusBarText {

// "  ·  ": two spaces, a middle dot, two spaces.
extern const char* const separator;

// Where the caret is and how much is selected: empty without a document, for an empty document
// and without a caret.
std::string left(EditedDocument* document, const std::optional<TextSelection>& selection);
// The file format, table mode and follow mode, joined by the separator.
std::string right(const std::optional<FileFormat>& format, bool tableMode, bool following);
// The number of document lines that range (non-empty) touches. A range that ends just after a
// line feed does not count the line that follows.
int64_t selectedLineCount(ByteRange range, EditedLayout& layout);

} // namespace StatusBarText

} // namespace quorvex
