#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/FileWriter.hpp"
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

// The warning alert as a sheet on window.
Choice ask(QWidget* window, const QString& title, const QString& informativeText);

// A save dialog on window for the new file, in path's folder with the proposed name; none when
// the user cancels.
std::optional<std::string> chooseDestination(QWidget* window, const std::string& path);

// Writes the document to destination with every match replaced, reading it once, behind the
// application's progress sheet (titled "Saving <file name>…"). Success hands over the number of
// replacements and the file written; a failure (a cancellation too) hands over its error. A file
// written while another program's was kept beside it hands over both, success first.
using Success = std::function<void(int64_t replaced, const std::shared_ptr<const FileWriter::WrittenFile>& written)>;
using Failure = std::function<void(const FileWriter::WriteError& error)>;
void stream(QWidget* window, std::shared_ptr<EditedDocument> document, const FileWriter::WriteDestination& destination,
            RegexReplacementRule rule, Success onSuccess, Failure onFailure);

} // namespace StreamedReplaceOffer
} // namespace quorvex
