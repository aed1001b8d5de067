// The randomized action trial: random sequences of what a user does to a document in the real main
// window (typing, deleting, pastes small and streamed, undo and redo, Find, Replace All, Save,
// Reload from Disk, another program changing the file, closing and reopening, a restart with
// recovery), issued with a random number of event-loop turns between them, so that actions land
// while earlier jobs are still running; in table mode cell edits, column sorts and columns added
// and deleted, Pretty Print,
// Process Lines, and Replace All over many matches (a pending rule, or the streamed rewrite of the
// file). A plain string is the reference: every action the window
// accepts is applied to it in the order it took effect, an action the window refuses must be
// refused visibly (a beep, an alert or the find bar's status) and leaves it unchanged. Whenever
// nothing is pending, the document's bytes must equal it, and after every save the file's too.
//
// The suite runs a few seeds; `make trial` runs many more and longer ones (from
// QUORVEX_TRIAL_FIRST_SEED on). QUORVEX_TRIAL_SEED runs one seed again (a failure prints its seed and the actions it took), QUORVEX_TRIAL_RUNS and
// QUORVEX_TRIAL_ACTIONS set how many runs and actions, QUORVEX_TRIAL_KINDS=all also issues the
// kinds of action the suite's bounded run leaves out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/MainMenu.hpp"
#include "Application/SavePanel.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/UndoStack.hpp"
#include "Formatting/FormattingTestSupport.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Settings/AppSettings.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/HeldRename.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/FormatBar/CSVStructurePrompt.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"

#include "TrialModels.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

enum class Act {
    type,
    deleteBackward,
    deleteForward,
    paste,
    streamedPaste,
    undo,
    redo,
    find,
    replaceAllLiteral,
    replaceAllRegex,
    save,
    saveAs,
    reload,
    changeOnDisk,
    closeAndReopen,
    restartAndRecover,
    tableMode,
    cellEdit,
    tableSort,
    prettyPrint,
    processLines,
    replaceAllPending,
    replaceAllStreamed,
    columnChange,
};
constexpr Act allActs[] = {Act::type,           Act::deleteBackward,    Act::deleteForward,   Act::paste,
                           Act::streamedPaste,  Act::undo,              Act::redo,            Act::find,
                           Act::replaceAllLiteral, Act::replaceAllRegex, Act::save,           Act::saveAs,          Act::reload,
                           Act::changeOnDisk,   Act::closeAndReopen,    Act::restartAndRecover,
                           Act::tableMode,      Act::cellEdit,          Act::tableSort,       Act::prettyPrint,
                           Act::processLines,   Act::replaceAllPending, Act::replaceAllStreamed,
                           Act::columnChange};
// How often each is drawn, in the order above.
constexpr int weights[] = {10, 4, 3, 3, 1, 3, 2, 2, 3, 3, 3, 1, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1, 2};

// Kinds whose faults are being mended: the suite's bounded run leaves them out (the long run and
// QUORVEX_TRIAL_KINDS=all issue them).
const std::set<Act> heldOut = {};

const char* nameOf(Act act) {
    switch (act) {
    case Act::type: return "type";
    case Act::deleteBackward: return "delete backward";
    case Act::deleteForward: return "delete forward";
    case Act::paste: return "paste";
    case Act::streamedPaste: return "streamed paste";
    case Act::undo: return "undo";
    case Act::redo: return "redo";
    case Act::find: return "find";
    case Act::replaceAllLiteral: return "Replace All (literal)";
    case Act::replaceAllRegex: return "Replace All (expression)";
    case Act::save: return "save";
    case Act::saveAs: return "Save As";
    case Act::reload: return "Reload from Disk";
    case Act::changeOnDisk: return "change on disk";
    case Act::closeAndReopen: return "close and reopen";
    case Act::restartAndRecover: return "restart and recover";
    case Act::tableMode: return "table mode";
    case Act::cellEdit: return "cell edit";
    case Act::tableSort: return "table sort";
    case Act::prettyPrint: return "Pretty Print or Compact";
    case Act::processLines: return "Process Lines";
    case Act::replaceAllPending: return "Replace All (pending rule)";
    case Act::replaceAllStreamed: return "Replace All (streamed)";
    case Act::columnChange: return "column added or deleted";
    }
    return "?";
}

int environmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The trial's verdict on one run: thrown at the first fault.
struct TrialFault {
    std::string what;
};

constexpr auto quietDeadline = std::chrono::seconds(60);

std::string utf8(const QString& text) { return text.toStdString(); }

// Up to 400 bytes of text for a fault's message, from a little before where it first differs
// from other (texts of thousands of rows often differ only far in), and its length.
std::string excerpt(const std::string& text, const std::string& other) {
    const std::size_t differs =
        std::size_t(std::mismatch(text.begin(), text.begin() + std::ptrdiff_t(std::min(text.size(), other.size())), other.begin()).first -
                    text.begin());
    const std::size_t from = differs < 300 ? 0 : differs - 100;
    std::string out = from ? "…" : "";
    out += text.substr(from, 400);
    out += "\" (" + std::to_string(text.size()) + " bytes";
    if (from) out += ", from byte " + std::to_string(from);
    return out + ")";
}

std::string replacedLiteral(const std::string& text, const std::string& pattern, const std::string& replacement,
                            int& count) {
    count = 0;
    if (pattern.empty()) return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(pattern, at)) != std::string::npos; at = found + pattern.size()) {
        out.append(text, at, found - at).append(replacement);
        ++count;
    }
    return out.append(text, at, std::string::npos);
}

std::string replacedExpression(const std::string& text, const std::string& pattern, const std::string& replacement,
                               int& count, bool ignoringCase = false) {
    const std::regex expression(pattern, ignoringCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    count = int(std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
    return std::regex_replace(text, expression, replacement);
}

class Trial {
public:
    Trial(uint64_t seed, int actions, bool allKinds, const fs::path& folder)
        : seed_(seed), actions_(actions), random_(seed), folder_(folder) {
        for (Act act : allActs)
            if (allKinds || !heldOut.count(act)) kinds_.push_back(act);
        path_ = (folder_ / "files" / "trial.txt").string();
        fs::create_directories(folder_ / "files");
        disk_ = "one two three\nfour five\n\nabc abc 12 x\n";
        writeFile(disk_);
        model_ = disk_;
    }
    ~Trial() { shutDown(); }

    // Runs every action; a fault throws TrialFault.
    void run() {
        start();
        open();
        for (int step = 0; step < actions_; ++step) {
            act(pick());
            turns(int(random_() % 6));
            if (random_() % 3 == 0) quiet();
        }
        quiet();
    }
    // Replace in File while another program writes the file in the moment the rewrite takes its
    // place: the document shows the rewritten text, which the file holds, and the other program's
    // file is kept beside it, as the window's notice says.
    void runRewriteMetByAnotherProgramAtItsRename() {
        start();
        open();
        alwaysRewrite_ = true;
        HeldRename held(path_, FileWriter::WriteStep::rename);
        replaceAllStreamed();
        if (!heldAtTheRename(held)) fault("the rewrite never came to its rename");
        writeAtTheRename(held);
        quiet();
        if (keptNoticesSeen_ != 1) fault("the window did not say where the other program's file is kept");
        if (readFile(path_) != model_) fault("the file does not hold the rewritten text");
    }
    const std::string& log() const { return log_; }

private:
    // A job whose effect lands later: finished says when it has, outcomes the texts the document
    // may then show (the model with the job's effect, and for a job that may be refused, the model
    // unchanged, which needs a visible refusal).
    struct Outcome {
        std::string text;
        bool refusal = false;
        bool edit = true; // a step of the history (a save's reload is none)
        std::function<void()> then = {}; // what else the model takes on when this is what happened
        bool clearsHistory = false;      // the document is read again from its file, without history
    };
    struct Job {
        std::string name;
        std::function<bool()> finished;
        std::function<std::vector<Outcome>(const std::string& model)> outcomes;
        int refusalsAtStart = 0;
    };

    Act pick() {
        int total = 0;
        for (Act act : kinds_) total += weights[int(act)];
        int draw = int(random_() % uint64_t(total));
        for (Act act : kinds_)
            if ((draw -= weights[int(act)]) < 0) return act;
        return Act::type;
    }
    int below(int bound) { return bound <= 0 ? 0 : int(random_() % uint64_t(bound)); }

    void note(const std::string& line) {
        log_ += "  " + line + "\n";
        if (std::getenv("QUORVEX_TRIAL_VERBOSE")) std::fprintf(stderr, "[trial %llu]   %s\n", (unsigned long long)seed_, line.c_str());
    }
    [[noreturn]] void fault(const std::string& what) { throw TrialFault{what}; }

    // The application as it starts: its own defaults, journals and folders, the real menu bar.
    void start() {
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        qtApplication();
        Dispatch::setMainQueueDriver(&mainQueue_);
        SystemBeep::setHook([this] { ++refusals_; });
        if (!defaults_) {
            defaults_ = std::make_unique<UserDefaults>(folder_ / "config" / "defaults.json");
            // JSON is pretty printed with every container broken over lines.
            defaults_->setInteger(AppSettings::jsonLineWidthKey, 0);
        }
        if (!patterns_) patterns_ = std::make_unique<PatternLibrary>(folder_ / "Saved Patterns.json");
        delegate_ = std::make_unique<AppDelegate>(*defaults_, folder_ / "journals");
        delegate_->launch();
        MenuServices services;
        services.patterns = patterns_.get();
        services.showSettings = [] {};
        services.checkForUpdates = [] {};
        services.installCommandLineTool = [](QWidget*) {};
        services.quit = [] {};
        menu_ = std::make_unique<MainMenu>(*delegate_, std::move(services));
        // Alerts that run their own event loop are answered here; any that the trial did not
        // expect is a fault (a save that failed, a prompt that should not have come).
        alertWatcher_ = std::make_unique<QTimer>();
        QObject::connect(alertWatcher_.get(), &QTimer::timeout, [this] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert || !alert->isVisible()) return;
            // Too many expression matches to replace as edits: the offer of a streamed rewrite,
            // which the trial takes or declines (the Replace All then changes nothing, as the user
            // chose).
            if (alert->text().endsWith(" matches is too many to replace as edits")) {
                // The user finishes with a save panel that is up before reading the offer.
                for (QFileDialog* panel : delegate_->window()->findChildren<QFileDialog*>())
                    if (panel->isVisible()) return;
                const QString answer = offerAnswer_.isEmpty() ? QStringLiteral("Cancel") : offerAnswer_;
                offerAnswer_.clear();
                if (answer == "Cancel") ++refusals_;
                else {
                    answeringConflict_ = streamChosen_ = true;
                    otherProgramWrote_.clear();
                    ++offersTaken_;
                }
                note("  offer: " + utf8(alert->text()) + ": " + utf8(answer));
                for (QAbstractButton* button : alert->buttons())
                    if (shownTitle(button->text()) == answer) return button->click();
            }
            // The rewrite took the file's place in the moment another program wrote it: the
            // written text is in place, and the notice names where the other program's is kept.
            if (keptReplacedNotice(alert)) return readKeptReplacedNotice(alert);
            // Replace in File over a file changed on disk: the conflict, which writes nothing.
            if (answeringConflict_ && alert->text().endsWith(" changed on disk")) {
                answeringConflict_ = false;
                ++refusals_;
                ++conflictsCancelled_;
                note("  conflict: " + utf8(alert->text()) + ": Cancel");
                for (QAbstractButton* button : alert->buttons())
                    if (shownTitle(button->text()) == "Cancel") return button->click();
            }
            // A rewrite that Process Lines or a sort refused: the sheet is read and closed.
            static const QStringList rewriteRefusals = {
                "This document cannot be edited", "This document is too large to process",
                "That pattern is not a valid regular expression", "The other list could not be read",
                "Could not process the lines", "This table cannot be sorted", "This table is too large to sort"};
            if (rewriteRefusals.contains(alert->text())) {
                ++refusals_;
                note("  sheet: " + utf8(alert->text()) + " / " + utf8(alert->informativeText()));
                return alert->accept();
            }
            if (alert->windowModality() != Qt::ApplicationModal) return;
            ++refusals_;
            const QString text = alert->text();
            // The first of the expected answers that the alert offers.
            const QStringList answers = expectedAnswers_;
            for (const QString& answer : answers)
                for (QAbstractButton* button : alert->buttons())
                    if (shownTitle(button->text()) == answer) {
                        expectedAnswers_.clear();
                        answered_ = answer;
                        button->click();
                        return;
                    }
            // A job that stops tells the user so; anything else (a failed save above all) is a fault.
            if (!jobs_.empty() && text != "Save Failed") {
                note("  alert: " + utf8(text) + " / " + utf8(alert->informativeText()));
                alert->accept();
                return;
            }
            unexpected_ += utf8(text) + " / " + utf8(alert->informativeText()) + "; ";
            alert->reject();
        });
        alertWatcher_->start(10);
        delegate_->window()->activateWindow();
        QApplication::processEvents();
    }
    void shutDown() {
        alertWatcher_.reset();
        menu_.reset();
        delegate_.reset();
        SystemBeep::setHook(nullptr);
        Dispatch::setMainQueueDriver(nullptr);
    }

    void open() {
        delegate_->openDocuments({QString::fromStdString(path_)});
        if (!delegate_->activeView() || !delegate_->activeView()->document()) fault("the document did not open");
        newBaseline(disk_);
        historyKnown_ = true;
        modelUndo_.clear();
        modelRedo_.clear();
        edited_ = rulePending_ = false;
        checkNow("opened");
    }

    DocumentView* view() {
        DocumentView* shown = delegate_ ? delegate_->activeView() : nullptr;
        if (!shown || !shown->document()) fault("no document is shown");
        return shown;
    }
    ViewportView* viewport() { return view()->viewport(); }
    std::string shownText() {
        // What the user sees: with a pending Replace All rule, the file with its matches replaced.
        EditedDocument* edited = view()->document();
        Bytes bytes = edited->displayBytes({0, edited->length()});
        return std::string(bytes.begin(), bytes.end());
    }
    std::size_t undoCount() { return view()->document()->undoStack().undoEntries().size(); }
    std::size_t redoCount() { return view()->document()->undoStack().redoEntries().size(); }

    void writeFile(const std::string& text) {
        otherProgramWrote_.push_back(text);
        const std::string fresh = path_ + ".other";
        std::ofstream(fresh, std::ios::binary) << text;
        fs::rename(fresh, path_);
    }
    static std::string readFile(const std::string& path) { return TempDir::read(path); }

    // A window-modal sheet over the main window, or any modal window: the user's keys reach it
    // and not the document.
    bool blocked() {
        if (QApplication::activeModalWidget()) return true;
        for (QWidget* child : delegate_->window()->findChildren<QWidget*>())
            if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
        return false;
    }
    QMessageBox* sheet(const QString& startingWith) {
        for (QMessageBox* box : delegate_->window()->findChildren<QMessageBox*>())
            if (box->isVisible() && box->text().startsWith(startingWith)) return box;
        return nullptr;
    }
    QMessageBox* waitForSheet(const QString& startingWith) {
        QMessageBox* found = nullptr;
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        while (!(found = sheet(startingWith))) {
            if (std::chrono::steady_clock::now() > end) fault("no sheet \"" + utf8(startingWith) + "\"");
            turn();
        }
        return found;
    }
    static void click(QMessageBox* box, const QString& title) {
        for (QAbstractButton* button : box->buttons())
            if (shownTitle(button->text()) == title) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // After a sheet closed the window may have lost activation; a user's click gives it back.
    void activate() {
        QWidget* window = delegate_->window();
        // Active for the shortcuts too: the application's active window and the focused window
        // are the main window (after a sheet closes they come back a little later).
        const auto active = [window] {
            return window->isActiveWindow() && QApplication::activeWindow() == window &&
                   QGuiApplication::focusWindow() == window->windowHandle();
        };
        if (!active()) {
            // Asked again while waiting, as a user clicks the window until it comes forward: asked
            // while a closing sheet still held the focus, the window counts as active already and
            // the request does nothing; on a busy machine a job's sheet may take long to go.
            const auto activated = [&] {
                if (active()) return true;
                if (!blocked()) window->activateWindow();
                return false;
            };
            if (!QTest::qWaitFor(activated, int(std::chrono::milliseconds(quietDeadline).count()))) {
                std::string shown;
                for (QWidget* child : QApplication::topLevelWidgets())
                    if (child->isVisible() && child != window)
                        shown += " " + std::string(child->metaObject()->className()) + " \"" + utf8(child->windowTitle()) + "\"";
                fault("the window cannot be made active" + (shown.empty() ? std::string() : "; shown:" + shown));
            }
            // The wait ran the event loop: jobs may have landed meanwhile.
            settle();
        }
    }
    // Menu chords go to the window, as the keyboard sends them wherever the focus is.
    void chord(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        activate();
        QTest::keyClick(delegate_->window(), key, modifiers);
    }
    // Keys for the text go where the user's click in it put the focus.
    void focusText() {
        activate();
        if (!viewport()->hasFocus()) viewport()->setFocus(Qt::MouseFocusReason);
    }

    // The chord a menu item shows.
    void chord(QAction* item) {
        const QKeySequence keys = item->shortcut();
        if (keys.isEmpty()) fault("the menu item " + utf8(item->text()) + " has no chord");
        const QKeyCombination combination = keys[0];
        chord(combination.key(), combination.keyboardModifiers());
    }

    // One turn of the event loop, and the jobs that have landed by then.
    void turn() {
        QApplication::processEvents();
        settle();
        if (!owedRefusals_.empty() && delegate_ && delegate_->activeView())
            std::erase_if(owedRefusals_, [this](const auto& owed) {
                return refusals_ > owed.second || refusalShown(Job{owed.first, {}, {}, 0});
            });
    }
    void turns(int count) {
        for (int i = 0; i < count; ++i) turn();
    }

    // Nothing is pending: no job, no scan, no paste, no sheet; the document equals the model.
    void quiet() {
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        for (;;) {
            turn();
            DocumentView* shown = view();
            const bool idle = jobs_.empty() && !delegate_->isRunningJob() && !shown->viewport()->model().editingSuspended &&
                              !shown->find().findBar().replaceStatusText().startsWith("Scanning") && !blocked();
            if (idle) {
                if (!owedRefusals_.empty())
                    fault(owedRefusals_.front().first + " was dropped without a word (the find bar says \"" +
                          utf8(shown->find().findBar().replaceStatusText()) + "\")");
                break;
            }
            // A sheet that a job put up to say it stopped: read, and closed as a user would.
            if (jobs_.empty() && !delegate_->isRunningJob())
                for (QMessageBox* box : delegate_->window()->findChildren<QMessageBox*>())
                    if (box->isVisible()) {
                        ++refusals_;
                        note("  sheet: " + utf8(box->text()) + " / " + utf8(box->informativeText()));
                        box->accept();
                    }
            if (std::chrono::steady_clock::now() > end) fault("never quiet (pending: " + pendingNames() + ")");
        }
        checkNow("quiet");
    }
    std::string pendingNames() const {
        std::string names;
        for (const Job& job : jobs_) names += job.name + " ";
        return names;
    }

    // A pending rule shows its matches as its scan finds them: the text is whole once it has ended.
    bool ruleCounting() {
        return view()->document()->hasDisplayTransform() && view()->find().findBar().replaceStatusText().endsWith("…");
    }
    void checkNow(const std::string& where) {
        if (!unexpected_.empty()) fault("unexpected alert: " + unexpected_);
        // Jobs may have landed during the action (a paste going in lands when a search begins).
        if (!settling_) settle();
        if (ruleCounting()) {
            seenDocument_ = view()->document();
            seenGeneration_ = seenDocument_->generation();
            return;
        }
        const std::string shown = shownText();
        if (shown != model_) fault(where + ": the document shows \"" + excerpt(shown, model_) + ", the model is \"" +
                                   excerpt(model_, shown));
        if (!textsSinceSave_.empty() && textsSinceSave_.back() != model_) textsSinceSave_.push_back(model_);
        if (journaledTexts_.empty() || journaledTexts_.back() != model_) journaledTexts_.push_back(model_);
        EditedDocument* edited = view()->document();
        seenDocument_ = edited;
        seenGeneration_ = edited->generation();
    }

    // After a turn: the jobs that finished are resolved against what the document shows (in
    // either order when two finished together); with none, the document must not have changed.
    void settle() {
        if (!delegate_ || !delegate_->activeView() || !delegate_->activeView()->document()) return;
        const bool outer = !std::exchange(settling_, true);
        struct Done {
            bool& flag;
            bool outer;
            ~Done() {
                if (outer) flag = false;
            }
        } done{settling_, outer};
        // A rule that came up shows its matches as its scan finds them: what lands meanwhile is
        // resolved together with it.
        if (view()->document()->hasDisplayTransform() && (ruleCounting() || !rulePending_) &&
            std::any_of(jobs_.begin(), jobs_.end(),
                        [](const Job& job) { return job.name.starts_with("Replace All") && !job.finished(); }))
            return;
        std::vector<Job> finished;
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->finished()) {
                finished.push_back(std::move(*it));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
        EditedDocument* edited = view()->document();
        if (finished.empty()) {
            if (edited == seenDocument_ && edited->generation() == seenGeneration_) return;
            checkNow("between actions");
            return;
        }
        const std::string shown = shownText();
        // Two ways to one text (Process Lines and Replace in File replacing alike, one refused) are
        // told apart by the history the document kept: a way that agrees with it is taken first.
        enum class History { unchanged, added, cleared };
        const auto agrees = [this](History history) {
            if (history == History::cleared) return undoCount() == 0 && redoCount() == 0;
            return history != History::added || undoCount() > 0;
        };
        for (const bool strict : {true, false}) {
            std::vector<std::size_t> order(finished.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            do {
                std::string model = model_;
                bool refused = false;
                std::vector<std::string> names;
                std::vector<std::string> appliedOver; // the text each applied job found
                std::vector<std::function<void()>> thens;
                // The first outcome of each job that leads to what is shown; depth-first over jobs.
                std::function<bool(std::size_t, const std::string&, History)> follow;
                follow = [&](std::size_t k, const std::string& text, History history) {
                    if (k == order.size()) {
                        if (text != shown || (strict && !agrees(history))) return false;
                        model = text;
                        return true;
                    }
                    const Job& job = finished[order[k]];
                    for (const Outcome& outcome : job.outcomes(text)) {
                        const History after = outcome.clearsHistory               ? History::cleared
                                              : !outcome.refusal && outcome.edit ? History::added
                                                                                 : history;
                        if (follow(k + 1, outcome.text, after)) {
                            if (outcome.refusal) {
                                refused = true;
                                // The window may say so a turn later (a sheet opened from the event loop).
                                if (refusals_ == job.refusalsAtStart && !refusalShown(job))
                                    owedRefusals_.push_back({job.name, refusals_});
                            }
                            names.push_back(job.name + (outcome.refusal ? " (refused)" : ""));
                            if (!outcome.refusal && outcome.edit) appliedOver.insert(appliedOver.begin(), text);
                            if (outcome.then) thens.insert(thens.begin(), outcome.then);
                            return true;
                        }
                    }
                    return false;
                };
                if (follow(0, model_, History::unchanged)) {
                    for (const std::string& name : names) note("  landed: " + name);
                    if (!appliedOver.empty()) edited_ = true;
                    model_ = model;
                    for (const auto& then : thens) then();
                    // Each applied job is a step of the history.
                    const std::size_t steps = undoCount();
                    if (!appliedOver.empty()) modelRedo_.clear();
                    for (const std::string& over : appliedOver)
                        if (modelUndo_.size() < steps) modelUndo_.push_back(over);
                    (void)refused;
                    syncHistory();
                    checkNow("after " + finished.front().name);
                    return;
                }
            } while (std::next_permutation(order.begin(), order.end()));
        }
        std::string names;
        for (const Job& job : finished) names += job.name + " ";
        fault("after " + names + "the document shows \"" + excerpt(shown, model_) + ", the model was \"" +
              excerpt(model_, shown));
    }
    // A refusal in the find bar's status, or a sheet over the window, counts as visible.
    bool refusalShown(const Job& job) {
        for (QMessageBox* box : delegate_->window()->findChildren<QMessageBox*>())
            if (box->isVisible()) return true;
        const QString status = view()->find().findBar().replaceStatusText();
        return job.name.starts_with("Replace All") && !status.isEmpty() && !status.endsWith(" replaced");
    }

    // The model's history follows the document's: a step the document added is a step of the
    // model; one merged into the last adds none; a history the document dropped is dropped.
    void recordStep(const std::string& before, std::size_t undoBefore) {
        const std::size_t now = undoCount();
        if (now == undoBefore + 1) {
            modelUndo_.push_back(before);
        } else if (now == 0) {
            modelUndo_.clear();
        } else if (now != undoBefore && historyKnown_) {
            fault("the undo history went from " + std::to_string(undoBefore) + " to " + std::to_string(now) + " steps");
        }
        modelRedo_.clear();
    }
    void syncHistory() {
        if (undoCount() == 0 && redoCount() == 0) {
            modelUndo_.clear();
            modelRedo_.clear();
            historyKnown_ = true;
        }
    }

    // Puts the caret (and maybe a selection) somewhere with the keyboard; returns it.
    std::optional<TextSelection> placeCaret() {
        focusText();
        ViewportView* shown = viewport();
        const int where = below(4);
        if (where == 0) {
            QTest::keyClick(shown, Qt::Key_End, Qt::ControlModifier);
            note("    caret at the end");
        } else {
            QTest::keyClick(shown, Qt::Key_Home, Qt::ControlModifier);
            const int down = below(4), right = below(12);
            for (int i = 0; i < down; ++i) QTest::keyClick(shown, Qt::Key_Down);
            for (int i = 0; i < right; ++i) QTest::keyClick(shown, Qt::Key_Right);
            note("    caret down " + std::to_string(down) + ", right " + std::to_string(right));
        }
        if (below(4) == 0) {
            const int selected = 1 + below(5);
            for (int i = 0; i < selected; ++i) QTest::keyClick(shown, Qt::Key_Right, Qt::ShiftModifier);
            note("    selecting " + std::to_string(selected));
        }
        // A key for the document lands a streamed paste still going in before it acts; a rule
        // that came up meanwhile is waited for.
        settle();
        awaitRuleCount();
        return shown->model().selection();
    }

    // A change made by the keyboard: either it took effect as expected, or it was refused with a
    // beep and nothing changed.
    void expectEdit(const std::string& name, const std::string& before, std::size_t undoBefore, int refusalsBefore,
                    const std::optional<std::string>& expected, bool mayDoNothing = false) {
        const std::string shown = shownText();
        if (expected && shown == *expected && *expected != before) {
            model_ = *expected;
            edited_ = true;
            recordStep(before, undoBefore);
        } else if (expected && shown == *expected && !mayDoNothing) {
            // Text typed or pasted over the same selected text: an edit that changes no byte.
            edited_ = true;
            recordStep(before, undoBefore);
        } else if (shown == before) {
            // Keys over a pending rule are refused with a beep, as over any text that cannot be
            // edited.
            if (refusals_ == refusalsBefore && (!mayDoNothing || rulePending_))
                fault(name + " changed nothing and said nothing");
        } else {
            fault(name + " made \"" + excerpt(shown, expected.value_or(before)) + " of \"" + excerpt(before, shown) +
                  (expected ? ", expected \"" + excerpt(*expected, shown) : std::string()));
        }
        checkNow("after " + name);
    }

    void act(Act act) {
        if (blocked() && act != Act::changeOnDisk) {
            note("(" + std::string(nameOf(act)) + " not possible: a sheet is up)");
            return;
        }
        awaitRuleCount();
        // In table mode the keys edit cells.
        if (inTable() && (act == Act::type || act == Act::deleteBackward || act == Act::deleteForward ||
                          act == Act::paste || act == Act::streamedPaste))
            act = Act::cellEdit;
        note(nameOf(act));
        // What an earlier action landed at once (a paste that a job's start finished) comes first.
        settle();
        switch (act) {
        case Act::type: return typeText();
        case Act::deleteBackward: return deleteKey(Qt::Key_Backspace);
        case Act::deleteForward: return deleteKey(Qt::Key_Delete);
        case Act::paste: return paste(false);
        case Act::streamedPaste: return paste(true);
        case Act::undo: return history(true);
        case Act::redo: return history(false);
        case Act::find: return find();
        case Act::replaceAllLiteral: return replaceAll(false);
        case Act::replaceAllRegex: return replaceAll(true);
        case Act::save: return save();
        case Act::saveAs: return saveAs();
        case Act::reload: reload(); return;
        case Act::changeOnDisk: return changeOnDisk();
        case Act::closeAndReopen: return closeAndReopen();
        case Act::restartAndRecover: return restartAndRecover();
        case Act::tableMode: return inTable() ? leaveTable() : enterTable();
        case Act::cellEdit: return cellEdit();
        case Act::tableSort: return tableSort();
        case Act::prettyPrint: return prettyPrint();
        case Act::processLines: return processLines();
        case Act::replaceAllPending: return replaceAllPending();
        case Act::replaceAllStreamed: return replaceAllStreamed();
        case Act::columnChange: return columnChange();
        }
    }

    // A Replace All that has put up its rule shows the matches as its scan finds them: the user
    // sees the count run and waits for it before going on.
    void awaitRuleCount() {
        if (!view()->document()->hasDisplayTransform() || (!ruleCounting() && rulePending_)) return;
        note("(waiting for the rule's count)");
        quietAfterJob([](const Job& job) { return job.name.starts_with("Replace All"); }, "the rule's count");
    }

    // Where the selection's bytes are replaced by text: the model's expectation.
    std::optional<std::string> replacing(const std::optional<TextSelection>& selection, const std::string& text) {
        // While a Replace All rule is shown over the file, nothing edits the text.
        if (!selection || view()->viewport()->model().editingSuspended || rulePending_) return std::nullopt;
        const ByteRange range = selection->range();
        if (range.upperBound > int64_t(model_.size())) fault("the caret is past the end");
        std::string expected = model_;
        expected.replace(std::size_t(range.lowerBound), std::size_t(range.count()), text);
        return expected;
    }

    void typeText() {
        const std::optional<TextSelection> selection = placeCaret();
        static const std::vector<std::string> pieces = {"a", "b", "c", "o", "x", "1", " ", "\n", "é", "日"};
        std::string text;
        const int count = 1 + below(5);
        for (int i = 0; i < count; ++i) text += pieces[std::size_t(below(int(pieces.size())))];
        note("    \"" + text + "\"");
        (void)selection;
        // Key by key: the first replaces a selection, the rest follow it; each is checked.
        for (std::size_t at = 0; at < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[at]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const std::string character = text.substr(at, length);
            at += length;
            const std::string before = model_;
            const std::size_t undoBefore = undoCount();
            const int refusalsBefore = refusals_;
            const std::optional<std::string> expected = replacing(viewport()->model().selection(), character);
            if (character == "\n") {
                QTest::keyClick(viewport(), Qt::Key_Return);
            } else if (length == 1) {
                QTest::keyClicks(viewport(), QString::fromStdString(character));
            } else {
                // What a keyboard without the character sends: an input method commits it.
                QInputMethodEvent commit;
                commit.setCommitString(QString::fromStdString(character));
                QApplication::sendEvent(viewport(), &commit);
            }
            expectEdit("typing \"" + character + "\"", before, undoBefore, refusalsBefore, expected);
        }
    }

    void deleteKey(Qt::Key key) {
        const std::optional<TextSelection> selection = placeCaret();
        const std::string before = model_;
        const std::size_t undoBefore = undoCount();
        const int refusalsBefore = refusals_;
        std::optional<std::string> expected;
        if (selection && !view()->viewport()->model().editingSuspended && !rulePending_) {
            ByteRange range = selection->range();
            if (range.count() == 0) {
                // One character back or forward (the texts here hold no combining marks).
                int64_t at = range.lowerBound;
                auto isContinuation = [&](int64_t i) { return (static_cast<unsigned char>(model_[std::size_t(i)]) & 0xC0) == 0x80; };
                if (key == Qt::Key_Backspace && at > 0) {
                    int64_t start = at - 1;
                    while (start > 0 && isContinuation(start)) --start;
                    range = {start, at};
                } else if (key == Qt::Key_Delete && at < int64_t(model_.size())) {
                    int64_t end = at + 1;
                    while (end < int64_t(model_.size()) && isContinuation(end)) ++end;
                    range = {at, end};
                }
            }
            expected = model_;
            expected->erase(std::size_t(range.lowerBound), std::size_t(range.count()));
        }
        QTest::keyClick(viewport(), key);
        // At either end of the text there is nothing to delete.
        bool nothingToDelete = expected && *expected == before;
        if (selection && selection->range().count() == 0)
            nothingToDelete = nothingToDelete || (key == Qt::Key_Backspace ? selection->range().lowerBound == 0
                                                                           : selection->range().lowerBound >= view()->document()->length());
        expectEdit(key == Qt::Key_Backspace ? "delete backward" : "delete forward", before, undoBefore, refusalsBefore,
                   expected, nothingToDelete);
    }

    void paste(bool streamed) {
        std::string text;
        if (streamed) {
            // Past the streamed paste's threshold (1,048,576 UTF-16 units); letters no Replace All
            // of the trial looks for.
            text.reserve(1'100'000);
            for (int line = 0; text.size() < 1'050'000; ++line) text += "QRS " + std::to_string(line) + "\n";
        } else {
            static const std::vector<std::string> clips = {"pasted", "two\nlines", "abc", "ü"};
            text = clips[std::size_t(below(int(clips.size())))];
            note("    \"" + text + "\"");
        }
        pasteText(text);
    }
    void pasteText(const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
        const std::optional<TextSelection> selection = placeCaret();
        const std::string before = model_;
        const std::size_t undoBefore = undoCount();
        const int refusalsBefore = refusals_;
        std::optional<std::string> expected = replacing(selection, text);
        QTest::keyClick(viewport(), Qt::Key_V, Qt::ControlModifier);
        if (!viewport()->model().editingSuspended) return expectEdit("paste", before, undoBefore, refusalsBefore, expected);
        note("    streaming " + std::to_string(text.size()) + " bytes");
        jobs_.push_back(Job{
            "streamed paste",
            [this] { return !delegate_->activeView() || !viewport()->model().editingSuspended; },
            [expected, before](const std::string& model) {
                std::vector<Outcome> outcomes;
                // It lands where the selection was, and only over the text it was started on.
                if (expected && model == before) outcomes.push_back({*expected, false});
                outcomes.push_back({model, true});
                return outcomes;
            },
            refusals_});
    }

    void history(bool undoing) {
        if (!historyKnown_) return note("    (the history after a recovery is not modelled)");
        focusText();
        if (viewport()->model().editingSuspended) landPasteFirst();
        const std::string before = model_;
        const std::size_t undoBefore = undoCount();
        const int refusalsBefore = refusals_;
        std::vector<std::string>& from = undoing ? modelUndo_ : modelRedo_;
        std::vector<std::string>& to = undoing ? modelRedo_ : modelUndo_;
        if (undoing) QTest::keyClick(viewport(), Qt::Key_Z, Qt::ControlModifier);
        else QTest::keyClick(viewport(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        const std::string shown = shownText();
        if (!from.empty() && shown == from.back()) {
            to.push_back(model_);
            model_ = from.back();
            edited_ = true;
            from.pop_back();
        } else if (shown != before) {
            fault(std::string(undoing ? "undo" : "redo") + " made \"" + excerpt(shown, from.empty() ? before : from.back()) +
                  " of \"" + excerpt(before, shown) +
                  (from.empty() ? std::string(", with nothing to replay") : ", expected \"" + excerpt(from.back(), shown)));
        } else if (!from.empty() && refusals_ == refusalsBefore && undoCount() == undoBefore) {
            fault(std::string(undoing ? "undo" : "redo") + " did nothing and said nothing");
        }
        checkNow(undoing ? "after undo" : "after redo");
    }

    // The key about to be sent lands the streamed paste still going in, and then acts over it: the
    // model takes the paste as the step it is.
    void landPasteFirst() {
        const auto paste = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.name == "streamed paste"; });
        if (paste == jobs_.end()) fault("editing is suspended with no paste going in");
        const std::string landed = paste->outcomes(model_).front().text;
        jobs_.erase(paste);
        note("  landed first: streamed paste");
        if (landed == model_) return;
        modelUndo_.push_back(model_);
        modelRedo_.clear();
        model_ = landed;
        edited_ = true;
    }

    void showReplaceBar() {
        chord(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        if (!view()->find().isFindBarVisible()) view()->showFindBar(true);
    }
    static void fill(QLineEdit* field, const std::string& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        if (text.empty()) return;
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            QTest::keyClicks(field, QString::fromStdString(text));
        } else {
            // What a keyboard without the characters sends: an input method commits them.
            QInputMethodEvent commit;
            commit.setCommitString(QString::fromStdString(text));
            QApplication::sendEvent(field, &commit);
        }
    }

    void find() {
        static const std::vector<std::string> queries = {"abc", "o", "x", "QRS", "nothing here"};
        const std::string query = queries[std::size_t(below(int(queries.size())))];
        note("    \"" + query + "\"");
        chord(Qt::Key_F, Qt::ControlModifier);
        FindBar& bar = view()->find().findBar();
        fill(bar.searchField(), query);
        QTest::keyClick(bar.searchField(), Qt::Key_Return);
        checkNow("after find");
    }

    struct Pair {
        std::string pattern, replacement;
    };
    void replaceAll(bool expression) {
        static const std::vector<Pair> literals = {{"abc", "X"}, {"o", "00"}, {"x", ""}, {"é", "e"}, {"ab", "ba"}};
        static const std::vector<Pair> expressions = {{"o+", "0"}, {"([a-c])x", "<$1>"}, {"[0-9]+", "#"}, {"b", ""}};
        replaceAllWith(expression ? expressions[std::size_t(below(int(expressions.size())))]
                                  : literals[std::size_t(below(int(literals.size())))],
                       expression);
    }
    // Replace All as the find bar does it: up to 2,000 matches as one edit; more literal ones as a
    // rule shown over the unedited file (refused after edits); more expression matches as the
    // offer of a streamed rewrite of the file, which the trial takes or declines. While a rule is
    // pending, a literal Replace All puts its own rule over the unedited file and an expression is
    // refused.
    void replaceAllWith(const Pair& pair, bool expression) {
        note("    \"" + pair.pattern + "\" by \"" + pair.replacement + "\"");
        showReplaceBar();
        // What ended while the bar came up lands first, and a rule it put up is waited for: the
        // click meets the text as it is then.
        settle();
        awaitRuleCount();
        const bool overRule = rulePending_;
        const int refusalsBefore = refusals_;
        // A Replace All still counting is replaced by this one (changing the fields may clear its
        // status already): it changes nothing, as asked.
        for (Job& job : jobs_)
            if (job.name.starts_with("Replace All"))
                job.outcomes = [](const std::string& model) { return std::vector<Outcome>{{model, false, false}}; };
        FindBar& bar = view()->find().findBar();
        if (bar.regularExpressionItem()->isChecked() != expression) bar.regularExpressionItem()->trigger();
        fill(bar.searchField(), pair.pattern);
        fill(bar.replacementField(), pair.replacement);
        const bool matchCase = bar.matchCaseItem()->isChecked();
        if (expression) offerAnswer_ = below(4) == 0 && !alwaysRewrite_ ? "Cancel" : "Replace in File";
        if (!bar.replaceAllButton()->isVisible()) fault("the Replace All button is not shown");
        QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
        if (const QString status = bar.replaceStatusText(); !status.isEmpty()) note("    status: " + utf8(status));
        const int offersBefore = offersTaken_, conflictsBefore = conflictsCancelled_;
        auto outcomes = [this, pair, expression, matchCase, overRule, offersBefore, conflictsBefore](const std::string& model) {
            std::vector<Outcome> possible;
            int count = 0;
            if (overRule) {
                if (!expression)
                    possible.push_back({replacedLiteral(baseline_, pair.pattern, pair.replacement, count), false, false,
                                        [this] { rulePending_ = true; }});
                possible.push_back({model, true});
                return possible;
            }
            const std::string replaced = expression ? replacedExpression(model, pair.pattern, pair.replacement, count)
                                                    : replacedLiteral(model, pair.pattern, pair.replacement, count);
            // An offer taken means the window counted more than 2,000 matches: an edit meanwhile
            // (Process Lines landing while the offer was up) may leave fewer, but the rewrite
            // still comes from the offer, never as edits.
            const bool offerTaken = offersTaken_ > offersBefore;
            if (count > 0 && count <= 2000 && !offerTaken) {
                possible.push_back({replaced, false});
            } else if (count > 2000 && !expression && !edited_) {
                possible.push_back({replaced, false, false, [this] { rulePending_ = true; }});
            } else if (expression && (count > 2000 || offerTaken) && conflictsCancelled_ == conflictsBefore) {
                // (The offer may have been taken over a text that changed while it was up: the
                // rewrite then replaces in the text as it is.)
                // The rewrite follows Match Case (the count does not); the document then shows the
                // rewritten file, without history.
                const std::string streamed =
                    replacedExpression(model, pair.pattern, pair.replacement, count, !matchCase);
                possible.push_back({streamed, false, false, [this, streamed] {
                                        // Another program that replaced the file after the rewrite
                                        // renamed it into place keeps its text on disk; the window
                                        // shows the rewritten text, marked changed on disk.
                                        const Document* shown = delegate_->activeDocument();
                                        if (!shown || !shown->hasDiskChanges) disk_ = streamed;
                                        newBaseline(streamed);
                                        edited_ = false;
                                        modelUndo_.clear();
                                        modelRedo_.clear();
                                        historyKnown_ = true;
                                    }, true});
            }
            // Not found, refused or declined: the status, the offer or a sheet says which. None is a
            // step of the history.
            possible.push_back({model, true, false});
            return possible;
        };
        jobs_.push_back(Job{expression ? "Replace All (expression)" : "Replace All (literal)",
                            [this] {
                                if (!delegate_->activeView()) return true;
                                const QString status = view()->find().findBar().replaceStatusText();
                                // Another job may hold the slot meanwhile: only a rewrite chosen
                                // from the offer is waited for.
                                if (status.startsWith("Scanning") || status.endsWith("…") || replaceAllAlertShown() ||
                                    (streamChosen_ && delegate_->isRunningJob()))
                                    return false;
                                streamChosen_ = answeringConflict_ = false;
                                return true;
                            },
                            outcomes, refusalsBefore});
    }
    // The offer of a streamed rewrite, or the conflict it met with a file changed on disk.
    bool replaceAllAlertShown() {
        for (QMessageBox* box : delegate_->window()->findChildren<QMessageBox*>())
            if (box->isVisible() && (box->text().endsWith(" matches is too many to replace as edits") ||
                                     (answeringConflict_ && box->text().endsWith(" changed on disk") &&
                                      !keptReplacedNotice(box))))
                return true;
        return false;
    }
    static bool keptReplacedNotice(const QMessageBox* box) {
        return box->text().endsWith(" changed on disk") &&
               box->informativeText().startsWith("Another program changed the file in the moment it was being replaced.");
    }
    // The notice has only OK. The file it names must hold what the other program wrote.
    void readKeptReplacedNotice(QMessageBox* notice) {
        ++keptNoticesSeen_;
        const QString text = notice->informativeText();
        static const QString marker = QStringLiteral("is kept in ");
        const qsizetype at = text.lastIndexOf(marker);
        std::string kept = at < 0 ? std::string() : utf8(text.mid(at + marker.size()));
        if (!kept.empty() && kept.back() == '.') kept.pop_back();
        note("  notice: " + utf8(notice->text()) + ", the other program's file kept as " + fs::path(kept).filename().string());
        if (kept.empty() || !fs::exists(kept) ||
            std::find(otherProgramWrote_.begin(), otherProgramWrote_.end(), readFile(kept)) == otherProgramWrote_.end())
            unexpected_ += "the file another program wrote in the moment of a rewrite's rename is not kept in \"" + kept +
                           "\" as the notice says; ";
        for (QAbstractButton* button : notice->buttons())
            if (shownTitle(button->text()) == "OK") return button->click();
        unexpected_ += "the notice of a kept file has no OK; ";
    }

    void save() {
        textsSinceSave_ = {model_};
        chord(Qt::Key_S, Qt::ControlModifier);
        // Whether there is anything to save is known once the chord has been taken: a paste going
        // in may have landed meanwhile.
        if (QMessageBox* conflict = sheet(QString::fromStdString(name() + " changed on disk"))) {
            if (below(2) == 0) {
                note("    conflict: Cancel");
                click(conflict, "Cancel");
            } else {
                note("    conflict: Reload and Discard Changes");
                click(conflict, "Reload and Discard Changes");
                showDisk();
            }
            textsSinceSave_.clear();
            turn();
            return checkNow("after the conflict");
        }
        if (!delegate_->isRunningJob()) {
            if (view()->hasUnsavedEdits()) {
                std::string shown;
                for (QMessageBox* box : delegate_->window()->findChildren<QMessageBox*>())
                    if (box->isVisible()) shown += " \"" + utf8(box->text()) + "\"";
                fault("save did not start" + (shown.empty() ? std::string() : "; shown:" + shown));
            }
            note("    (nothing to save)");
            textsSinceSave_.clear();
            return checkNow("after save");
        }
        awaitWrite("save", path_);
    }
    // Save As a new file in the same folder: the document goes on there.
    void saveAs() {
        // An offer of a streamed rewrite would come up over the panel: the user lets a running
        // Replace All end first.
        quietAfterJob([](const Job& job) { return job.name.starts_with("Replace All"); }, "Replace All");
        const bool edited = view()->hasUnsavedEdits();
        textsSinceSave_ = {model_};
        chord(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QFileDialog* panel = nullptr;
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        for (;;) {
            for (QFileDialog* shown : delegate_->window()->findChildren<QFileDialog*>())
                if (shown->isVisible()) panel = shown;
            // Without edits there is nothing to save, unless a paste going in landed meanwhile.
            if (panel || !edited) break;
            if (std::chrono::steady_clock::now() > end) fault("no save panel");
            turn();
        }
        if (!panel) {
            note("    (nothing to save)");
            textsSinceSave_.clear();
            return checkNow("after Save As");
        }
        const std::string destination = (folder_ / "files" / ("saved " + std::to_string(++savedAs_) + ".txt")).string();
        note("    as " + fs::path(destination).filename().string());
        chooseInSavePanel(panel, destination);
        awaitWrite("Save As", destination);
        if (delegate_->activeDocument()->url != destination) fault("the document did not move to the file saved as");
        path_ = destination;
    }
    // A save under way to destination: once it has landed, the file holds what the document held
    // when it began (which may include what jobs landed after the chord, a paste that the save's
    // start finished or a Replace All that ended while the save panel was up), the document is
    // that file's, and its history is kept (or dropped whole).
    void awaitWrite(const std::string& name, const std::string& destination) {
        settle(); // what landed while the save panel was up
        const std::size_t undoBefore = undoCount(), modelStepsBefore = modelUndo_.size();
        // A pending Replace All is written as the file with its matches replaced: the history
        // recorded over the text before it cannot be kept.
        const bool throughRule = rulePending_;
        jobs_.push_back(Job{name,
                            [this] { return !delegate_->isRunningJob(); },
                            [](const std::string& model) { return std::vector<Outcome>{{model, false, false}}; },
                            refusals_});
        quietAfterJob(name);
        const std::string written = readFile(destination);
        const std::vector<std::string> held = std::exchange(textsSinceSave_, {});
        if (std::find(held.begin(), held.end(), written) == held.end())
            fault(name + ": the file holds \"" + excerpt(written, held.back()) + ", the document held \"" + excerpt(held.back(), written));
        disk_ = written;
        newBaseline(written);
        edited_ = rulePending_ = false;
        if (throughRule) {
            if (undoCount() != 0 || redoCount() != 0)
                fault(name + " through a pending Replace All kept the history of the text before it");
            modelUndo_.clear();
            modelRedo_.clear();
        }
        if (undoCount() != 0 && undoCount() - undoBefore != modelUndo_.size() - modelStepsBefore)
            fault(name + " changed the undo history from " + std::to_string(undoBefore) + " to " + std::to_string(undoCount()) +
                  " steps; the model added " + std::to_string(modelUndo_.size() - modelStepsBefore));
    }
    std::string name() const { return fs::path(path_).filename().string(); }

    // The file as the document was opened, saved or reloaded with: its journal starts again there.
    void newBaseline(const std::string& text) {
        baseline_ = text;
        journaledTexts_ = {text};
    }

    void quietAfterJob(const std::string& name) {
        quietAfterJob([&](const Job& job) { return job.name == name; }, name);
    }
    void quietAfterJob(const std::function<bool(const Job&)>& which, const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        while (std::any_of(jobs_.begin(), jobs_.end(), which)) {
            if (std::chrono::steady_clock::now() > end) fault(name + " never ended");
            turn();
        }
    }

    // The document shows the file as it is on disk now, without history.
    void showDisk() {
        model_ = disk_;
        newBaseline(disk_);
        edited_ = rulePending_ = false;
        modelUndo_.clear();
        modelRedo_.clear();
        historyKnown_ = true;
    }

    // Reload from Disk; false when the user cancelled it.
    bool reload(bool mayCancel = true) {
        const bool edited = view()->hasUnsavedEdits();
        chord(Qt::Key_R, Qt::ControlModifier);
        // While a job runs the item is disabled.
        if (!menuItem("Reload from Disk")->isEnabled()) {
            note("    the menu item is disabled");
            checkNow("after a disabled reload");
            return false;
        }
        // The question comes when the document has edits (a paste may have landed meanwhile).
        const QString question = QString::fromStdString("Reload " + name() + "?");
        if (QMessageBox* ask = edited ? waitForSheet(question) : sheet(question)) {
            if (mayCancel && below(4) == 0) {
                note("    Cancel");
                click(ask, "Cancel");
                turn();
                checkNow("after a cancelled reload");
                return false;
            }
            click(ask, "Reload");
        }
        // A paste still going in goes with the edits: the reload discards it, or it is told as
        // not pasted.
        bool pasteStopped = false;
        std::erase_if(jobs_, [this, &pasteStopped](const Job& job) {
            if (job.name != "streamed paste" || viewport()->model().editingSuspended) return false;
            note("    the streamed paste goes with the reload");
            return pasteStopped = true;
        });
        showDisk();
        turn();
        // The sheet that says so comes up over the reloaded text; the user reads it and closes it
        // before going on.
        if (QMessageBox* told = pasteStopped ? sheet("The text could not be pasted") : nullptr) {
            ++refusals_;
            note("    sheet: " + utf8(told->text()));
            click(told, "OK");
            turn();
        }
        checkNow("after reload");
        return true;
    }

    void changeOnDisk() {
        static const std::vector<std::string> texts = {
            "changed elsewhere\n", "abc\nabc\n", "", "o o o\n12 34\n",
            // Delimited data, with a header row and without
            "name,qty\nb,2\na,10\nc,1\nb,x\n", "3,c\n1,a\n10,b\n2,a\n",
            // JSON, valid and not
            "{\"b\": [1, 2, {}], \"a\": {\"x\": \"é o\", \"n\": null}}\n", "[1, 2,, 3]\n"};
        disk_ = texts[std::size_t(below(int(texts.size())))];
        note("    \"" + disk_ + "\"");
        // Half the time while Replace in File runs, the write lands in the moment the rewrite
        // takes the file's place (the rewrite is held there until it has).
        if (streamChosen_ && delegate_->isRunningJob() && below(2) == 0) {
            const std::string other = disk_;
            HeldRename held(path_, FileWriter::WriteStep::rename);
            if (heldAtTheRename(held)) return writeAtTheRename(held);
            // The rewrite had passed its rename (or met a conflict) before: the write comes after it.
            note("    (after the rewrite ended)");
            disk_ = other;
        }
        writeFile(disk_);
    }
    // Turns until the rewrite waits at its rename; false when its Replace All ended first.
    bool heldAtTheRename(const HeldRename& held) {
        const auto rewriting = [](const Job& job) { return job.name.starts_with("Replace All"); };
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        while (!held.holds() && std::any_of(jobs_.begin(), jobs_.end(), rewriting)) {
            if (std::chrono::steady_clock::now() > end) fault("the rewrite never came to its rename");
            turn();
        }
        return held.holds();
    }
    // Another program writes the file while a rewrite is held right before its rename; the rewrite
    // then ends as it will.
    void writeAtTheRename(HeldRename& held) {
        note("    (in the moment the rewrite takes the file's place)");
        writeFile(disk_);
        held.release();
        quietAfterJob([](const Job& job) { return job.name.starts_with("Replace All"); }, "Replace in File");
    }

    void closeAndReopen() {
        const bool edited = view()->hasUnsavedEdits();
        const QString question = QString::fromStdString("Save changes to " + name() + "?");
        chord(Qt::Key_W, Qt::ControlModifier);
        if (edited) {
            QMessageBox* prompt = waitForSheet(question);
            note("    Don't Save");
            click(prompt, "Don't Save");
        }
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        while (!delegate_->documents().empty()) {
            if (std::chrono::steady_clock::now() > end) fault("the document did not close");
            // A paste still going in lands before the window closes: the document has edits then.
            if (QMessageBox* prompt = sheet(question)) {
                note("    Don't Save (a paste landed)");
                click(prompt, "Don't Save");
            }
            QApplication::processEvents();
        }
        jobs_.clear();
        model_ = disk_;
        open();
    }

    // The application goes away with unsaved edits and starts again: the journal brings them back.
    void restartAndRecover() {
        // Jobs still running land first: what the user had is the text once they have.
        quiet();
        const bool edited = view()->hasUnsavedEdits();
        const std::string kept = model_;
        // An undo past a save brings back text of the file saved over, which a journal cannot
        // hold: such a journal is given up (the quit confirmation counts on that), and nothing is
        // offered after a crash.
        const bool journaled = view()->journalHoldsEveryEdit();
        if (!journaled) note("    (the journal could not hold every edit)");
        // A journal that stopped is told in the window when it stops (the notice that changes are
        // not being protected), so the recovery need not say it again.
        const bool toldStop = !journaled && delegate_->activeDocument() && delegate_->activeDocument()->toldUnprotected;
        // A pending Replace All is kept in the journal beside the edits: Recover sets it again,
        // over the file as it was.
        const bool rulePending = rulePending_;
        shutDown();
        start();
        // Edits made over a file that has changed since are not recovered onto it blindly: the
        // prompt then offers no plain Recover, and the trial discards them.
        answered_.clear();
        if (edited) expectedAnswers_ = {"Recover", "Discard"};
        delegate_->openDocuments({QString::fromStdString(path_)});
        expectedAnswers_.clear();
        if (!delegate_->activeView() || !delegate_->activeView()->document()) fault("the document did not open");
        note("    " + (answered_.isEmpty() ? std::string("no prompt") : utf8(answered_)));
        // Without a prompt, the edits came to nothing: the text was the one the document was
        // opened or saved with.
        if (answered_.isEmpty() && edited && journaled && kept != baseline_)
            fault("unsaved edits were not offered for recovery");
        model_ = answered_ == "Recover" ? kept : disk_;
        if (answered_ == "Recover" && !journaled && shownText() != kept) {
            // A journal that could not hold every edit gives back the edits it holds: a text the
            // document had since the journal's baseline, and the window says the last changes could
            // not be read.
            const std::string shown = shownText();
            if (std::find(journaledTexts_.begin(), journaledTexts_.end(), shown) == journaledTexts_.end())
                fault("the recovery gave back \"" + excerpt(shown, kept) + ", which the document never showed");
            const QMessageBox* notice = sheet("Quorvex could not use some of its own files");
            if (!toldStop && (!notice || !notice->informativeText().contains("could not be read")))
                fault("the recovery gave back less than every edit and said nothing");
            note("    (the edits the journal held: " + std::to_string(shown.size()) + " bytes)");
            model_ = shown;
        }
        // After Recover the journal goes on from where it was; otherwise it starts again.
        if (answered_ == "Recover") baseline_ = disk_;
        else newBaseline(disk_);
        // (A rule is set only over a document without edits: the journal holds one or the other.)
        rulePending_ = answered_ == "Recover" && rulePending && journaled;
        edited_ = answered_ == "Recover" && !rulePending_;
        modelUndo_.clear();
        modelRedo_.clear();
        historyKnown_ = undoCount() == 0 && redoCount() == 0;
        if (rulePending_) {
            // The recovered rule counts its matches over the file again; the user waits for it.
            const auto end = std::chrono::steady_clock::now() + quietDeadline;
            while (ruleCounting()) {
                if (std::chrono::steady_clock::now() > end) fault("the recovered rule never ended its count");
                turn();
            }
        }
        checkNow("after the restart");
    }

    // ---- Table mode: the format bar's Table segment, cells edited by keys, sorts by a column.

    bool inTable() {
        return view()->formatBar()->mode() == FormatBar::Mode::csv && viewport()->model().isCSVRenderingActive();
    }
    void enterTable() {
        QTest::mouseClick(view()->formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
        // A text whose dialect is not known asks how it splits into columns first.
        for (CSVStructurePrompt* prompt : delegate_->window()->findChildren<CSVStructurePrompt*>()) {
            if (!prompt->isVisible()) continue;
            const bool cancel = below(4) == 0;
            note(cancel ? "    structure: Cancel" : "    structure: Show Columns");
            QTest::mouseClick(cancel ? prompt->cancelButton() : prompt->showColumnsButton(), Qt::LeftButton);
        }
        turn();
        note(inTable() ? "    in table mode" : "    still text");
        checkNow("after entering table mode");
    }
    void leaveTable() {
        QTest::mouseClick(view()->formatBar()->segment(FormatBar::Mode::text), Qt::LeftButton);
        if (inTable()) fault("the Text segment left table mode on");
        checkNow("after leaving table mode");
    }

    // The caret put in a cell by keys, from the table's first; says where. What lands meanwhile
    // lands first (a key lands a paste still going in), and a rule that came up is waited for.
    std::string moveToCell() {
        focusText();
        ViewportView* shown = viewport();
        QTest::keyClick(shown, Qt::Key_Home, Qt::ControlModifier);
        const int down = below(4), right = below(12);
        for (int i = 0; i < down; ++i) QTest::keyClick(shown, Qt::Key_Down);
        for (int i = 0; i < right; ++i) QTest::keyClick(shown, Qt::Key_Right);
        settle();
        awaitRuleCount();
        return "    caret down " + std::to_string(down) + ", right " + std::to_string(right);
    }

    // Letters typed into a cell go where the caret is (a field in quotes is not chosen: typing
    // there lands inside its quotes).
    void cellEdit() {
        if (!inTable()) return enterTable();
        note(moveToCell());
        ViewportView* shown = viewport();
        const std::optional<CSVDialect> dialect = shown->model().table().dialect();
        if (const auto selection = shown->model().selection(); selection && dialect && dialect->quote) {
            const std::size_t at = std::min(std::size_t(selection->range().lowerBound), model_.size());
            const std::size_t start = at == 0 ? std::string::npos : model_.rfind('\n', at - 1);
            const std::string line = model_.substr(start == std::string::npos ? 0 : start + 1,
                                                   model_.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
            if (line.find(*dialect->quote) != std::string::npos) return note("    (a row with quotes: no cell edit)");
        }
        static const std::vector<std::string> letters = {"a", "b", "x", "1", "z"};
        const int count = 1 + below(3);
        for (int i = 0; i < count; ++i) {
            const std::string letter = letters[std::size_t(below(int(letters.size())))];
            note("    \"" + letter + "\"");
            const std::string before = model_;
            const std::size_t undoBefore = undoCount();
            const int refusalsBefore = refusals_;
            std::optional<std::string> expected;
            if (!shown->model().csvCaretColumn()) expected = replacing(shown->model().selection(), letter);
            QTest::keyClicks(shown, QString::fromStdString(letter));
            expectEdit("cell edit", before, undoBefore, refusalsBefore, expected);
        }
    }

    // A file mapped again (after a save, a reopen or a restart) shows its rows once its new index
    // has published them; a user clicks a header when it is there.
    void awaitFirstRows() {
        const auto end = std::chrono::steady_clock::now() + quietDeadline;
        for (;;) {
            const std::shared_ptr<LineIndex>& index = view()->document()->lineIndex();
            if (!index || index->lineCount() > 0 || index->indexingComplete()) break;
            if (std::chrono::steady_clock::now() > end) fault("the document's index published no row");
            turn();
        }
        turn();
    }

    // A click on a header cell (ascending, or descending when that column is sorted ascending),
    // or a cell's context menu with either order.
    void tableSort() {
        if (!inTable()) return enterTable();
        ViewportView* shown = viewport();
        ViewportModel& table = shown->model();
        focusText();
        awaitFirstRows();
        QTest::keyClick(shown, Qt::Key_Home, Qt::ControlModifier);
        const std::vector<double> dividers = table.csvDividerPositions();
        const std::optional<CSVDialect> dialect = table.table().dialect();
        if (dividers.empty() || !dialect) return note("    (no columns)");
        const int column = below(std::min(3, int(dividers.size())));
        // The middle of the column's cell; the first begins where the text does, right of the
        // line numbers (wider than a narrow first column once the file has thousands of lines).
        const double left = std::max(table.textOriginX(), column == 0 ? table.textOriginX() - table.horizontalOffset()
                                                                      : dividers[std::size_t(column) - 1]);
        const double x = (left + dividers[std::size_t(column)]) / 2;
        const double y = table.metrics().lineHeight / 2;
        bool descending = false;
        const std::string before = model_;
        const bool byHeader = table.table().hasHeaderRow() && below(2) == 0;
        if (byHeader) {
            const auto indicator = table.table().sortIndicator;
            descending = indicator && indicator->column == column && !indicator->descending;
        } else {
            descending = below(2) == 1;
        }
        note("    column " + std::to_string(column) + (descending ? ", descending" : ", ascending") +
             (byHeader ? " (header)" : " (context menu)"));
        const std::string sorted = trial::tableSorted(before, column, descending, dialect->hasHeaderRow, dialect->delimiter,
                                                      dialect->quote, dialect->trimsFieldWhitespace);
        pushRewrite("table sort", before, sorted);
        if (byHeader) {
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(int(x), int(y)));
        } else {
            std::unique_ptr<QMenu> menu = shown->makeContextMenu(QPointF(x, y));
            QAction* item = nullptr;
            for (QAction* action : menu->actions())
                if (action->text().startsWith(descending ? "Sort Descending" : "Sort Ascending")) item = action;
            if (!item) fault("the cell's menu offers no sort");
            item->trigger();
        }
    }

    // A column added before or after the caret's (from the Table menu) or the caret's deleted (by
    // its chord): every line that has the column gains an empty field there or loses it, behind
    // the progress sheet.
    void columnChange() {
        if (!inTable()) return enterTable();
        const std::string place = moveToCell();
        ViewportView* shown = viewport();
        if (!shown->model().table().dialect() || !shown->editor().csvCaretPosition()) return note(place + " (no cell)");
        const int choice = below(3);
        const bool adding = choice < 2;
        note(place + ": " + (choice == 0 ? "Add Column Before" : choice == 1 ? "Add Column After" : "Delete Column"));
        // The job over the text and the cell as they are when the command is given (a job may
        // have landed while the menu opened).
        const auto push = [&] {
            settle();
            const std::optional<CSVDialect> dialect = shown->model().table().dialect();
            const auto caret = shown->editor().csvCaretPosition();
            if (!dialect || !caret) return;
            const int column = caret->column + (choice == 1 ? 1 : 0);
            note("    column " + std::to_string(column));
            pushRewrite(adding ? "column added" : "column deleted", model_,
                        trial::columnChanged(model_, adding, column, dialect->delimiter, dialect->quote));
        };
        if (!adding) {
            push();
            return QTest::keyClick(shown, Qt::Key_Delete, Qt::AltModifier | Qt::ShiftModifier);
        }
        QAction* item = menuItem(choice == 0 ? "Add Column Before" : "Add Column After");
        // Over a pending rule the table cannot be edited, nor while a paste goes in or a job rewrites
        // the file, nor without a cell for the caret (a rewrite that landed meanwhile reloaded the
        // file): the item is disabled then.
        bool enabled = false, busy = false;
        if (!chooseFromMenu(item, [&] {
                enabled = item->isEnabled();
                busy = rulePending_ || shown->model().editingSuspended || delegate_->isRunningJob() || !jobs_.empty() ||
                       !inTable() || !shown->editor().csvCaretPosition();
                if (enabled) push();
                return true;
            })) {
            note("    (not possible: a sheet came up)");
            return checkNow("after Add Column");
        }
        if (enabled) return;
        note("    the menu item is disabled");
        if (!busy) fault("Add Column is disabled in a table cell");
        checkNow("after a disabled Add Column");
    }

    // A job that replaces the whole document by a rewrite of the text it started from: it lands
    // only over that text, or is refused visibly. Pushed before the command, whose refusal may
    // run an alert of its own at once.
    void pushRewrite(const std::string& name, const std::string& before, const std::string& rewritten) {
        static const QStringList progressTitles = {"Sorting by ", "Processing lines", "Adding a column", "Deleting \u201C"};
        // Done once its progress sheet is gone (another job may have taken the slot since).
        jobs_.push_back(Job{name,
                            [this] {
                                if (processLinesSheet()) return false;
                                if (!delegate_->isRunningJob()) return true;
                                SaveProgressSheet* progress = delegate_->jobs().sheet();
                                if (!progress) return false;
                                const QString title = progress->titleLabel()->text();
                                return std::none_of(progressTitles.begin(), progressTitles.end(),
                                                    [&](const QString& start) { return title.startsWith(start); });
                            },
                            [before, rewritten](const std::string& model) {
                                std::vector<Outcome> outcomes;
                                if (model == before) outcomes.push_back({rewritten, false});
                                outcomes.push_back({model, true});
                                return outcomes;
                            },
                            refusals_});
    }

    // ---- The Edit menu's commands over the whole document.

    QAction* menuItem(const QString& title) {
        for (QAction* action : delegate_->window()->findChildren<QAction*>())
            if (action->text() == title) return action;
        fault("no menu item " + utf8(title));
    }
    // Opens the menu that holds item (which brings every item's state up to date) and clicks it.
    // False when a sheet is up by then: an alert that a job puts up closes an open menu, and the
    // user opens it again once the alert is answered.
    // beforeClick, given, is called with the menu open and may still decide against the click.
    bool chooseFromMenu(QAction* item, const std::function<bool()>& beforeClick = {}) {
        QMenu* menu = nullptr;
        for (QObject* holder : item->associatedObjects())
            if (auto* found = qobject_cast<QMenu*>(holder)) menu = found;
        if (!menu) fault("the item " + utf8(item->text()) + " is in no menu");
        // A submenu's items are brought up to date when the menu that holds it opens.
        QMenu* parent = nullptr;
        for (QObject* holder : menu->menuAction()->associatedObjects())
            if (auto* found = qobject_cast<QMenu*>(holder)) parent = found;
        for (int attempt = 0; attempt < 3; ++attempt) {
            activate();
            if (blocked()) return false;
            if (parent) {
                parent->popup(delegate_->window()->mapToGlobal(QPoint(0, 0)));
                const bool opened = QTest::qWaitForWindowExposed(parent);
                parent->hide();
                if (!opened) continue;
            }
            menu->popup(delegate_->window()->mapToGlobal(QPoint(0, 0)));
            if (QTest::qWaitForWindowExposed(menu)) {
                if (!beforeClick || beforeClick()) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                if (menu->isVisible()) menu->hide();
                return true;
            }
            if (menu->isVisible()) menu->hide();
        }
        fault("the menu did not open");
    }
    ProcessLinesSheet* processLinesSheet() {
        for (ProcessLinesSheet* sheet : delegate_->window()->findChildren<ProcessLinesSheet*>())
            if (sheet->isVisible()) return sheet;
        return nullptr;
    }

    // The file's language, from its first non-blank byte among the first 256: JSON for a brace or
    // a bracket, XML for "<"; Pretty Print applies to those two.
    enum class Markup { none, json, xml };
    static Markup sniffedMarkup(const std::string& text) {
        for (std::size_t i = 0; i < std::min<std::size_t>(text.size(), 256); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF) continue;
            return c == '{' || c == '[' ? Markup::json : c == '<' ? Markup::xml : Markup::none;
        }
        return Markup::none;
    }

    // Pretty Print (by its chord) of the whole document, or for XML sometimes Compact (from the
    // Edit menu's Format submenu): JSON and XML documents only (the items are disabled for
    // others, in table mode and while the document cannot be edited); text that does not parse is
    // refused with a sheet naming the fault, and nothing changes.
    void prettyPrint() {
        // Half the time on a document that is not JSON, another program writes JSON or XML first
        // (valid, or with a fault) and the user reloads it and leaves table mode.
        if (sniffedMarkup(baseline_) != Markup::json && below(2) == 0) {
            static const std::vector<std::string> texts = {
                "[1, {\"k\": \"v\", \"e\": []}, -2.5e3, true]\n", "{\"a\": {\"b\": [null, false]}}", "{\"a\": 01}\n",
                "<list>\n  <item>one</item>\n\t<item>two</item>\n  <empty/>\n</list>\n", "<a><b>x</b><c>  </c><d><e>é</e></d></a>",
                "<a>\n<b>text <i>mixed</i></b>\n\n</a>\n", "<a><b></a>\n"};
            disk_ = texts[std::size_t(below(int(texts.size())))];
            note("    (another program writes \"" + disk_ + "\")");
            writeFile(disk_);
            if (!reload(false)) return;
            if (inTable()) leaveTable();
        }
        focusText();
        QTest::keyClick(viewport(), Qt::Key_Home, Qt::ControlModifier);
        const Markup markup = sniffedMarkup(baseline_);
        const bool compact = markup == Markup::xml && below(3) == 0;
        const std::string name = compact ? "Compact" : "Pretty Print";
        // What is expected of the text as it is when the command is given (a job may land while
        // the menu opens).
        std::optional<std::string> formatted;
        bool modelled = true, formattable = false;
        std::string before;
        std::size_t undoBefore = 0;
        int refusalsBefore = 0;
        // The file's language then: a rewrite that lands meanwhile may have given the file another
        // first byte, which the document's language follows.
        Markup current = markup;
        const auto expect = [&] {
            settle();
            current = sniffedMarkup(baseline_);
            modelled = true;
            formatted.reset();
            if (current == Markup::json) {
                formatted = trial::PrettyJSON::print(model_);
            } else if (current == Markup::xml) {
                const std::optional<trial::FormattedXML> xml = trial::XMLModel::format(model_, !compact);
                modelled = xml.has_value();
                if (xml && !xml->malformed) formatted = xml->text;
            }
            formattable = current != Markup::none && !inTable() && !rulePending_ && !viewport()->model().editingSuspended;
            before = model_;
            undoBefore = undoCount();
            refusalsBefore = refusals_;
            return modelled;
        };
        QAction* item = menuItem(QString::fromStdString(name));
        if (!compact) {
            expect();
            if (!modelled) return note("    (XML beyond the trial's model)");
            chord(item);
        } else {
            note("    Compact");
            if (!chooseFromMenu(item, expect)) {
                note("    (not possible: a sheet came up)");
                return checkNow("after Compact");
            }
            if (!modelled) return note("    (XML beyond the trial's model: the menu is closed)");
        }
        if (!item->isEnabled()) {
            note("    the menu item is disabled");
            if (formattable) fault(name + " is disabled for a JSON or XML document");
            return checkNow("after a disabled " + name);
        }
        if (QMessageBox* error = sheet(current == Markup::xml ? "The XML could not be formatted" : "The JSON could not be formatted")) {
            note("    " + utf8(error->text()) + ": " + utf8(error->informativeText()));
            if (formatted) fault("well-formed text was refused: " + utf8(error->informativeText()));
            click(error, "OK");
            return checkNow("after a refused " + name);
        }
        if (!formattable) fault(name + " ran on a document it does not apply to");
        if (!formatted) fault("text that does not parse was formatted, or refused without a word");
        expectEdit(name, before, undoBefore, refusalsBefore, formatted, *formatted == before);
    }

    // Process Lines through its sheet: the operation chosen with the keyboard, a text or pattern
    // typed, sometimes Match case; the rewrite runs behind the progress sheet.
    void processLines() {
        struct Choice {
            trial::LineChoice choice;
            std::string pattern, replacement;
        };
        static const std::vector<Choice> choices = {
            {trial::LineChoice::removeDuplicates, "", ""}, {trial::LineChoice::removeContaining, "o", ""},
            {trial::LineChoice::keepContaining, "abc", ""}, {trial::LineChoice::keepContaining, "", ""},
            {trial::LineChoice::sort, "", ""},              {trial::LineChoice::naturalSort, "", ""},
            {trial::LineChoice::replace, "[0-9]+", "#"},   {trial::LineChoice::replace, "^", "> "},
            {trial::LineChoice::replace, "(b)", "[$1]"}};
        const Choice& chosen = choices[std::size_t(below(int(choices.size())))];
        QAction* item = menuItem("Process Lines\u2026");
        chord(item);
        ProcessLinesSheet* sheet = processLinesSheet();
        // A chord sent while the window was taking back its activation from a closed sheet finds
        // no window to go to: the user chooses the item from the menu instead.
        if (!sheet && item->isEnabled() && !delegate_->window()->isActiveWindow()) {
            note("    (chosen from the Edit menu)");
            if (!chooseFromMenu(item)) {
                note("    (not possible: a sheet came up)");
                return checkNow("after Process Lines");
            }
            sheet = processLinesSheet();
        }
        if (!sheet) {
            if (item->isEnabled()) fault("Process Lines showed no sheet");
            note("    the menu item is disabled");
            return checkNow("after a disabled Process Lines");
        }
        QComboBox* operation = sheet->operationPopUp();
        operation->setFocus();
        while (operation->currentIndex() < int(chosen.choice)) QTest::keyClick(operation, Qt::Key_Down);
        if (!chosen.pattern.empty()) fill(sheet->patternField(), chosen.pattern);
        if (!chosen.replacement.empty()) fill(sheet->replacementField(), chosen.replacement);
        if (below(3) == 0) QTest::mouseClick(sheet->caseCheckbox(), Qt::LeftButton);
        const bool matchCase = sheet->caseCheckbox()->isChecked();
        note("    " + utf8(operation->currentText()) + " \"" + chosen.pattern + "\" \"" + chosen.replacement + "\"" +
             (matchCase ? ", match case" : ""));
        const std::string before = model_;
        pushRewrite("Process Lines", before,
                    trial::processedLines(before, chosen.choice, chosen.pattern, chosen.replacement, matchCase));
        QTest::keyClick(operation, Qt::Key_Return);
    }

    // ---- Replace All over more matches than are replaced as edits.

    // A text of many rows, each holding the queries below.
    static std::string manyRows() {
        std::string text;
        for (int row = 0; row < 2100; ++row) text.append("o").append(std::to_string(row % 97)).append(" abc\n");
        return text;
    }
    static int literalCount(const std::string& text, const std::string& pattern) {
        int count = 0;
        replacedLiteral(text, pattern, "", count);
        return count;
    }
    // A literal query over an unedited file of many matches: a pending rule. Another program
    // writes such a file first when the document has edits or too few matches; a rule already
    // pending is sometimes reverted.
    void replaceAllPending() {
        if (rulePending_ && below(3) == 0) {
            note("    Revert");
            showReplaceBar();
            QTest::mouseClick(view()->find().findBar().revertButton(), Qt::LeftButton);
            model_ = baseline_;
            rulePending_ = false;
            return checkNow("after Revert");
        }
        static const std::vector<Pair> literals = {{"abc", "X"}, {"o", "00"}, {"b", ""}};
        const Pair& pair = literals[std::size_t(below(int(literals.size())))];
        if (!rulePending_ && (edited_ || literalCount(model_, pair.pattern) <= 2000)) {
            disk_ = manyRows();
            note("    (another program writes " + std::to_string(disk_.size()) + " bytes of rows)");
            writeFile(disk_);
            if (!reload(false)) return;
        }
        replaceAllWith(pair, false);
    }
    // An expression of many matches: the offer of a streamed rewrite. Rows pasted first when the
    // document has too few.
    void replaceAllStreamed() {
        static const std::vector<Pair> expressions = {{"o+", "0"}, {"[0-9]+", "#"}, {"(b)c", "$1"}};
        const Pair& pair = expressions[std::size_t(below(int(expressions.size())))];
        int count = 0;
        replacedExpression(model_, pair.pattern, pair.replacement, count);
        if (count <= 2000) {
            note("    (rows pasted first)");
            if (inTable()) leaveTable(); // a paste into a cell would quote the rows
            pasteText(manyRows());
        }
        replaceAllWith(pair, true);
    }

    const uint64_t seed_;
    const int actions_;
    std::mt19937_64 random_;
    fs::path folder_;
    std::vector<Act> kinds_;
    std::string path_;
    std::string log_;

    QtMainQueueDriver mainQueue_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<PatternLibrary> patterns_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<MainMenu> menu_;
    std::unique_ptr<QTimer> alertWatcher_;
    QStringList expectedAnswers_;
    QString answered_;
    QString offerAnswer_;            // the answer to the next offer of a streamed rewrite
    bool answeringConflict_ = false; // a streamed rewrite was chosen: its conflict alert is expected
    bool alwaysRewrite_ = false;     // every offer of a streamed rewrite is taken
    int keptNoticesSeen_ = 0;        // notices of another program's file kept beside a rewritten one
    // What another program wrote to the document's file since the last offer of a rewrite was taken
    // (a later write may come before the notice is read).
    std::vector<std::string> otherProgramWrote_;
    bool streamChosen_ = false;      // a streamed rewrite was chosen: the Replace All ends with it
    int offersTaken_ = 0;
    int conflictsCancelled_ = 0; // Replace in File met a file changed on disk and wrote nothing
    std::string unexpected_;
    int refusals_ = 0;

    std::string model_, disk_;
    std::string baseline_; // the text the document's file held when it was opened or saved
    std::vector<std::string> modelUndo_, modelRedo_;
    std::vector<std::string> textsSinceSave_; // the model's texts since a save's chord
    std::vector<std::string> journaledTexts_; // the model's texts since the journal's baseline
    int savedAs_ = 0;
    bool settling_ = false;
    // Jobs refused with nothing shown yet, and the refusals counted then.
    std::vector<std::pair<std::string, int>> owedRefusals_;
    bool historyKnown_ = true;
    bool edited_ = false;      // the document holds edits since it was loaded (undo does not take them away)
    bool rulePending_ = false; // a Replace All rule is shown over the unedited file
    std::vector<Job> jobs_;
    const EditedDocument* seenDocument_ = nullptr;
    uint64_t seenGeneration_ = 0;
};

// Runs the trial for each seed; a failure names the seed and the actions up to the fault.
void runTrials(uint64_t firstSeed, int runs, int actions, bool allKinds) {
    for (int run = 0; run < runs; ++run) {
        const uint64_t seed = firstSeed + uint64_t(run);
        TempDir folder;
        Trial trial(seed, actions, allKinds, folder.path());
        try {
            trial.run();
        } catch (const TrialFault& fault) {
            ADD_FAILURE() << "seed " << seed << ": " << fault.what << "\nactions:\n"
                          << trial.log() << "run again with QUORVEX_TRIAL_SEED=" << seed
                          << (allKinds ? " QUORVEX_TRIAL_KINDS=all" : "") << " QUORVEX_TRIAL_ACTIONS=" << actions;
            return;
        }
    }
}

// The trial's XML model gives what the window's formatter writes, or stands aside: an element whose
// first child holds a streamed paste is undecided at the formatter's lookahead limit and written as
// read, which the model does not follow.
TEST(ActionTrial, TheXMLModelFormatsAsTheWindowDoesOrStandsAside) {
    const std::string pasted(300'000, 'x');
    const std::string cases[] = {"<a><b>x</b><c>  </c><d><e>\xC3\xA9</e></d></a>", "<a>\n<b>text <i>mixed</i></b>\n\n</a>\n",
                                 "<a><b>" + pasted + "</b><c/></a>\n", "<a><b>" + pasted + " <i>mixed</i></b></a>\n",
                                 "<a><b>x</b>" + pasted + "<c/></a>\n"};
    for (const std::string& input : cases) {
        for (const FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            SCOPED_TRACE(input.substr(0, 40));
            const std::optional<trial::FormattedXML> modelled = trial::XMLModel::format(input, style == FormattingStyle::pretty);
            if (!modelled) continue;
            const FormatResult written = runFormatter(
                [&] { return std::make_unique<XMLFormatter>(style, FormattingOptions(), FormattingCommand::xmlLookaheadLimit); }, input);
            ASSERT_FALSE(modelled->malformed);
            ASSERT_TRUE(written.output) << written.describe();
            EXPECT_TRUE(modelled->text == *written.output) << written.output->substr(0, 200);
        }
    }
}

TEST(ActionTrial, ARewriteMetByAnotherProgramAtItsRenameIsShownAndTheOtherFileIsKept) {
    TempDir folder;
    Trial trial(20261216, 0, true, folder.path());
    try {
        trial.runRewriteMetByAnotherProgramAtItsRename();
    } catch (const TrialFault& fault) {
        ADD_FAILURE() << fault.what << "\nactions:\n" << trial.log();
    }
}

TEST(ActionTrial, RandomActionsKeepTheDocumentEqualToTheModel) {
    const bool allKinds = std::getenv("QUORVEX_TRIAL_KINDS") && std::string(std::getenv("QUORVEX_TRIAL_KINDS")) == "all";
    const int actions = environmentNumber("QUORVEX_TRIAL_ACTIONS", 40);
    if (const char* seed = std::getenv("QUORVEX_TRIAL_SEED"); seed && *seed)
        return runTrials(std::strtoull(seed, nullptr, 10), 1, actions, allKinds);
    const char* first = std::getenv("QUORVEX_TRIAL_FIRST_SEED");
    runTrials(first && *first ? std::strtoull(first, nullptr, 10) : 20261215, environmentNumber("QUORVEX_TRIAL_RUNS", 6),
              actions, allKinds);
}

} // namespace
