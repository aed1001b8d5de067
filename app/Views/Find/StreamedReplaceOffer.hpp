#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Search/RegexReplacementRule.hpp"

class QWidget;

namespace quorvex {

class EditedDocument;

// When an expression has more matches than Replace All makes as edits, the application offers
// to write the whole document once with every match replaced, in place or into a new file.
namespace StreamedReplaceOffer {

enum class Choice { replaceInFile, writeToNewFile, cancel };

QString title(int64_t matchCount, bool isTruncated);
QString informativeText(std::string_view pattern, std::string_view documentName);
// The name proposed for the new file: "data (replaced).log" for data.log, "notes (replaced)"
// for notes.
QString proposedFileName(const std::string& path);

// The warning alert as a sheet on window. Without an in-place rewrite "Replace in File" is
// shown disabled.
Choice ask(QWidget* window, const QString& title, const QString& informativeText, bool canReplaceInFile);

// Asks for a destination (a save dialog on window, proposing a name beside path) and writes the
// document there with every match replaced, behind the application's progress sheet. A failure
// shows "Save Failed"; success hands the destination to open. The chosen file may not be the
// document's own (that is the in-place rewrite); choosing it beeps and writes nothing.
void writeToNewFile(QWidget* window, std::shared_ptr<EditedDocument> document, const std::string& path,
                    RegexReplacementRule rule, std::function<void(const std::string& destination)> open);

} // namespace StreamedReplaceOffer
} // namespace quorvex
