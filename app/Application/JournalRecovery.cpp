// The journals of a document at opening, and what the window says about protecting its edits.
#include <algorithm>
#include <chrono>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/JournalReplay.hpp"
#include "Engine/StateFile.hpp"
#include "Views/Document/DocumentView.hpp"

namespace quorvex {

void AppDelegate::recoverJournals(Document& document, DocumentJob* basis) {
    using State = EditJournal::RecoveryState;
    DocumentView* view = document.view;
    EditedDocument* edited = view->document();
    if (!edited || !edited->journal()) return;
    std::vector<std::shared_ptr<EditJournal>> journals{edited->sharedJournal()};
    for (auto& other : view->otherJournalsOfFile()) journals.push_back(std::move(other));

    // Each is judged before anything is asked; another running Quorvex's are left alone.
    struct Holding {
        std::shared_ptr<EditJournal> journal;
        State state;
        std::string problem;
        std::chrono::system_clock::time_point changed;
    };
    std::vector<Holding> holding;
    std::vector<std::shared_ptr<EditJournal>> free; // nothing to recover, or discarded
    for (const auto& journal : journals) {
        view->useJournal(journal);
        const State state = view->journalRecoveryState();
        if (state == State::inUseElsewhere)
            view->keepPendingJournal();
        else if (state == State::nothingToRecover)
            free.push_back(journal);
        else
            holding.push_back({journal, state, view->journalRecoveryProblem(), {}});
    }
    // Of several sets, the one with the latest edit first; a single set needs no time.
    if (holding.size() > 1) {
        for (Holding& held : holding) held.changed = held.journal->lastEditTime();
        std::stable_sort(holding.begin(), holding.end(), [](const Holding& a, const Holding& b) { return a.changed > b.changed; });
    }

    const std::string name = document.displayName();
    bool recovered = false;
    for (const Holding& held : holding) {
        const auto when = JournalReplay::timeText(
            std::chrono::duration_cast<std::chrono::milliseconds>(held.changed.time_since_epoch()).count());
        if (recovered) {
            // The document holds other changes now: these stay as they are for a later opening.
            view->keepJournal(held.journal);
            showNotice("Other unsaved changes to " + name + ", last made at " + when + ", are kept as they were in " +
                           StateFile::quoted(held.journal->directory()) + " for the next time the file is opened.",
                       "Other unsaved changes to " + name + " are kept");
            continue;
        }
        const std::string which = holding.size() < 2 ? std::string()
                                                     : "Quorvex kept " + std::to_string(holding.size()) +
                                                           " sets of unsaved changes to " + name +
                                                           "; these are the ones last made at " + when + ".";
        view->useJournal(held.journal);
        RecoveryChoice choice = RecoveryChoice::keepPending;
        switch (held.state) {
        case State::recoverable:
            // An untitled document's text lives only in its journal: it comes back without a question.
            choice = document.untitledNumber ? RecoveryChoice::recover : askToRecover(document, which);
            break;
        case State::recoverableOntoModifiedFile: choice = askToRecoverOntoModifiedFile(document, which); break;
        case State::unrecoverable: choice = askToKeepUnrecoverableEdits(document, which); break;
        default: choice = askAboutUnreadableJournal(document, held.problem, which); break;
        }
        switch (apply(choice, document, basis)) {
        case RecoveryResult::recovered: recovered = true; break;
        case RecoveryResult::discarded: free.push_back(held.journal); break;
        case RecoveryResult::kept: break;
        }
    }

    if (!recovered) {
        // The first journal free of changes, in the order of their folders, takes the edits; with
        // none, a new one does. Either way from the first keystroke.
        std::shared_ptr<EditJournal> own;
        for (const auto& journal : journals) {
            if (std::find(free.begin(), free.end(), journal) != free.end()) {
                own = journal;
                break;
            }
        }
        if (own)
            view->useJournal(own);
        else
            own = view->useJournalOfItsOwn();
        if (own) own->setBaseline(edited->file(), &edited->addBuffer());
    }
    // The other free ones hold nothing anyone needs.
    for (const auto& journal : free)
        if (journal != edited->sharedJournal()) journal->discard();
    if (view->isOpenElsewhere())
        showNotice(name + " is open in another Quorvex. Changes made to it in this window are protected by a journal "
                          "of their own.",
                   name + " is open in another Quorvex");
    for (const std::string& problem : view->foreignJournalProblems())
        showNotice(problem + " Quorvex leaves it as it is: changes made to " + name +
                       " in this window are protected by a journal of their own.",
                   "Changes to " + name + " have a journal of their own");
}

void AppDelegate::tellProtection(Document& document, bool opening) {
    DocumentView* view = document.view;
    if (!view || !view->hasJournalRoot() || !view->document()) return;
    const std::string name = document.displayName();
    if (!view->journalProtectsEdits()) {
        if (document.toldUnprotected) return;
        document.toldUnprotected = true;
        const std::string problem = view->journalProblem();
        // Opening the same file again in one run says it once; a stop while editing, every time.
        showNotice("Changes to " + name + " are not being protected against a crash." + (problem.empty() ? "" : " " + problem),
                   {}, !opening);
    } else if (document.toldUnprotected) {
        document.toldUnprotected = false;
        showNotice("Changes to " + name + " are protected against a crash again.",
                   "Changes to " + name + " are protected again", true);
    }
}

} // namespace quorvex
