#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Engine/FileFormat.hpp"
#include "Engine/LineIndex.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

class DocumentView;
class FileWatcher;

// One open file of the main window: its mapping, line index and view.
class Document {
public:
    std::string url; // absolute path; for an untitled document its placeholder in the Untitled folder
    std::shared_ptr<MappedFile> file;
    std::shared_ptr<LineIndex> index;
    DocumentView* view = nullptr; // owned by the content area's widget tree; deleted at teardown
    std::optional<int> untitledNumber;
    bool hasDiskChanges = false;
    bool isFollowing = false;
    FileFormat format;
    std::optional<double> pendingScrollRow;
    std::shared_ptr<FileWatcher> watcher; // absent when the path cannot be watched
    // Follow mode: an extension of the index is under way, and a change came in meanwhile (it is
    // absorbed once the running one ends, so the last append is always shown).
    bool isAbsorbingGrowth = false;
    bool absorbsAgain = false;
    // The window said that the document's edits are not protected against a crash, and has not
    // said since that they are again.
    bool toldUnprotected = false;
    // Without a lease on the file: a checksum of the bytes as read (FileGrowth::sampleOf), to tell
    // another program's append from its rewrite in place.
    std::optional<uint32_t> sampleAsRead;
    // Another program changed the file in place and the bytes read could not be kept: the text
    // shown may mix them with that program's. Until the document is reloaded.
    bool textMayHaveChanged = false;
    // The user said to save such a text all the same, to this destination.
    std::string mixedTextSaveConfirmed;

    // Takes a larger mapping of the same file; the format is detected again from its head.
    void adoptGrownFile(std::shared_ptr<MappedFile> grown);

    // "Untitled" for number 1, "Untitled <n>" for any other number, else the file's name.
    std::string displayName() const;
    // A pending rule with matches or edits since the document was built.
    bool hasUnsavedEdits() const;
    // An untitled document with any text; a titled one with unsaved edits.
    bool asksBeforeClosing() const;
    // The sidebar's detail: size, then "changed on disk", "indexing…" or the line count.
    std::string secondaryLine() const;
};

// The name shown for an untitled number or, without one, for a path.
std::string displayName(const std::string& path, std::optional<int> untitledNumber);

} // namespace quorvex
