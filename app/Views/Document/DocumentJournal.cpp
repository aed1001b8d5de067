// The document view's side of the crash-recovery journal: which journal a loaded document gets,
// what it holds from an earlier session, and setting it aside.
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/MainQueueFlushClock.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"

namespace quorvex {

std::shared_ptr<EditJournal> DocumentView::openJournal(const MappedFile& file) const {
    if (journalRoot_.empty()) return nullptr;
    const std::filesystem::path folder = EditJournal::directory(file.path(), journalRoot_);
    // A journal set aside keeps its pending edits for a later opening: this view neither reopens
    // nor overwrites it, also after a save or reload of the same path.
    if (keptJournal_ && keptJournal_->directory() == folder) return nullptr;
    return std::make_shared<EditJournal>(folder, MainQueueFlushClock::shared());
}

EditJournal::RecoveryState DocumentView::journalRecoveryState() const {
    EditedDocument* edited = document();
    if (!edited || !edited->journal()) return EditJournal::RecoveryState::nothingToRecover;
    return edited->journal()->recoveryState(edited->file());
}

void DocumentView::keepPendingJournal() {
    EditedDocument* edited = document();
    keptJournal_ = edited ? edited->sharedJournal() : nullptr;
    if (edited) edited->attachJournal(nullptr);
}

} // namespace quorvex
