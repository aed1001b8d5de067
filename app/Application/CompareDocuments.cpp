/*
 * Compares two open documents and shows the result as sections in a window. The command collects
 * the line lists and opens the sheet, whose answer comes back through a completion. The request is
 * checked for size and handed to a background job that loads, numbers and diffs the lines. The
 * outcome returns to the main queue, which ends the job before it shows a failure or the results.
 * The callbacks hold guarded pointers to the command, so one that comes after its destruction
 * leaves it alone. A section can be exported to a private folder and opened as a document.
 */
#include "Application/CompareDocuments.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <future>

#include "Application/AppDelegate.hpp"
#include "Application/ProcessLinesFailure.hpp"
#include "Editing/LineKeyPattern.hpp"
#include "Editing/LineSetComparison.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Platform/UUID.hpp"
#include "Views/Compare/CompareResultsWindow.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/ErrorText.hpp"

namespace fs = std::filesystem;

namespace quorvex {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A suggested name as one file name inside the export folder.
std::string exportFileName(std::string name) {
    // A slash would lead into another folder and a NUL byte would cut the path short, so "a/b.txt"
    // becomes "a-b.txt". An empty name, "." and ".." name no file and are replaced.
    for (char& c : name)
        if (c == '/' || c == '\0') c = '-';
    if (name.empty() || name == "." || name == "..") name = "Result.txt";
    return name;
}

// What the background job hands to the main queue. At most one member is set; both stay empty when
// the comparison was cancelled, and then nothing is shown.
struct ComparisonOutcome {
    std::optional<std::vector<CompareSection>> sections;
    std::optional<ProcessLinesFailure> failure;
};

// Runs on a background queue, so exceptions are turned into a failure value here for the main
// queue to present.
ComparisonOutcome compareLoading(const CompareRequest& request, const CancellationQuery& isCancelled) {
    ComparisonOutcome outcome;
    try {
        // The two lists load side by side: each is a copy of up to 256 MiB.
        auto loadingSecond = std::async(std::launch::async, [&] { return request.second.loadLines(); });
        // The first list loads on this thread meanwhile. If it throws, the future's destructor
        // waits for the other load, so the request that load refers to stays alive long enough.
        LoadedLines first = request.first.loadLines();
        // Rethrows here whatever the second load threw, which brings it to the catch clauses
        // below.
        LoadedLines second = loadingSecond.get();
        if (!first) {
            outcome.failure = ProcessLinesFailure::cannotReadOtherList(request.first.name);
            return outcome;
        }
        if (!second) {
            outcome.failure = ProcessLinesFailure::cannotReadOtherList(request.second.name);
            return outcome;
        }
        outcome.sections = CompareDocuments::compareSections(*first, *second, request, isCancelled,
                                                             {first.releasePages, second.releasePages});
        // What the results window reads later comes back page by page as it draws.
        for (const LoadedLines* loaded : {&first, &second})
            if (loaded->releasePages) loaded->releasePages((*loaded)->bytesSpanning(0, (*loaded)->size()));
    } catch (const LineProcessor::ProcessingError& error) {
        outcome.failure = ProcessLinesFailure::from(error);
    } catch (const std::exception& error) {
        outcome.failure = ProcessLinesFailure::other(ErrorText::forUser(error));
    }
    return outcome;
}

} // namespace

namespace CompareDocuments {

// Drops the last extension only: "archive.tar.gz" gives "archive.tar", while ".profile" counts as
// having none and stays whole.
std::string baseName(const std::string& name) {
    const fs::path path(name);
    return path.has_extension() ? path.stem().string() : name;
}

std::shared_ptr<const CompareRows> changeRows(const std::vector<LineDiff::Edit>& edits, const LineList& first,
                                              const LineList& second, const CompareRequest& request) {
    return diffRows(request.first.name, request.second.name, LineDiff::hunks(edits, first, second, diffContext));
}

// Numbers the lines as they are for the diff, and once more by their keys for the sets when the
// options call for it. An empty result from a step ends the comparison at once and is passed on as
// no sections.
std::optional<std::vector<CompareSection>> compareSections(const LineList& first, const LineList& second,
                                                           const CompareRequest& request,
                                                           const CancellationQuery& isCancelled,
                                                           const LineClasses::Paging& paging) {
    const LineKeyMaker maker(request.options); // an invalid pattern throws before any line is read
    // The diff compares the lines as they are (canonically): the matching options only shape the
    // set sections, which share the diff's numbering when no option changes the keys.
    const LineMatchOptions& options = request.options;
    // With every option off and no pattern, a line is its own key and one numbering serves both
    // uses. Ignoring case alone makes this false and costs a second numbering.
    const bool keysAreLines = !options.trimsWhitespace && !options.ignoresCase && !options.dropsFinalCarriageReturn &&
                              (!options.keyPattern || options.keyPattern->empty());
    auto lines = LineClasses::number(first, second, LineKeyMaker({}), isCancelled, paging);
    if (!lines) return std::nullopt;
    std::optional<LineClasses> keys;
    // The assignment runs only when the keys differ from the lines. Past this point empty keys
    // therefore mean that the plain numbering is to be used, not that the numbering was cancelled.
    if (!keysAreLines && !(keys = LineClasses::number(first, second, maker, isCancelled, paging))) return std::nullopt;
    auto sets = LineSetComparison::compareNumbered(first, second, keys ? *keys : *lines, isCancelled);
    if (!sets) return std::nullopt;
    // The sets are finished with the keys; releasing them now keeps their memory from adding to
    // the diff's.
    keys.reset();
    auto edits = LineDiff::diffNumbered(*lines, isCancelled);
    if (!edits) return std::nullopt;
    lines.reset();
    const std::string& firstName = request.first.name;
    const std::string& secondName = request.second.name;
    const std::string firstBase = baseName(firstName), secondBase = baseName(secondName);
    std::vector<CompareSection> sections;
    // Each section has a title, its rows and a suggested file name. For old.csv and new.csv the
    // first is titled "Only in old.csv" and saved as "Only in old.txt", and the last is saved as
    // "old to new.diff".
    sections.push_back({"Only in " + firstName, plainRows(sets->onlyInFirst), "Only in " + firstBase + ".txt"});
    sections.push_back({"Only in " + secondName, plainRows(sets->onlyInSecond), "Only in " + secondBase + ".txt"});
    sections.push_back({"In both", plainRows(sets->inBoth), "In both " + firstBase + " and " + secondBase + ".txt"});
    sections.push_back({"Changes", changeRows(*edits, first, second, request), firstBase + " to " + secondBase + ".diff"});
    return sections;
}

} // namespace CompareDocuments

// The dialog owns the controls as their parent. The pop-ups stay empty until load() fills them.
CompareDocumentsSheet::CompareDocumentsSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Compare Documents"));
    auto* title = new QLabel(QStringLiteral("Compare Documents"), this);
    QFont bold = title->font();
    bold.setBold(true);
    DisplayText::setFontSize(bold, 13);
    title->setFont(bold);
    firstPopUp_ = new QComboBox(this);
    secondPopUp_ = new QComboBox(this);
    patternField_ = new QLineEdit(this);
    trimCheckbox_ = new QCheckBox(QStringLiteral("Ignore surrounding whitespace"), this);
    ignoreCaseCheckbox_ = new QCheckBox(QStringLiteral("Ignore case"), this);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    compareButton_ = new QPushButton(QStringLiteral("Compare"), this);
    compareButton_->setDefault(true);
    // Push buttons in a dialog are auto-default, so a focused Cancel would take the Return key;
    // this leaves it to Compare.
    cancelButton_->setAutoDefault(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 14);
    column->addWidget(title);
    column->addWidget(ProcessLinesSheet::makeLabel(QStringLiteral("First"), this));
    column->addWidget(firstPopUp_);
    column->addWidget(ProcessLinesSheet::makeLabel(QStringLiteral("Second"), this));
    column->addWidget(secondPopUp_);
    column->addWidget(ProcessLinesSheet::makeLabel(QStringLiteral("Compare by (optional regular expression — its first group, if any)"), this));
    column->addWidget(patternField_);
    column->addWidget(trimCheckbox_);
    column->addWidget(ignoreCaseCheckbox_);
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(compareButton_);
    column->addLayout(buttons);
    // The sheet's size fits the controls in the system font; a larger interface font gets the room
    // its text needs, so no pop-up or label is squeezed below it.
    const QSize needed = column->totalSizeHint();
    setFixedSize(std::max(sheetWidth, needed.width()), std::max(sheetHeight, needed.height()));

    connect(cancelButton_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(compareButton_, &QPushButton::clicked, this, [this] { compareTapped(); });
}

// Each pop-up item carries its index into lists_ as data, which compareTapped() reads back, so
// lists_ and the items must be replaced together.
void CompareDocumentsSheet::load(std::vector<OtherLineList> lists, int activeIndex) {
    lists_ = std::move(lists);
    firstPopUp_->clear();
    secondPopUp_->clear();
    const int count = static_cast<int>(lists_.size());
    for (int i = 0; i < count; ++i) {
        firstPopUp_->addItem(text(lists_[static_cast<std::size_t>(i)].name), i);
        secondPopUp_->addItem(text(lists_[static_cast<std::size_t>(i)].name), i);
    }
    if (count == 0) return;
    // An index out of range falls back to 0. The second pop-up starts on the next list and wraps
    // round: with three lists and index 2 active, (2 + 1) % 3 selects list 0. A single list is
    // selected in both.
    const int first = activeIndex >= 0 && activeIndex < count ? activeIndex : 0;
    firstPopUp_->setCurrentIndex(first);
    secondPopUp_->setCurrentIndex(count >= 2 ? (first + 1) % count : first);
}

void CompareDocumentsSheet::present(std::vector<OtherLineList> lists, int activeIndex,
                                    std::function<void(std::optional<CompareRequest>)> completion) {
    // The completion is stored before the dialog opens, and open() returns without waiting: the
    // answer comes later, through finish().
    load(std::move(lists), activeIndex);
    completion_ = std::move(completion);
    // Without a parent there is no window to block, so the whole application is blocked instead.
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    open();
    patternField_->setFocus();
}

void CompareDocumentsSheet::compareTapped() {
    // An invalid value would convert to 0, the first list; -1 makes the range check below refuse
    // it.
    const int first = firstPopUp_->currentData().isValid() ? firstPopUp_->currentData().toInt() : -1;
    const int second = secondPopUp_->currentData().isValid() ? secondPopUp_->currentData().toInt() : -1;
    const int count = static_cast<int>(lists_.size());
    if (first < 0 || first >= count || second < 0 || second >= count) {
        SystemBeep::play();
        return;
    }
    CompareRequest request{lists_[static_cast<std::size_t>(first)], lists_[static_cast<std::size_t>(second)], {}};
    request.options.trimsWhitespace = trimCheckbox_->isChecked();
    request.options.ignoresCase = ignoreCaseCheckbox_->isChecked();
    // An empty field leaves the pattern unset, so that the lines are not matched by one.
    if (!patternField_->text().isEmpty()) request.options.keyPattern = patternField_->text().toStdString();
    finish(std::move(request));
}

// Escape and the dialog's close button arrive here and not at the Cancel button; going through
// finish() lets the completion hear of them as well.
void CompareDocumentsSheet::reject() { finish(std::nullopt); }

void CompareDocumentsSheet::finish(std::optional<CompareRequest> request) {
    // Taken out before the dialog closes, so that a second call of finish() finds nothing to run
    // and the completion is called at most once. A moved-from function has an unspecified state,
    // hence the explicit reset.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    QDialog::done(request ? Accepted : Rejected);
    if (completion) completion(std::move(request));
}

CompareDocumentsCommand::CompareDocumentsCommand(AppDelegate& delegate) : delegate_(delegate) {}

// The loop goes over a copy of the list, because closing a window runs its onClose, which erases
// entries from compareWindows_.
CompareDocumentsCommand::~CompareDocumentsCommand() {
    // Closing runs each window's clean-up (its export folders go with it).
    for (const QPointer<CompareResultsWindow>& window : std::vector(compareWindows_))
        if (window) {
            window->close();
            // Closing only schedules the deletion for the event loop; this carries it out while
            // the command still exists.
            delete window.data();
        }
    delete compareSheet_.data();
}

// Keeps the order of the delegate's documents and skips those without a view or a shared document.
// showCompareDocuments() counts places by the same conditions, so a change to one must be made in
// the other.
std::vector<OtherLineList> documentLineLists(const AppDelegate& delegate, const DocumentView* excluding) {
    std::vector<OtherLineList> lists;
    for (const std::shared_ptr<Document>& document : delegate.documents()) {
        if (!document->view || document->view == excluding) continue;
        std::shared_ptr<EditedDocument> edited = document->view->viewport()->model().sharedDocument();
        if (!edited) continue;
        lists.push_back(OtherLineList::document(document->displayName(), edited));
    }
    return lists;
}

void CompareDocumentsCommand::showCompareDocuments() {
    // Does nothing with fewer than two documents open, or while an earlier sheet is still up.
    if (delegate_.documents().size() < 2 || compareSheet_) return;
    std::vector<OtherLineList> lists = documentLineLists(delegate_);
    // The active document's place among the lists (documents without a view have none).
    int activeList = 0;
    // Only documents that made it into the lists advance the place. With A (no view), B and C open
    // and C active, B has place 0 and C place 1, not its index 2 among the documents. An active
    // document that was skipped leaves the choice at 0.
    if (Document* active = delegate_.activeDocument()) {
        int place = 0;
        for (const std::shared_ptr<Document>& document : delegate_.documents()) {
            if (!document->view || !document->view->viewport()->model().sharedDocument()) continue;
            if (document.get() == active) activeList = place;
            ++place;
        }
    }
    auto* sheet = new CompareDocumentsSheet(delegate_.window());
    compareSheet_ = sheet;
    QPointer<CompareDocumentsCommand> self(this);
    sheet->present(std::move(lists), activeList, [self, sheet](std::optional<CompareRequest> request) {
        // This runs inside the sheet's own finish(), so the sheet may only be deleted once control
        // is back in the event loop.
        sheet->deleteLater();
        if (!self) return;
        // The sheet still exists until its scheduled deletion, and a pointer left set would make
        // showCompareDocuments() refuse to open another.
        self->compareSheet_ = nullptr;
        if (request) self->runComparison(std::move(*request));
    });
}

void CompareDocumentsCommand::presentCompareRefusal(const OtherLineList& list) {
    const QString title = text(list.name) + QStringLiteral(" is too large to compare");
    auto alert = Alert::make(QMessageBox::Warning, title, title,
                             QStringLiteral("Comparing holds both documents in memory, so each is limited to ") +
                                 text(ByteCountFormatter::string(CompareDocuments::largestList)) +
                                 QStringLiteral(". This one is ") + text(ByteCountFormatter::string(list.byteCount)) +
                                 QStringLiteral("."),
                             QMessageBox::Ok, delegate_.window());
    alert->setWindowModality(Qt::WindowModal);
    alert->exec();
}

void CompareDocumentsCommand::runComparison(CompareRequest request) {
    // Checked before the job begins, so a refusal has no job to end. A list of exactly the limit
    // passes, and when both are over it only the first is reported.
    for (const OtherLineList* list : {&request.first, &request.second})
        if (list->byteCount > CompareDocuments::largestList) return presentCompareRefusal(*list);
    const QString title = QStringLiteral("Comparing ") + text(request.first.name) + QStringLiteral(" with ") +
                          text(request.second.name) + QStringLiteral("…");
    std::optional<LongJob> job = LongJobSlot::shared().begin(title, delegate_.window());
    if (!job) return;
    // A job may come without a sheet. The comparison reports no progress, so the sheet shows that
    // work goes on without saying how far it is.
    if (job->sheet) {
        job->sheet->setIndeterminate();
        job->sheet->setDetailText({});
    }
    QPointer<CompareDocumentsCommand> self(this);
    std::shared_ptr<CancelToken> token = job->cancelToken;
    // The job owns the request and shares the cancel token, so neither depends on the command's
    // lifetime. The guarded pointer is only carried through here and is first tested on the main
    // queue, where the command is used.
    Dispatch::asyncGlobal([self, request = std::move(request), token, running = *job]() mutable {
        // Held by a shared pointer so that the callback can carry the outcome without copying the
        // sections, and can still move them out although its own captures are constant.
        auto outcome = std::make_shared<ComparisonOutcome>(
            compareLoading(request, [token] { return token->isCancelled(); }));
        Dispatch::asyncMain([self, request = std::move(request), outcome, running] {
            // Comes before the test of self: a command destroyed in the meantime must not leave
            // the job unended.
            LongJobSlot::shared().end(running);
            if (!self) return;
            if (outcome->failure) return presentProcessLinesFailure(self->delegate_.window(), *outcome->failure);
            if (outcome->sections) self->showCompareResults(std::move(*outcome->sections), request);
        });
    });
}

CompareResultsWindow* CompareDocumentsCommand::showCompareResults(std::vector<CompareSection> sections,
                                                                  const CompareRequest& request) {
    auto* window = new CompareResultsWindow(text(request.first.name) + QStringLiteral(" compared with ") +
                                                text(request.second.name),
                                            std::move(sections));
    // The window deletes itself on closing, so the returned pointer holds only until then;
    // compareWindows_ keeps guarded pointers and does not own it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CompareDocumentsCommand> self(this);
    window->setOnOpenAsDocument([self](const CompareSection& section) {
        if (self) self->openText(section);
    });
    // Saving a section over an open document's file is checked as every other write is.
    window->mayWrite = [self](const std::string& path) { return !self || !self->delegate_.presentConflictBeforeWriting(path); };
    QPointer<CompareResultsWindow> guard(window);
    window->onClose = [self, guard] {
        // Removes this window's entry, along with those whose windows are already gone.
        if (self) std::erase_if(self->compareWindows_, [&](const auto& open) { return !open || open == guard; });
    };
    compareWindows_.emplace_back(window);
    // The results are centred over the main window when it is visible, else on the screen. With
    // the area's centre at (700, 450), a window of 800 by 600 is moved to (300, 150). Without a
    // screen the rectangle is invalid and the window stays where the platform puts it.
    const QRect area = delegate_.window() && delegate_.window()->isVisible()
                           ? delegate_.window()->frameGeometry()
                           : (window->screen() ? window->screen()->availableGeometry() : QRect());
    if (area.isValid()) window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Writes the section to a file in a new folder and opens that file. Returns the folder, or nothing
// once the failure has been shown.
std::optional<fs::path> CompareDocumentsCommand::openText(const CompareSection& section) {
    const std::string name = exportFileName(section.suggestedFileName);
    fs::path folder;
    std::string failure;
    try {
        // The random part of the folder's name keeps exports of equally named sections apart, so
        // the file itself can keep its suggested name.
        folder = Paths::createPrivateFolder(Paths::temporaryFolder(),
                                            std::string(CompareDocuments::exportFolderPrefix) + UUID::random().text());
        // The mode lets only the user read and write the file, as it holds text from the
        // documents.
        auto written = section.writeFile((folder / name).string(), 0600);
        if (!written) failure = written.error().description();
    } catch (const PrivateFolderError& error) {
        failure = error.what();
    }
    if (!failure.empty()) {
        // The folder is still empty as a path when creating it failed. Otherwise it may hold a
        // partly written file and is removed whole; an error in doing so is dropped, so that the
        // user reads about the write that failed.
        if (!folder.empty()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        presentSaveFailed(delegate_.window(),
                          QStringLiteral("Could not write ") + text(name) + QStringLiteral(": ") + text(failure));
        return std::nullopt;
    }
    delegate_.openDocuments({FileNames::pathText((folder / name).string())});
    return folder;
}

} // namespace quorvex
