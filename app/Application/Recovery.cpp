// Recovery of journaled edits when a file is opened: the prompts and carrying out the answer.
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex {

namespace {

// Stops in the middle of a sentence: each prompt appends the rest, which therefore has to begin in
// lower case.
constexpr const char* didNotQuit = "Quorvex did not quit normally the last time this file was open, and ";

// An application-modal warning alert; returns the index of the button pressed (the first is the
// default, the last answers Escape).
int askModally(const std::string& title, const std::string& text, const QStringList& buttons, QWidget* parent) {
    // The buttons must not be empty, since the first and the last are used without a check.
    // Callers read the answer by position, so reordering a prompt's buttons also changes what its
    // answers mean.
    QMessageBox alert(QMessageBox::Warning, "Quorvex", QString::fromStdString(title), QMessageBox::NoButton, parent);
    // File names become part of the text, and plain text shows a name such as "<b>a</b>.txt"
    // letter for letter.
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(QString::fromStdString(text));
    // The format set above applies to the main text only. The informative text has a label of its
    // own, found by the object name Qt gives it; if it is not found, the prompt still works and
    // the label keeps its default format.
    if (auto* label = alert.findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> added;
    // Three buttons get the accept, destructive and reject roles in turn. A single button gets the
    // accept role, as the first test wins.
    for (int index = 0; index < buttons.size(); ++index)
        added.push_back(alert.addButton(buttons[index], index == 0 ? QMessageBox::AcceptRole
                                                       : index == buttons.size() - 1 ? QMessageBox::RejectRole
                                                                                     : QMessageBox::DestructiveRole));
    alert.setDefaultButton(added.front());
    alert.setEscapeButton(added.back());
    alert.setWindowModality(Qt::ApplicationModal);
    alert.exec();
    for (std::size_t index = 0; index < added.size(); ++index)
        if (alert.clickedButton() == added[index]) return int(index);
    // No added button was recorded as clicked, so the answer is the same as for Escape.
    return int(added.size()) - 1;
}

} // namespace

// Turns the state of the journal into a choice for apply, asking the user only where there is
// something to decide. With nothing to recover the choice is discard, which makes apply start the
// journal afresh from the file.
AppDelegate::RecoveryChoice AppDelegate::recoveryChoice(const Document& document) {
    switch (document.view->journalRecoveryState()) {
    case EditJournal::RecoveryState::nothingToRecover: return RecoveryChoice::discard;
    case EditJournal::RecoveryState::recoverable:
        // An untitled document's text lives only in its journal: it comes back without asking.
        return document.untitledNumber ? RecoveryChoice::recover : askToRecover(document);
    case EditJournal::RecoveryState::recoverableOntoModifiedFile: return askToRecoverOntoModifiedFile(document);
    case EditJournal::RecoveryState::unrecoverable: return askToKeepUnrecoverableEdits(document);
    }
    // Reached only for a state that the switch does not list.
    return RecoveryChoice::discard;
}

// Two buttons: 0 is Recover, and 1, which is also what Escape gives, is Discard.
AppDelegate::RecoveryChoice AppDelegate::askToRecover(const Document& document) {
    const int answer = askModally("Recover unsaved changes to " + document.displayName() + "?",
                                  std::string(didNotQuit) +
                                      "the changes made then were not saved. They can be restored now.",
                                  {"Recover", "Discard"}, window_.get());
    return answer == 0 ? RecoveryChoice::recover : RecoveryChoice::discard;
}

// The first button is the default, so Return gives 0 and leaves the journal pending; replaying
// onto the modified file takes a deliberate press of the second. The last, 2, discards.
AppDelegate::RecoveryChoice AppDelegate::askToRecoverOntoModifiedFile(const Document& document) {
    const int answer = askModally(
        "Recover unsaved changes to " + document.displayName() + "?",
        std::string(didNotQuit) +
            "the changes made then were not saved. The file has been modified since then. If its contents changed, "
            "the recovered changes will be put in the wrong places, so check the document before you save it.",
        {"Not Now", "Recover Anyway", "Discard"}, window_.get());
    return answer == 0 ? RecoveryChoice::keepPending
                       : answer == 1 ? RecoveryChoice::recoverOntoModifiedFile : RecoveryChoice::discard;
}

// There is nothing to replay here, so the choice is only between keeping the journal for a later
// opening, which is the default, and dropping it.
AppDelegate::RecoveryChoice AppDelegate::askToKeepUnrecoverableEdits(const Document& document) {
    const int answer = askModally(
        "The unsaved changes to " + document.displayName() + " can\u2019t be recovered",
        std::string(didNotQuit) +
            "the file has been changed since then. The unsaved changes were made to the earlier version and "
            "can\u2019t be applied to this one. If you restore the earlier version, they can be recovered the next "
            "time you open it.",
        {"Not Now", "Discard"}, window_.get());
    return answer == 0 ? RecoveryChoice::keepPending : RecoveryChoice::discard;
}

// Carries out the choice on a document whose view is already loaded. Whatever the outcome, the
// journal ends up pending, replayed into the document, or based on the file as it is now.
void AppDelegate::apply(RecoveryChoice choice, Document& document) {
    DocumentView* view = document.view;
    EditedDocument* edited = view->document();
    // The shared pointer keeps the journal alive for the whole function, whatever the replay does
    // with it.
    const std::shared_ptr<EditJournal> journal = edited ? edited->sharedJournal() : nullptr;
    auto freshBaseline = [&] {
        if (edited && journal) journal->setBaseline(edited->file(), &edited->addBuffer());
    };
    switch (choice) {
    // Returns without a fresh baseline, because that would start the journal over and the edits
    // could no longer be offered later.
    case RecoveryChoice::keepPending: view->keepPendingJournal(); return;
    case RecoveryChoice::discard: freshBaseline(); return;
    case RecoveryChoice::recover:
    case RecoveryChoice::recoverOntoModifiedFile: break;
    }
    // A missing document or journal counts as a failed recovery and ends in the alert below, just
    // like a replay that returns false.
    if (edited && journal && edited->recover(journal)) {
        // The journal now matches the touched file, so a later opening reads it as recoverable.
        if (choice == RecoveryChoice::recoverOntoModifiedFile) journal->updateManifest(edited->file());
        // The replay changes the text without going through the editor, so the editor and the view
        // are both told, as they would not notice by themselves.
        view->viewport()->editor().documentDidChangeProgrammatically();
        view->documentWasEdited();
        return;
    }
    askModally("Cannot Open File", "The unsaved changes to " + document.displayName() + " could not be recovered.",
               {"OK"}, window_.get());
    // The journal starts again from the file only after the replay has failed, since until then it
    // holds the edits to be replayed.
    freshBaseline();
    // What was replayed before the replay stopped stays as unsaved edits.
    if (edited && edited->pieceTable().hasEdits()) {
        view->viewport()->editor().documentDidChangeProgrammatically();
        view->documentWasEdited();
    }
}

} // namespace quorvex
