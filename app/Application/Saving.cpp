// The save commands of the application delegate: Save, Save As, the save of an untitled
// document, the streamed save behind the progress sheet and the changed-on-disk conflict.
#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

#include "Application/AppDelegate.hpp"
#include "Application/FileManagerReveal.hpp"
#include "Engine/CancelToken.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileIdentity.hpp"
#include "Engine/FileWriter.hpp"
#include "Application/UntitledDocuments.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Search/EditModel.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace fs = std::filesystem;


// Finds the owning pointer for a raw one, so that callers can hold the document weakly across
// dialogs and writes. A null or unlisted document gives null.
std::shared_ptr<Document> AppDelegate::sharedDocument(const Document* document) const {
    for (const auto& shared : documents_)
        if (shared.get() == document) return shared;
    return nullptr;
}


// Collects what the menus need in one pass. Without an active document, or with one that has no
// view, the fields that depend on it keep their defaults; the job and invisibles states are filled
// in either way.
MenuState AppDelegate::menuState() const {
    MenuState state;
    state.documentCount = static_cast<int>(documents_.size());
    if (const Document* document = activeDocument()) {
        state.hasDocument = true;
        state.hasView = document->view != nullptr;
        state.isUntitled = document->untitledNumber.has_value();
        state.isFollowing = document->isFollowing;
        if (document->view) {
            state.hasUnsavedEdits = document->view->hasUnsavedEdits();
            state.infoPaneVisible = document->view->isInfoPaneVisible();
            state.canFollow = document->view->canFollow();
            state.canConvertToUTF8 = document->view->canConvertToUTF8();
            state.allowsWholeDocumentReplacement =
                document->view->document() && document->view->viewport()->editor().isWholeDocumentReplacementAllowed();
            if (EditedDocument* shown = document->view->document()) state.hasLines = shown->layout().lineCount() > 0;
        }
    }
    state.isJobRunning = isRunningJob();
    state.showsInvisibles = settings_.showsInvisibles();
    return state;
}

// Compares the file now at the document's path with the one that was mapped. A single difference
// in inode, size or modification time is enough: a file replaced by renaming another over it shows
// by its inode, even when size and time agree.
bool AppDelegate::fileChangedSinceMapped(const Document& document) {
    if (!document.file) return false;
    struct stat info {};
    // A file that is gone has nothing a save could overwrite.
    if (::stat(document.url.c_str(), &info) != 0) return false;
    // Seconds and nanoseconds become one count: 5 s and 250 ns give 5,000,000,250. The cast comes
    // before the multiplication so that it is done in 64 bits.
    const int64_t modified = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return uint64_t(info.st_ino) != document.file->inode() || int64_t(info.st_size) != document.file->size() ||
           modified != document.file->modificationTimeNanoseconds();
}

// Gives the document the caller should write, or null when the caller has nothing left to do. An
// untitled document also gives null, because its own save panel has been opened here and carries
// the save on.
std::shared_ptr<Document> AppDelegate::documentToSave() {
    if (isRunningJob()) return nullptr;
    std::shared_ptr<Document> document = sharedDocument(activeDocument());
    if (!document) return nullptr;
    if (document->untitledNumber) {
        saveUntitled(document);
        return nullptr;
    }
    return document->hasUnsavedEdits() ? document : nullptr;
}

void AppDelegate::save() {
    std::shared_ptr<Document> document = documentToSave();
    if (!document) return;
    performSave(document, document->url);
}

// True means the save must stop: the conflict alert is open, and its buttons decide what happens
// next. The alert does not block, so the caller returns before it is answered.
bool AppDelegate::presentConflictIfChangedOnDisk(const std::shared_ptr<Document>& document) {
    // The watcher reports a change a moment after it happens; a save must not overwrite one that
    // has not been reported yet either.
    if (!document->hasDiskChanges && !fileChangedSinceMapped(*document)) return false;
    document->hasDiskChanges = true;
    if (auto position = positionOf(document.get())) sidebar_->reloadRow(*position);
    noteChangeUnderText(document);
    presentDiskChangeConflict(document);
    return true;
}

// Finds every open document that shows the file, including one opened under another path, such as
// a link. The path is compared first so that a file that no longer exists still matches by name.
// The target's identity is tested before the comparison, because two missing files both have an
// empty identity and would otherwise count as the same.
std::vector<std::shared_ptr<Document>> AppDelegate::documentsOfFile(const std::string& path) const {
    const std::optional<FileIdentity> target = FileIdentity::of(path);
    std::vector<std::shared_ptr<Document>> found;
    for (const auto& document : documents_)
        if (document->url == path || (target && FileIdentity::of(document->url) == target)) found.push_back(document);
    return found;
}

// Stops at the first document in conflict, so at most one alert opens for a destination.
bool AppDelegate::presentConflictBeforeWriting(const std::string& destination) {
    for (const auto& document : documentsOfFile(destination))
        if (presentConflictIfChangedOnDisk(document)) return true;
    return false;
}

// Describes the file the writer should expect to find, taken from when it was mapped and not from
// the disk now, so a change made between the check and the write can still be noticed. The first
// open document with a mapped file supplies it.
FileWriter::WriteDestination AppDelegate::checkedDestination(const std::string& destination) const {
    for (const auto& document : documentsOfFile(destination))
        if (document->file)
            return {destination, FileWriter::ExpectedFile{document->file->inode(), document->file->size(),
                                                          document->file->modificationTimeNanoseconds()}};
    // No open document has the file mapped, so the destination goes out with no expectation
    // attached.
    return destination;
}

// Sorts a write error into silence, a notice, a plain failure or the conflict alert. A null
// document is allowed and stands for a write that belongs to no open document.
void AppDelegate::presentWriteFailure(const std::shared_ptr<Document>& document, const std::string& destination,
                                      const FileWriter::WriteError& error) {
    using Kind = FileWriter::WriteError::Kind;
    // The user stopped the write and needs no alert about it.
    if (error.kind == Kind::cancelled) return;
    if (error.placesWrittenFile()) {
        // Written all the same: nothing to ask, only where the other program's file is, what it
        // added meanwhile, or what the file lost.
        const char* title = error.kind == Kind::propertiesLost ? " lost some of its properties" : " changed on disk";
        Alert::sheet(QString::fromStdString(fs::path(destination).filename().string() + title),
                     QString::fromStdString(error.description()), {QStringLiteral("OK")}, window_.get())
            ->open();
        return;
    }
    // From here on the only error left is a target that changed during the write.
    if (error.kind != Kind::targetChanged) return showSaveFailed(error.description());
    bool itsOwnFile = false;
    for (const auto& shown : documentsOfFile(destination)) {
        // The watcher may not have told yet; the next save must ask first all the same.
        shown->hasDiskChanges = true;
        if (auto position = positionOf(shown.get())) sidebar_->reloadRow(*position);
        // Compared by pointer with the document being saved. A null one never matches, so its
        // error ends as a plain failure below.
        itsOwnFile = itsOwnFile || shown == document;
    }
    // Only the document's own file gets the choice between saving elsewhere and reloading. The
    // error's path is passed on so that the alert can say where the unsaved text was kept.
    if (itsOwnFile) presentDiskChangeConflict(document, error.path);
    else showSaveFailed(error.description());
}

// Opens the panel without waiting for it. An untitled document never gets this far, as
// documentToSave has already opened its panel.
void AppDelegate::saveAs() {
    std::shared_ptr<Document> document = documentToSave();
    if (!document) return;
    auto* panel = new QFileDialog(window_.get(), "Save As");
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(FileNames::pathText(fs::path(document->url).parent_path().string()));
    panel->selectFile(QString::fromStdString(document->displayName()));
    panel->setWindowModality(Qt::WindowModal);
    // Nobody keeps a pointer to the panel, so it deletes itself when it closes.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    // The document may be closed while the panel is up, so it is held weakly and looked up again
    // when a file is chosen.
    connect(panel, &QFileDialog::fileSelected, this, [self, weakDocument](const QString& path) {
        auto document = weakDocument.lock();
        if (self && document && !path.isEmpty()) self->performSave(document, FileNames::pathBytes(FileNames::chosenPath(path)));
    });
    panel->open();
}

// Works like saveAs but starts in the home folder, as the document has no folder of its own to
// offer, and tells the completion how it ended. The completion may be empty.
void AppDelegate::saveUntitled(const std::shared_ptr<Document>& document, SaveCompletion completion) {
    auto* panel = new QFileDialog(window_.get(), "Save");
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(QDir::homePath());
    panel->selectFile(QString::fromStdString(suggestedFileName(*document)));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    // Exactly one answer: the chosen file's save, or false when the panel closes without one.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared by both handlers. It has to be set here before the panel reports that it
    // has finished, or the handler below would also answer false.
    connect(panel, &QFileDialog::fileSelected, this, [self, weakDocument, completion, answered](const QString& path) {
        auto document = weakDocument.lock();
        // Leaves the flag unset, so the finished handler still gives the completion its answer.
        if (!self || !document || path.isEmpty()) return;
        *answered = true;
        self->performSave(document, FileNames::pathBytes(FileNames::chosenPath(path)), completion);
    });
    connect(panel, &QDialog::finished, this, [completion, answered] {
        if (*answered) return;
        *answered = true;
        if (completion) completion(false);
    });
    panel->open();
}

// A language the user has chosen wins. Otherwise it is guessed from the start of the text: at most
// 256 bytes, so a document of 100 bytes is read whole and a huge one costs no more. Without a view
// or a document the guess is made from no bytes.
std::string AppDelegate::suggestedFileName(const Document& document) const {
    Language language = Language::plain();
    if (document.view && document.view->chosenLanguage()) {
        language = *document.view->chosenLanguage();
    } else {
        EditedDocument* edited = document.view ? document.view->document() : nullptr;
        Bytes head = edited ? edited->bytes({0, std::min<int64_t>(edited->length(), 256)}) : Bytes{};
        language = UntitledDocuments::language(head);
    }
    return UntitledDocuments::suggestedFileName(document.displayName(), language);
}

// An untitled document's path is only a placeholder, which the user has no reason to see.
bool AppDelegate::canRevealInFinder() const {
    const Document* document = activeDocument();
    return document && !document->untitledNumber;
}

void AppDelegate::revealInFinder() {
    if (canRevealInFinder()) FileManagerReveal::reveal(activeDocument()->url);
}

bool AppDelegate::isRunningJob() const { return jobs().isBusy(); }

void AppDelegate::showSaveFailed(const std::string& text) { showFailure("Save Failed", text); }

// Blocks until the alert is dismissed, so code after a call runs only once the user has read it.
void AppDelegate::showFailure(const char* title, const std::string& text) {
    auto alert = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"), QString::fromUtf8(title),
                             QString::fromStdString(text), QMessageBox::Ok, window_.get());
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
}

// Writes the document to the destination in the background and maps the result. Before writing it
// checks for conflicts, lets the user answer for changed text and takes the single job slot;
// afterwards finish frees the slot, reports errors and hands a written file to finishSave. Every
// way out answers the completion, if there is one, except when the command or the application
// delegate has gone by the end of the write.
void AppDelegate::performSave(const std::shared_ptr<Document>& document, const std::string& destination,
                              SaveCompletion completion) {
    DocumentView* view = document->view;
    if (presentConflictBeforeWriting(destination)) {
        if (completion) completion(false);
        return;
    }
    // True means the question has taken the save over. It was given the completion, so the
    // completion must not be called here as well.
    if (askBeforeSavingChangedText(document, destination, completion)) return;
    std::optional<LongJob> job =
        jobs().begin(QString::fromStdString("Saving " + fs::path(destination).filename().string() + "…"), window_.get());
    // No job could be started, so nothing has been begun that would need ending.
    if (!job) {
        if (completion) completion(false);
        return;
    }
    const std::shared_ptr<CancelToken> token = job->cancelToken;
    // Registers the write with the document's own jobs. When the write is done, this tells whether
    // the text is still the one that was written.
    std::shared_ptr<DocumentJob> basis = beginFileWrite(*document, token);
    QPointer<AppDelegate> self(this);
    // The sheet can be destroyed before the last progress report arrives, so the reports go
    // through a QPointer.
    QPointer<SaveProgressSheet> shownSheet(job->sheet);
    std::weak_ptr<Document> weakDocument = document;
    auto progress = [shownSheet](double fraction) {
        if (shownSheet) shownSheet->setWrittenFraction(fraction);
    };
    // The document is held weakly: closing it during the write must not keep it alive. The job is
    // copied, because the local optional is gone by the time the write finishes.
    auto finish = [self, weakDocument, destination, completion, basis, job = *job](FileWriter::WriteResult result) {
        if (!self) return;
        // The slot is freed first, whatever the result, so that the alerts, the reload and the
        // completion below do not find a job still running.
        self->jobs().end(job);
        auto document = weakDocument.lock();
        if (!result.placed() && document) self->presentWriteFailure(document, destination, result.error());
        // The order of the tests matters: a file that was not placed or a closed document must not
        // raise the alert in mayMapWrittenFile. The basis is asked before it is ended on the next
        // line, and ended before the reload replaces the text it belongs to.
        const bool written = result.placed() && document && self->mayMapWrittenFile(*basis);
        basis->end();
        if (written) self->finishSave(document, destination, result.writtenFile());
        // A file kept beside the saved one is told once the saved text is shown.
        if (!result && result.placed() && document) self->presentWriteFailure(document, destination, result.error());
        // A write in place gave the document's lease up; one that did not end in a reload takes it again.
        if (document) self->keepTextFromOtherWriters(*document);
        // True means the file was written from the current text. It does not cover a failure to
        // map the file again afterwards, which reload reports itself.
        if (completion) completion(written);
    };
    // With a Replace All pending, the file is written from the mapped file and the rule, since the
    // replaced text exists nowhere else yet. Otherwise the edited document is written.
    if (const auto& rule = view->editModel()->rule()) {
        FileWriter::saveLiteralReplacement(document->file, *rule, checkedDestination(destination), token, progress,
                                           finish);
    } else if (std::shared_ptr<EditedDocument> edited = view->viewport()->model().sharedDocument()) {
        FileWriter::saveDocument(edited, checkedDestination(destination), token, progress, finish);
    } else {
        // There is neither a rule nor a document to write, so finish will never run. The job and
        // the basis have to be ended here, or the slot would stay busy and block later saves.
        jobs().end(*job);
        basis->end();
        if (completion) completion(false);
    }
}

// Ties the write to the document's jobs, so that stopping those also cancels the writer. The token
// is held weakly, so a registered job does not prolong its life.
std::shared_ptr<DocumentJob> AppDelegate::beginFileWrite(const Document& document,
                                                         const std::shared_ptr<CancelToken>& token) {
    std::weak_ptr<CancelToken> weakToken = token;
    return document.view->viewport()->model().jobs().begin({.kind = DocumentJob::Kind::fileWrite, .stop = [weakToken] {
        if (auto token = weakToken.lock()) token->cancel();
    }});
}

// Decides whether the document may be replaced by the file just written. If the text has changed
// since, mapping the file would lose those changes, so the document is kept and the user is told.
// If the job was stopped, the answer is also no, but without an alert.
bool AppDelegate::mayMapWrittenFile(DocumentJob& job) {
    if (job.isCurrent()) return true;
    if (!job.wasStopped())
        Alert::sheet(QStringLiteral("The document changed while it was being written"),
                     QStringLiteral("The file holds the text as it was when writing began. The document keeps the "
                                    "changes made since, which are not saved yet."),
                     {QStringLiteral("OK")}, window_.get())
            ->open();
    return false;
}

// Maps the saved file in place of the old one and puts back what the reload clears. The selection,
// the pending rule and the running count are all read first, because reload closes the view's
// document.
bool AppDelegate::reloadSaved(const std::shared_ptr<Document>& document, const std::string& destination,
                              const WrittenFile& written) {
    ViewportModel& model = document->view->viewport()->model();
    const std::optional<TextSelection> selection = model.selection();
    // A file written through a pending Replace All is not the text the history was recorded over:
    // its steps would land at offsets that no longer hold.
    const bool keepingHistory = !document->view->editModel()->rule();
    // A save maps the same text again: a Replace All still counting carries on over it.
    const bool counting = document->view->find().replaceAllScan() != nullptr;
    // On failure reload has left the document as it was, so there is nothing to put back.
    if (!reload(document, destination, true, keepingHistory, written)) return false;
    if (counting) document->view->find().recountReplaceAll();
    if (EditedDocument* edited = document->view->document(); edited && selection) {
        const int64_t length = edited->length();
        // Both ends are limited to the new length: with 100 bytes, a selection from 90 to 120
        // becomes 90 to 100.
        model.setSelection(TextSelection{std::min(length, selection->anchorOffset), std::min(length, selection->activeOffset)});
    }
    return true;
}

// Runs once the written file may be shown. The path decides the way: an untitled document moves to
// its first real file, a save to another file leaves the old journal behind, and a save in place
// simply maps the file again.
void AppDelegate::finishSave(const std::shared_ptr<Document>& document, const std::string& destination,
                             const WrittenFile& written) {
    if (document->untitledNumber) {
        moveUntitled(document, destination, written);
        return;
    }
    // The journal of the path left behind holds edits that are now in the new file; reopening
    // the old file must not offer them again.
    const bool samePath = FileIdentity::of(document->url) == FileIdentity::of(destination);
    EditedDocument* edited = document->view->document();
    // This must happen before the reload, which gives the document the new path and sets a fresh
    // baseline on the journal it finds.
    if (!samePath && edited && edited->journal()) {
        edited->journal()->discard();
        edited->attachJournal(nullptr);
    }
    reloadSaved(document, destination, written);
    // Remembered even if the reload failed, because the file itself has been written.
    if (!isInUntitledFolder(destination)) rememberRecentDocument(FileNames::pathText(destination));
}

// Turns an untitled document into one with a file. The placeholder and its journal are the only
// other copy of the text, so they are removed only after the saved file has been mapped; until
// then each step can be undone.
void AppDelegate::moveUntitled(const std::shared_ptr<Document>& document, const std::string& destination,
                               const WrittenFile& written) {
    // Copied now, as reload overwrites the document's path.
    const std::string placeholder = document->url;
    EditedDocument* edited = document->view->document();
    std::shared_ptr<EditJournal> journal = edited ? edited->sharedJournal() : nullptr;
    // Cleared before the reload, which stores the session and redraws the sidebar row and should
    // already see a document with a file. The old number is kept for the way back.
    const std::optional<int> number = std::exchange(document->untitledNumber, std::nullopt);
    // Detached but still held by the local pointer, so the reload cannot give it a new baseline
    // and it can be attached again.
    if (journal) edited->attachJournal(nullptr);
    // A failed reload returns before it closes the view, so the same edited document is still
    // there to take its number and journal back.
    if (!reloadSaved(document, destination, written)) {
        document->untitledNumber = number;
        if (journal && edited) edited->attachJournal(journal);
        return;
    }
    if (!isInUntitledFolder(destination)) rememberRecentDocument(FileNames::pathText(destination));
    if (journal) journal->discard();
    std::error_code ignored;
    // If the user saved onto the placeholder itself, it is now the document's file and must stay.
    // A failure to remove it is ignored, as the save has already succeeded.
    if (FileIdentity::of(placeholder) != FileIdentity::of(destination))
        fs::remove(placeholder, ignored);
    updateTitle();
}

// Opens the alert and returns at once. Cancelling leaves the disk change noted on the document, so
// the next save asks again. A kept path is given when a write was already under way and its text
// was put elsewhere.
void AppDelegate::presentDiskChangeConflict(const std::shared_ptr<Document>& document, const std::string& keptPath) {
    // Without unsaved changes (a conversion or a Replace in File asked for) there is nothing to save
    // elsewhere or to lose: reloading shows what the file holds now.
    const bool edited = document->hasUnsavedEdits();
    QString text = edited ? QStringLiteral("The file was modified by another program while you had unsaved changes. "
                                           "Save to a different file, or reload the file and lose your changes.")
                          : QStringLiteral("The file was modified by another program. Reload the file to see what it "
                                           "holds now.");
    if (!keptPath.empty())
        text += QStringLiteral("\n\nThe text that was being written is kept in ") + FileNames::pathText(keptPath) +
                QStringLiteral(".");
    // The handler below recognizes the buttons by these titles, so a title has to be changed in
    // both places.
    const QStringList buttons = edited ? QStringList{"Save As…", "Reload and Discard Changes", "Cancel"}
                                       : QStringList{"Reload", "Cancel"};
    QMessageBox* alert = Alert::sheet(QString::fromStdString(document->displayName() + " changed on disk"), text,
                                      buttons, window_.get());
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    connect(alert, &QMessageBox::buttonClicked, this,
            [self, weakDocument](QAbstractButton* button) {
                auto document = weakDocument.lock();
                // The pointer can still lock after the document was closed, if something else
                // holds it, so its place in the list is checked too.
                if (!self || !document || !self->positionOf(document.get())) return;
                if (Alert::title(button) == "Save As…") {
                    // Save As acts on the active document: make it this one.
                    self->selectDocument(*self->positionOf(document.get()));
                    // Queued so that the alert can finish closing before the save panel opens on
                    // the same window.
                    QMetaObject::invokeMethod(self, &AppDelegate::saveAs, Qt::QueuedConnection);
                } else if (Alert::title(button) == "Reload and Discard Changes" || Alert::title(button) == "Reload") {
                    // Keeps the scroll position but not the undo history, whose steps were
                    // recorded over text that the file no longer holds.
                    self->reload(document, document->url, true, false);
                }
            });
    alert->open();
}

// Reloads at once when there is nothing to lose and asks first otherwise. It does nothing while a
// job runs, because that job may be reading or writing the file.
void AppDelegate::reloadActiveFromDisk() {
    if (isRunningJob()) return;
    std::shared_ptr<Document> document = sharedDocument(activeDocument());
    if (!document) return;
    if (!document->hasUnsavedEdits()) {
        reload(document, document->url, true, false);
        return;
    }
    QMessageBox* alert = Alert::sheet(QString::fromStdString("Reload " + document->displayName() + "?"),
                                      QStringLiteral("Reloading from disk will discard your unsaved changes."),
                                      {"Reload", "Cancel"}, window_.get());
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    connect(alert, &QMessageBox::buttonClicked, this, [self, weakDocument](QAbstractButton* button) {
        auto document = weakDocument.lock();
        // Any button but Reload leaves everything as it is, and so does a document closed while
        // the question was open.
        if (!self || !document || Alert::title(button) != "Reload" || !self->positionOf(document.get())) return;
        // The user has given these edits up, so their journal goes before the file is mapped again
        // and they are not offered for recovery later.
        if (EditedDocument* edited = document->view->document(); edited && edited->journal())
            edited->journal()->discard();
        self->reload(document, document->url, true, false);
    });
    alert->open();
}

} // namespace quorvex
