/*
 * Takes Process Lines from the menu to a changed document or a new file. The sheet answers later
 * through a callback, which hands the request to the run; a line operation or a small enough set
 * operation goes to the view's rewrite, while a large set operation that can be streamed goes
 * through a prompt and a save panel to a streamed write. The sheet, the prompts and the writes all
 * give the event loop time to destroy the command or the view, so each later step holds them by
 * QPointer and checks before it goes on. Failures of both routes end in the same alert.
 */
#include "Application/ProcessLinesCommand.hpp"

#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>

#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"
#include "Application/ProcessLinesFailure.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/LineRewrites.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"

namespace fs = std::filesystem;

namespace quorvex {

namespace {

// The checks run left to right, so the viewport is asked only once a view with a document is known
// to exist. A null view counts as not rewritable, which lets the caller pass the active view
// unchecked.
bool isRewritable(DocumentView* view) {
    return view && view->document() && view->viewport()->editor().isWholeDocumentReplacementAllowed();
}

} // namespace

ProcessLinesCommand::ProcessLinesCommand(AppDelegate& delegate, PatternLibrary& patterns)
    : delegate_(delegate), patterns_(patterns) {}

// The QPointer reads null once the sheet has been destroyed elsewhere, for instance by its parent
// window, and deleting null does nothing, so the sheet is never freed twice.
ProcessLinesCommand::~ProcessLinesCommand() { delete sheet_.data(); }

std::string ProcessLinesCommand::suggestedResultName(const std::string& path) {
    const fs::path name = fs::path(path.empty() ? "Result.txt" : path).filename();
    return name.stem().string() + " (filtered)" + name.extension().string();
}

void ProcessLinesCommand::showProcessLines() {
    DocumentView* view = delegate_.activeView();
    // While a sheet is up, sheet_ is set and a second call does nothing, so there is at most one
    // sheet.
    if (!isRewritable(view) || sheet_) return;
    view->leaveMarkdownPreview();
    auto* sheet = new ProcessLinesSheet(&patterns_, delegate_.window());
    sheet->sampleText = view->find().sampleText(1500, 12);
    sheet_ = sheet;
    QPointer<ProcessLinesCommand> self(this);
    QPointer<DocumentView> target(view);
    sheet->present(documentLineLists(delegate_, view),
                   [self, target, sheet](std::optional<ProcessLinesRequest> request) {
                       // The sheet holds this callback and may still be running it, so its
                       // deletion waits for the event loop.
                       sheet->deleteLater();
                       if (!self) return;
                       // The QPointer would turn null only when the deferred deletion runs.
                       // Clearing it now lets the command be used again at once, even from within
                       // the run below.
                       self->sheet_ = nullptr;
                       // No request means the sheet was closed without one, and the view may have
                       // gone while the sheet was up; either way nothing is run.
                       if (request && target) self->runProcessLines(*request, target);
                   });
}

// The completion is shared by both in-place routes: success only refreshes the title, and a
// failure is turned into an alert.
void ProcessLinesCommand::runProcessLines(const ProcessLinesRequest& request, DocumentView* view) {
    QPointer<ProcessLinesCommand> self(this);
    auto completion = [self](const LineRewriteResult& result) {
        if (!self) return;
        if (result.succeeded()) return self->delegate_.updateTitle();
        presentProcessLinesFailure(self->delegate_.window(), ProcessLinesFailure::from(result.error));
    };
    if (auto* operation = std::get_if<ProcessLinesRequests::Operation>(&request))
        return view->processLines(operation->operation, completion);
    const auto& set = std::get<ProcessLinesRequests::SetOperation>(request);
    // The limit itself still counts as small enough, as only a greater length is streamed. A set
    // operation over the limit that cannot be streamed also falls through to the view, whose
    // answer then reaches the completion.
    if (view->document() && view->document()->length() > wholeDocumentRewriteLimit && view->canStreamSetOperation(set.kind))
        return offerStreamedSetOperation(set, view);
    view->processSetOperation(set.kind, set.other, set.options, completion);
}

// Asks twice, first whether to write a new file and then where, and goes on only when both are
// answered. Each question runs its own event loop, so the command and the view are checked again
// after each one.
void ProcessLinesCommand::offerStreamedSetOperation(const ProcessLinesRequests::SetOperation& operation,
                                                    DocumentView* view) {
    const QString title = QStringLiteral("This document is too large to rewrite in place");
    auto alert = Alert::make(
        QMessageBox::Warning, title, title,
        QStringLiteral("Documents over ") + QString::fromStdString(ByteCountFormatter::string(wholeDocumentRewriteLimit)) +
            QStringLiteral(" are not held in memory, but this operation can still read the document once and write the "
                           "lines it keeps to a new file."),
        QMessageBox::NoButton, delegate_.window());
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* write = alert->addButton(QStringLiteral("Write to New File…"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(write);
    QPointer<ProcessLinesCommand> self(this);
    QPointer<DocumentView> target(view);
    alert->exec();
    // self is tested before any member is used below: the command may have been destroyed while
    // the alert ran.
    if (alert->clickedButton() != write || !self || !target) return;

    // The active document supplies the folder and the name to propose. With an empty path the
    // panel keeps its own starting folder and the name comes from the fallback in
    // suggestedResultName.
    const Document* active = delegate_.activeDocument();
    const std::string path = active ? active->url : std::string();
    QFileDialog panel(delegate_.window(), QStringLiteral("Write to New File"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setWindowModality(Qt::WindowModal);
    if (!path.empty()) panel.setDirectory(FileNames::pathText(fs::path(path).parent_path().string()));
    panel.selectFile(QString::fromStdString(suggestedResultName(path)));
    const bool chosen = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    if (!chosen || !self || !target) return;
    streamSetOperation(operation, target, FileNames::pathBytes(FileNames::chosenPath(panel.selectedFiles().front())));
}

void ProcessLinesCommand::streamSetOperation(const ProcessLinesRequests::SetOperation& operation, DocumentView* view,
                                             const std::string& destination) {
    // A destination that is open here and has changed on disk raises the conflict alert, and
    // nothing is written.
    if (delegate_.presentConflictBeforeWriting(destination)) return;
    QPointer<ProcessLinesCommand> self(this);
    // Carries the inode, size and time of the destination as it was mapped, if it is open here, so
    // the writer can still notice a change made after the check above.
    const FileWriter::WriteDestination checked = delegate_.checkedDestination(destination);
    view->streamSetOperation(operation.kind, operation.other, operation.options, checked,
                             [self, destination](const StreamedLinesResult& result) {
                                 if (!self) return;
                                 if (!result.succeeded())
                                     return presentProcessLinesFailure(self->delegate_.window(),
                                                                       ProcessLinesFailure::from(result.error));
                                 if (result.linesWritten)
                                     self->delegate_.openDocuments({FileNames::pathText(destination)});
                                 // A notice can come with a successful result, so it is shown
                                 // after the new file has been opened. Passing no document means a
                                 // changed target is reported as a failed save, not as a conflict
                                 // of an open document.
                                 if (result.notice)
                                     self->delegate_.presentWriteFailure(nullptr, destination, *result.notice);
                             });
}

} // namespace quorvex
