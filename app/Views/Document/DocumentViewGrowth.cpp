// What the document view does for a followed file that grew, and whether its document may be
// followed or converted to UTF-8.
#include "Engine/AddBuffer.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/UndoStack.hpp"
#include "Search/EditModel.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

bool DocumentView::canFollow() const {
    // A rule refuses following even when the piece table has no edits; without a rule, only those
    // edits matter.
    if (editModel_->rule()) return false;
    EditedDocument* edited = document();
    return !edited || !edited->pieceTable().hasEdits();
}

bool DocumentView::canConvertToUTF8() const {
    // All three conditions come before the encoding is read, because fileFormat_ may be empty and
    // must not be dereferenced then.
    if (!fileFormat_ || !document() || editModel_->rule()) return false;
    const std::optional<TextEncoding> encoding = fileFormat_->textEncoding;
    return encoding == TextEncoding::windows1252 || encoding == TextEncoding::latin1;
}

// Swaps in a new document over the longer file while keeping the edit model, the journal and the
// reading position. The undo stack starts empty, so earlier undo steps end here.
void DocumentView::adoptGrownFile(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, bool pinToEnd) {
    std::shared_ptr<EditJournal> journal;
    if (EditedDocument* shown = document()) journal = shown->sharedJournal();
    auto addBuffer = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, AddBuffer::defaultSpillDirectory());
    auto grown = std::make_shared<EditedDocument>(file, editModel_, std::move(index), addBuffer,
                                                  std::make_shared<UndoStack>());
    // The journal is null when no document was shown, which is why setBaseline below is guarded.
    grown->attachJournal(journal);
    mappedFile_ = std::move(file);
    viewport_->model().replaceDocumentKeepingPosition(grown);
    if (journal) journal->setBaseline(*mappedFile_, addBuffer.get());
    setFileFormat(fileFormat_);
    if (pinToEnd) viewport_->model().setScrollRow(viewport_->model().maxScrollRow());
    syncScroller();
    // Matches found so far cover the shorter file, so a query in use is searched again with the
    // bar's current case setting; an empty one starts nothing.
    if (!find_->currentQuery().isEmpty())
        find_->startSearch(find_->currentQuery(), find_->findBar().matchCase(), false);
    // Counts of the shorter file no longer hold.
    infoPaneDocumentWasLoaded();
    updateStatusBar();
    viewport_->update();
}

} // namespace quorvex
