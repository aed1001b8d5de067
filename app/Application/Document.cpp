/*
 * Derives a document's name, closing question and sidebar detail from its current mapping, index,
 * view and untitled number, with nothing cached, so each call reflects the latest state. A missing
 * view, mapping or index is tolerated by these queries. Adopting a grown file replaces the mapping
 * and the format together.
 */
#include "Application/Document.hpp"

#include <filesystem>

#include "Engine/EditedDocument.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Views/Document/DocumentView.hpp"

namespace quorvex {

std::string displayName(const std::string& path, std::optional<int> untitledNumber) {
    if (untitledNumber) return *untitledNumber == 1 ? "Untitled" : "Untitled " + std::to_string(*untitledNumber);
    return std::filesystem::path(path).filename().string();
}

std::string Document::displayName() const { return quorvex::displayName(url, untitledNumber); }

bool Document::hasUnsavedEdits() const { return view && view->hasUnsavedEdits(); }

bool Document::asksBeforeClosing() const {
    if (!untitledNumber) return hasUnsavedEdits();
    EditedDocument* edited = view ? view->document() : nullptr;
    // The edited text decides when there is one: an untitled document emptied by the user closes
    // without asking, even if its file has bytes.
    return edited ? edited->length() > 0 : file && file->size() > 0;
}

std::string Document::secondaryLine() const {
    std::string size = ByteCountFormatter::string(file ? file->size() : 0);
    // A disk change takes precedence over indexing progress and the line count.
    if (hasDiskChanges) return size + " · changed on disk";
    if (!index || !index->indexingComplete()) return size + " · indexing…";
    const int64_t lines = index->lineCount();
    return size + " · " + DisplayText::count(lines).toStdString() + (lines == 1 ? " line" : " lines");
}

} // namespace quorvex

namespace quorvex {

void Document::adoptGrownFile(std::shared_ptr<MappedFile> grown) {
    file = std::move(grown);
    // Reads the mapping just stored, so grown must not be null.
    format = FileFormat::detect(*file);
}

} // namespace quorvex
