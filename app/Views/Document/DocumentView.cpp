/*
 * Puts together the widget that shows one document and carries events between its parts. The
 * constructor links the viewport's model, its editor, the find controller and the format bar to
 * methods here through callbacks. load() builds an EditedDocument around the shared editModel_,
 * attaches a journal and passes it to the viewport; setFileFormat() then settles encoding and
 * editability. Edits return through documentWasEdited(), which refreshes the scroller, status bar
 * and search. Journals set aside collect in keptJournals_, which openJournal() consults so that
 * their folders are not written again.
 */
#include "Views/Document/DocumentView.hpp"
#include "Views/Markdown/MarkdownMode.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>

#include <climits>
#include <cmath>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/JournalFile.hpp"
#include "Engine/JournalPendingRule.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/MainQueueFlushClock.hpp"
#include "Engine/StatisticsScan.hpp"
#include "Engine/UndoStack.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Search/EditModel.hpp"
#include "Search/SearchScan.hpp"
#include "Settings/AppSettings.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/GoToLineSheet.hpp"
#include "Views/Document/InfoPane.hpp"
#include "Views/Document/ScrollerPosition.hpp"
#include "Views/Document/StatusBar.hpp"
#include "Views/Document/StatusBarText.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

namespace {

// The scroller's integer range stands for the fraction 0 ... 1 of the maximum row.
constexpr int scrollerResolution = 1'000'000;

// Order of the places in the column, from the top.
enum ColumnOrder { formatBarOrder, findBarOrder, textOrder, bottomPanelOrder, statusBarOrder };

} // namespace

// Members are initialised in the order the header declares them, so markdown_ is built before
// editModel_, formatBar_ and find_ exist. The MarkdownMode constructor gets a reference to this
// view but must not reach for those members yet.
DocumentView::DocumentView(QWidget* parent)
    : QWidget(parent),
      viewport_(new ViewportView),
      scroller_(new QScrollBar(Qt::Vertical)),
      textArea_(new QStackedWidget),
      statusBar_(new StatusBar),
      markdown_(new MarkdownMode(*this)),
      editModel_(std::make_shared<EditModel>()) {
    auto* text = new QWidget;
    auto* textLayout = new QGridLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);
    textLayout->addWidget(viewport_, 0, 0);
    textLayout->addWidget(scroller_, 0, 1);
    // Sideways, only while some drawn row is wider than the text area.
    sidewaysScroller_ = new QScrollBar(Qt::Horizontal);
    sidewaysScroller_->hide();
    textLayout->addWidget(sidewaysScroller_, 1, 0);
    // Only the viewport's cell stretches, so the two scrollers keep their own thickness and the
    // text takes the remaining room.
    textLayout->setRowStretch(0, 1);
    textLayout->setColumnStretch(0, 1);
    // Added first, which makes it page 0 of the stack and the page shown at the start.
    textArea_->addWidget(text);

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    column_ = new QVBoxLayout;
    column_->setSpacing(0);
    row_->addLayout(column_, 1);
    column_->addWidget(textArea_, 1);
    column_->addWidget(statusBar_);
    // placeInColumn() sorts by this property. A widget without it would read as 0, the place of
    // the format bar, and the find bar would then be inserted below the text instead of above it.
    for (QWidget* child : {static_cast<QWidget*>(textArea_), static_cast<QWidget*>(statusBar_)})
        child->setProperty("documentViewOrder", child == textArea_ ? int(textOrder) : int(statusBarOrder));

    // An empty range until there are rows to scroll; syncScroller() sets the real one.
    scroller_->setRange(0, 0);
    scroller_->setSingleStep(1);
    // actionTriggered comes from what the user does, not from setValue(), so the values
    // syncScroller() writes do not come back here as scroll requests.
    connect(scroller_, &QScrollBar::actionTriggered, this, &DocumentView::scrollerActionTriggered);
    // The viewport's rows per page follow its size.
    viewport_->installEventFilter(this);
    setFocusProxy(viewport_);

    // Turns null when the view is destroyed, so a callback that is called later does nothing
    // instead of using a dead view.
    QPointer<DocumentView> self(this);
    ViewportModel& model = viewport_->model();
    model.onScrollChange = [self] {
        if (self) self->syncScroller();
    };
    // Told while a frame is drawn: the bar is set once the frame is done.
    model.onHorizontalChange = [self] {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->syncSidewaysScroller(); }, Qt::QueuedConnection);
    };
    connect(sidewaysScroller_, &QScrollBar::valueChanged, this, [this](int value) {
        // syncSidewaysScroller() raises the flag while it writes the bar. Without this test its
        // rounded value would go back to the model: an offset of 10.4 would become 10.
        if (!isSyncingScroller_) viewport_->model().setHorizontalOffset(value);
    });
    model.onSelectionChange = [self] {
        if (self) self->updateStatusBar();
    };
    model.onEdit = [self] {
        if (self) self->documentWasEdited();
    };
    viewport_->editor().onUnrepresentableText = [self](const std::u16string& text) {
        if (self) self->explainUnrepresentableText(text);
    };
    viewport_->editor().onStreamedInsertionDropped = [self] {
        // Told on the next turn: a view being closed says nothing.
        QTimer::singleShot(0, self, [self] {
            if (self && self->isVisible())
                Alert::sheet(QStringLiteral("The text could not be pasted"),
                             QStringLiteral("The document changed while the text was being pasted. Nothing was pasted."),
                             {QStringLiteral("OK")}, self->window())
                    ->open();
        });
    };
    model.onCSVColumnResize = [self] {
        if (self) self->rememberViewState();
    };
    model.onCSVSortRequest = [self](int column, std::optional<bool> descending) {
        if (self) self->sortCSV(column, descending);
    };
    viewport_->editor().onCSVColumnChange = [self](const CSVColumnChange& change) {
        if (self) self->changeCSVColumns(change);
    };
    viewport_->editor().onCSVColumnChangeReplay = [self](bool isUndo) {
        if (!self) return;
        // Undoing a column change takes one off and redoing it adds one. After a reload that
        // inherits the history, the count starts again at 0, so an undo makes it −1. That is not 0
        // either, so rememberViewState() still leaves the widths of the saved file alone.
        self->unsavedColumnChanges += isUndo ? -1 : 1;
        self->rememberViewState();
    };
    statusBar_->languageMenuItems = [self] { return self ? self->languageMenuItems(self->statusBar_->languageMenu()) : QList<QAction*>(); };

    auto* findBar = new FindBar;
    auto* resultsPanel = new SearchResultsPanel;
    find_ = new FindController(*viewport_, *findBar, *resultsPanel, this);
    setFindBar(findBar);
    setBottomPanel(resultsPanel);
    find_->onLayoutChange = [findBar, resultsPanel] {
        // Both get a fixed height, so the column layout gives what is left to the text, the only
        // item in it with a stretch.
        findBar->setFixedHeight(findBar->preferredHeight());
        resultsPanel->setFixedHeight(SearchResultsPanel::panelHeight);
    };
    find_->onDocumentChangedProgrammatically = [self] {
        if (self) self->documentWasEdited();
    };
    find_->onShowPatternLibrary = [self] {
        if (self && self->onShowPatternLibrary) self->onShowPatternLibrary();
    };
    find_->onOfferStreamedRegexReplace = [self](const RegexReplacementRule& rule, int64_t count, bool truncated) {
        if (self && self->onOfferStreamedRegexReplace) self->onOfferStreamedRegexReplace(rule, count, truncated);
    };
    find_->onEditedMarkChange = [self](bool edited) {
        if (!self) return;
        // window() returns the view itself when it has no parent window, and a view that is not
        // visible may share the window with the one that is. In both cases the window's mark is
        // left alone.
        if (QWidget* host = self->window(); host != self && self->isVisible()) host->setWindowModified(edited);
        // A pending Replace All edits nothing in the document, yet the sidebar's mark must follow it.
        if (self->onEdit) self->onEdit();
        // A pending replacement stops following as an edit does.
        self->endFollowingUnlessPossible();
        self->forgetRuleThatFoundNothing();
    };
    // The journal keeps the pending rule beside the edits, so that a crash does not lose it.
    editModel_->onRuleChange = [self](const std::optional<ReplacementRule>& rule) {
        if (!self) return;
        EditedDocument* edited = self->document();
        EditJournal* journal = edited ? edited->journal() : nullptr;
        if (!rule) {
            // With no rule there is nothing to record, so this must not stay false from an earlier
            // rule whose record failed.
            self->ruleRecorded_ = true;
            if (journal) JournalPendingRule::remove(journal->directory());
            return;
        }
        // Without a journal this becomes false, and journalHoldsEveryEdit() then answers false
        // while the rule is pending. A journal implies a document, so edited is not null when
        // record() is reached.
        self->ruleRecorded_ = journal && JournalPendingRule::record(journal->directory(), *rule, edited->file());
    };

    buildFormatBar();
    buildInfoPane();
    updateStatusBar();
    syncScroller();
}

void DocumentView::showFindBar(bool replace) {
    leaveMarkdownPreview();
    find_->showFindBar(replace);
}

void DocumentView::leaveMarkdownPreview() {
    if (!markdown_ || !markdown_->isShown()) return;
    // The mode is recorded as text before the callback and before the page goes, so whatever the
    // callback asks of this view already gets the new mode.
    if (viewMode_ == "markdown") setViewMode("text", dialect_);
    if (onLeaveMarkdownMode) onLeaveMarkdownMode();
    // The format bar may have left the page itself; a second hide would drop the first one's place.
    if (markdown_->isShown()) markdown_->hide(true);
}
void DocumentView::hideFindBar() { find_->hideFindBar(); }
// Searches act on the text: the page gives way first.
void DocumentView::findNext() {
    leaveMarkdownPreview();
    find_->findNext();
}
void DocumentView::findPrevious() {
    leaveMarkdownPreview();
    find_->findPrevious();
}
void DocumentView::toggleSearchResults() {
    leaveMarkdownPreview();
    find_->toggleSearchResults();
}
void DocumentView::setPattern(const SavedPattern& pattern) { find_->usePattern(pattern); }

// Background work is stopped while the members it may use still exist. The viewport is a child
// widget, deleted later by the base class destructor, so it can still be reached here.
DocumentView::~DocumentView() {
    viewport_->model().jobs().stopAll();
    stopStatisticsScan();
}

EditedDocument* DocumentView::document() const { return viewport_->model().document(); }

// Puts widget into the column by its order number and deletes the one that held the slot; a null
// widget just empties the slot. With text (2) and status bar (4) in place, the find bar (1) goes
// to position 0, the bottom panel (3) to position 2 before the status bar, and a format bar (0)
// added after them still lands at the top. The order in which the parts are built therefore does
// not matter.
void DocumentView::placeInColumn(QWidget*& slot, QWidget* widget, int order) {
    if (slot == widget) return;
    // Deleting a widget also takes its item out of the layout, so the positions counted below no
    // longer include it.
    delete slot;
    slot = widget;
    if (!widget) return;
    widget->setProperty("documentViewOrder", order);
    int position = 0;
    while (position < column_->count()) {
        QWidget* present = column_->itemAt(position)->widget();
        // Stops at the first widget with a greater order. If there is none, position ends at
        // count() and the widget is appended.
        if (present && present->property("documentViewOrder").toInt() > order) break;
        ++position;
    }
    column_->insertWidget(position, widget);
}

void DocumentView::buildFormatBar() {
    // formatBar_ is a FormatBar* and cannot bind to the QWidget*& parameter, so an empty local
    // slot is passed and nothing is deleted.
    QWidget* slot = nullptr;
    formatBar_ = new FormatBar;
    placeInColumn(slot, formatBar_, formatBarOrder);
    QPointer<DocumentView> self(this);
    formatBar_->onModeSelect = [self](FormatBar::Mode mode) {
        if (self) self->formatBarDidSelect(int(mode));
    };
    formatBar_->onDialectChange = [self](const CSVDialect& dialect) {
        if (self) self->formatBarDidChange(dialect);
    };
    onLeaveMarkdownMode = [self] {
        if (self) self->formatBar_->setMode(FormatBar::Mode::text);
    };
    onRestoreViewMode = [self](const std::string& mode, std::optional<CSVDialect> dialect) {
        if (self) self->restoreViewMode(mode, dialect);
    };
}

// The mode arrives as an int because the header only forward-declares FormatBar and cannot name
// its nested enum. Table and page are switched before setViewMode(), which stores the column
// widths the model holds at that moment.
void DocumentView::formatBarDidSelect(int chosen) {
    const auto mode = FormatBar::Mode(chosen);
    applyCSVRendering(mode == FormatBar::Mode::csv, formatBar_->dialect());
    markdown_->apply(mode == FormatBar::Mode::markdown);
    setViewMode(FormatBar::name(mode), formatBar_->dialect());
}

void DocumentView::formatBarDidChange(const CSVDialect& dialect) {
    const ViewportModel& model = viewport_->model();
    // Widths and dialect are read before applyCSVRendering() sets the table up anew with the new
    // dialect; afterwards the old ones could not be compared or put back.
    const std::map<int, int> chosen = model.csvChosenColumnWidths();
    const std::optional<CSVDialect> before = model.table().dialect();
    applyCSVRendering(formatBar_->mode() == FormatBar::Mode::csv, dialect);
    // Widths belong to the columns one delimiter makes; another delimiter makes other columns.
    if (before && before->delimiter == dialect.delimiter) viewport_->model().applyCSVChosenColumnWidths(chosen);
    else columnWidthsOnDisk_.clear();
    // The mode stays as it was and only the dialect is new. This also stores the widths, so it has
    // to come after they were put back or cleared.
    setViewMode(viewMode_, dialect);
}

// Turns a remembered mode into one that can be shown now: an unknown name, a table without a known
// dialect or an unavailable Markdown page becomes text. The fields are set directly, without
// setViewMode(), so nothing is stored here; restoreViewState() does that after this returns.
void DocumentView::restoreViewMode(const std::string& name, std::optional<CSVDialect> dialect) {
    // Has to precede the isDialectKnown() test below, or a remembered table could fall back to
    // text although its dialect came with it.
    if (dialect) formatBar_->setDetectedDialect(dialect);
    FormatBar::Mode mode = FormatBar::mode(name).value_or(FormatBar::Mode::text);
    if (mode == FormatBar::Mode::csv && !formatBar_->isDialectKnown()) mode = FormatBar::Mode::text;
    if (mode == FormatBar::Mode::markdown && formatBar_->markdownUnavailableReason()) mode = FormatBar::Mode::text;
    formatBar_->setMode(mode);
    applyCSVRendering(mode == FormatBar::Mode::csv, formatBar_->dialect());
    markdown_->apply(mode == FormatBar::Mode::markdown);
    viewMode_ = FormatBar::name(mode);
    dialect_ = formatBar_->dialect();
}

void DocumentView::updateMarkdownAvailability() {
    // The language can be chosen before a file is loaded; there is nothing to judge then.
    if (!mappedFile_) return;
    formatBar_->setMarkdownAvailability(MarkdownMode::unavailableReason(*mappedFile_, chosenLanguage_));
    // A language that is not Markdown any more takes the page away.
    if (formatBar_->mode() != FormatBar::Mode::markdown && markdown_->isShown()) {
        markdown_->hide(true);
        if (viewMode_ == "markdown") setViewMode("text", dialect_);
    }
}

void DocumentView::setFindBar(QWidget* bar) { placeInColumn(findBar_, bar, findBarOrder); }
void DocumentView::setBottomPanel(QWidget* panel) { placeInColumn(bottomPanel_, panel, bottomPanelOrder); }

// The pane goes into the outer row, beside the column and not in it, so it spans the full height.
// It gets no stretch, which leaves the spare width to the column.
void DocumentView::setSidePane(QWidget* pane) {
    if (sidePane_ == pane) return;
    delete sidePane_;
    sidePane_ = pane;
    if (pane) row_->addWidget(pane);
}

// The order matters. What depends on the old document (history, language, widths) is collected
// first, then the rule and the search are cleared, then the new document is built and shown. The
// view mode comes last, since it needs mappedFile_, the model's encoding and the Markdown
// availability to be those of the new file.
void DocumentView::load(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, bool inheritingHistory,
                        bool keepingViewMode) {
    // What ran on the document shown before applies nothing to this one.
    viewport_->model().jobs().stopAll();
    markdown_->hide(false);
    // Holds on to the old document until the new one has been built from its history, even though
    // the viewport lets go of it in between.
    std::shared_ptr<EditedDocument> previous = inheritingHistory ? viewport_->model().sharedDocument() : nullptr;
    std::optional<Language> keptLanguage = keepingViewMode ? chosenLanguage_ : std::nullopt;
    const std::map<int, int> keptColumnWidths = viewport_->model().csvChosenColumnWidths();

    // editModel_ is shared with the next document, so a rule left in it would be pending over the
    // new file too.
    dropRuleWithDocument();
    find_->resetSearch();
    if (QWidget* host = window(); host != this && isVisible()) host->setWindowModified(false);

    std::shared_ptr<EditedDocument> document;
    if (previous) {
        document = std::make_shared<EditedDocument>(file, editModel_, index, *previous);
    } else {
        auto addBuffer = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, AddBuffer::defaultSpillDirectory());
        document = std::make_shared<EditedDocument>(file, editModel_, index, std::move(addBuffer),
                                                    std::make_shared<UndoStack>());
    }
    // Uses file before it is moved into mappedFile_ below, and gives the document its journal
    // before the viewport shows it.
    document->attachJournal(openJournal(*file));
    viewport_->load(document);
    mappedFile_ = std::move(file);

    detectedLanguage_ = LanguageRegistry::language(*mappedFile_);
    chosenLanguage_ = keptLanguage;
    viewport_->model().setLanguage(effectiveLanguage());
    // Takes the old table away. If the table mode is kept or remembered, applyCSVRendering()
    // builds it again further down.
    viewport_->model().setCSVRendering(std::nullopt, std::nullopt);
    // Must be 0 before rememberViewState() runs below: only then does it take the model's widths
    // as those of the file on disk.
    unsavedColumnChanges = 0;
    // A reload that keeps table mode keeps its dialect; any other load finds the new text's own.
    if (!keepingViewMode || formatBar_->mode() != FormatBar::Mode::csv) {
        const std::optional<TextEncoding> encoding = FileFormat::detect(*mappedFile_).textEncoding;
        formatBar_->setDetectedDialect(encoding ? CSVDialect::detect(*mappedFile_, *encoding) : std::nullopt);
        if (!keepingViewMode) {
            formatBar_->setMode(FormatBar::Mode::text);
            viewMode_ = "text";
            // The remembered table is measured below, before the opener says how to read the file:
            // it is read in the detected encoding until then.
            viewport_->model().setTextEncoding(encoding.value_or(TextEncoding::utf8));
        }
    }
    updateMarkdownAvailability();
    if (!keepingViewMode) {
        // Runs after updateMarkdownAvailability(), because restoreViewMode() asks the format bar
        // whether the Markdown page is available for this file.
        restoreViewState(*mappedFile_);
    } else if (formatBar_->mode() == FormatBar::Mode::csv) {
        // A reload keeps the mode: the table comes back over the new text with the widths chosen.
        applyCSVRendering(true, formatBar_->dialect());
        viewport_->model().applyCSVChosenColumnWidths(keptColumnWidths);
        rememberViewState();
    } else if (formatBar_->mode() == FormatBar::Mode::markdown) {
        markdown_->apply(true);
    }

    syncScroller();
    updateStatusBar();
    infoPaneDocumentWasLoaded();
}

// The rule is dropped without touching its record in the journal, so the flush at the end leaves a
// pending Replace All there for a later recovery.
void DocumentView::close() {
    viewport_->model().jobs().stopAll();
    stopStatisticsScan();
    find_->resetSearch();
    dropRuleWithDocument();
    if (EditedDocument* shown = document(); shown && shown->journal()) shown->journal()->flush();
}

void DocumentView::apply(const AppSettings& settings) {
    std::optional<QString> family;
    if (settings.fontFamily()) family = QString::fromStdString(*settings.fontFamily());
    viewport_->setEditorFont(family, settings.fontSize());
    viewport_->setShowsInvisibles(settings.showsInvisibles());
    markdown_->setEditorFontSize(settings.fontSize());
    markdown_->setLoadsRemoteImages(settings.loadsRemoteImages());
}

// An encoding that is not known, or no format at all, is shown as UTF-8 but makes the document
// read-only.
void DocumentView::setFileFormat(const std::optional<FileFormat>& format) {
    fileFormat_ = format;
    std::optional<TextEncoding> encoding = format ? format->textEncoding : std::nullopt;
    TextEncoding shown = encoding.value_or(TextEncoding::utf8);
    if (viewport_->model().textEncoding() != shown) {
        viewport_->model().setTextEncoding(shown);
        // Widths measured in the other encoding would not fit the cells as now decoded.
        remeasureTable();
        viewport_->update();
    }
    if (EditedDocument* edited = document()) {
        edited->setEditable(encoding.has_value());
        edited->setEncoding(shown);
        // Only a line ending named exactly "CRLF" gives 0D 0A. Every other value, and no format,
        // gives a single 0A.
        edited->setNewlineBytes(format && format->lineEnding == "CRLF" ? Bytes{0x0D, 0x0A} : Bytes{0x0A});
    }
    updateStatusBar();
}

bool DocumentView::hasUnsavedEdits() const {
    if (editModel_->isDirty()) return true;
    EditedDocument* edited = document();
    return edited && edited->pieceTable().hasEdits();
}

bool DocumentView::isKept(const std::filesystem::path& folder) const {
    return std::any_of(keptJournals_.begin(), keptJournals_.end(), [&](const auto& journal) { return journal->directory() == folder; });
}

// Returns the journal when this run may write to it. Otherwise the object goes into keptJournals_
// and the result is null, and from then on isKept() is true for its folder.
std::shared_ptr<EditJournal> DocumentView::journalUnlessSetAside(const std::filesystem::path& folder) {
    auto journal = std::make_shared<EditJournal>(folder, MainQueueFlushClock::shared());
    // Another running Quorvex writes there, or the folder is not this user's: it is left alone
    // (and held aside, so that this run neither judges nor sweeps it either).
    if (!journal->isHeldElsewhere() && !journal->isForeign()) return journal;
    keptJournals_.push_back(std::move(journal));
    return nullptr;
}

// Returns null only without a journal root; otherwise it tries folders until one can be used. If
// folder 0 is kept and folder 1 is held by another process, the first is skipped, the second is
// set aside on the spot, and folder 2 is opened and remembered for the next load of the same path.
std::shared_ptr<EditJournal> DocumentView::openJournal(const MappedFile& file) {
    if (journalRoot_.empty()) return nullptr;
    // After a save or a reload the edits go on into the journal they went to.
    if (journalPath_ == file.path() && !journalFolder_.empty() && !isKept(journalFolder_)) {
        // If the folder turns out to be held or foreign, it has just been set aside, so the search
        // below skips it.
        if (auto journal = journalUnlessSetAside(journalFolder_)) return journal;
    }
    const std::filesystem::path primary = EditJournal::directory(file.path(), journalRoot_);
    for (int number = 0;; ++number) {
        const std::filesystem::path folder = EditJournal::numberedDirectory(primary, number);
        // A journal set aside keeps its files: it is neither reopened nor written over.
        if (isKept(folder)) continue;
        if (auto journal = journalUnlessSetAside(folder)) {
            journalPath_ = file.path();
            journalFolder_ = folder;
            return journal;
        }
    }
}

std::vector<std::shared_ptr<EditJournal>> DocumentView::otherJournalsOfFile() {
    std::vector<std::shared_ptr<EditJournal>> others;
    EditedDocument* edited = document();
    if (!edited || journalRoot_.empty()) return others;
    const std::filesystem::path primary = EditJournal::directory(edited->file().path(), journalRoot_);
    for (const std::filesystem::path& folder : EditJournal::numberedDirectories(primary)) {
        // Skips the journal in use and the kept ones, so that no second EditJournal is opened on a
        // folder this view already has.
        if ((edited->journal() && edited->journal()->directory() == folder) || isKept(folder)) continue;
        if (auto journal = journalUnlessSetAside(folder)) others.push_back(std::move(journal));
    }
    return others;
}

void DocumentView::useJournal(std::shared_ptr<EditJournal> journal) {
    EditedDocument* edited = document();
    if (!edited) return;
    // A null journal just detaches the present one. Path and folder stay remembered, so the next
    // openJournal() for this path tries that folder first.
    if (journal) {
        journalPath_ = edited->file().path();
        journalFolder_ = journal->directory();
    }
    edited->attachJournal(std::move(journal));
}

std::shared_ptr<EditJournal> DocumentView::useJournalOfItsOwn() {
    EditedDocument* edited = document();
    if (!edited) return nullptr;
    // With no remembered folder, openJournal() skips its shortcut and searches from number 0.
    // Without a journal root it returns null, and the document is then left with no journal.
    journalFolder_.clear();
    std::shared_ptr<EditJournal> journal = openJournal(edited->file());
    useJournal(journal);
    return journal;
}

bool DocumentView::journalProtectsEdits() {
    EditedDocument* edited = document();
    return edited && edited->journal() && edited->resumeJournal();
}

// Empty when nothing is wrong, but also when there is no document or no journal;
// journalProtectsEdits() tells these apart.
std::string DocumentView::journalProblem() const {
    EditedDocument* edited = document();
    const std::optional<std::string> problem = edited && edited->journal() ? edited->journal()->writeProblem() : std::nullopt;
    return problem.value_or("");
}

EditJournal::RecoveryState DocumentView::journalRecoveryState() const {
    using State = EditJournal::RecoveryState;
    EditedDocument* edited = document();
    if (!edited || !edited->journal()) return State::nothingToRecover;
    const State edits = edited->journal()->recoveryState(edited->file());
    // Edits take precedence: the recorded rule is looked at only when the journal has no edits to
    // offer, and its reading is then translated into the same set of states.
    if (edits != State::nothingToRecover) return edits;
    switch (JournalPendingRule::read(edited->journal()->directory(), edited->file()).state) {
    case JournalPendingRule::Reading::State::none: return State::nothingToRecover;
    case JournalPendingRule::Reading::State::unchanged: return State::recoverable;
    case JournalPendingRule::Reading::State::touched: return State::recoverableOntoModifiedFile;
    case JournalPendingRule::Reading::State::changed: return State::unrecoverable;
    case JournalPendingRule::Reading::State::unreadable: return State::unreadable;
    }
    return State::nothingToRecover;
}

std::string DocumentView::journalRecoveryProblem() const {
    EditedDocument* edited = document();
    if (!edited || !edited->journal()) return {};
    if (!edited->journal()->recoveryProblem().empty()) return edited->journal()->recoveryProblem();
    return JournalPendingRule::read(edited->journal()->directory(), edited->file()).problem;
}

// Clears the shared rule with its observer taken off. The observer would otherwise see the empty
// rule and delete the record from the journal folder.
void DocumentView::dropRuleWithDocument() {
    // The journal's record of the rule stays for its next baseline, or a later recovery, to settle.
    auto observer = std::exchange(editModel_->onRuleChange, nullptr);
    editModel_->clear();
    editModel_->onRuleChange = std::move(observer);
}

JournalReplay DocumentView::recoverJournal() {
    JournalReplay replay;
    replay.outcome = JournalReplay::Outcome::refused;
    EditedDocument* edited = document();
    if (!edited || !edited->journal()) return replay;
    // An owning copy, since the journal is still needed after recover() has worked on the
    // document.
    const std::shared_ptr<EditJournal> journal = edited->sharedJournal();
    replay = edited->recover(journal);
    // Finding no edits is not a failure here, because a pending rule may still be recorded. Any
    // other outcome that cannot be applied ends the recovery, and the rule is not restored.
    if (replay.outcome != JournalReplay::Outcome::nothingToRecover && !replay.isApplicable()) return replay;
    const JournalPendingRule::Reading pending = JournalPendingRule::read(journal->directory(), edited->file());
    // A rule is set only over a document without edits, as the find bar sets one; recovered edits
    // are kept as they are.
    if (pending.rule && !edited->pieceTable().hasEdits()) {
        find_->restoreRule(*pending.rule);
        // The outcome may still say there was nothing to recover, if the journal held a rule and
        // no edits. Restoring the rule makes it whole.
        replay.outcome = JournalReplay::Outcome::whole;
    }
    return replay;
}

void DocumentView::keepPendingJournal() {
    EditedDocument* edited = document();
    if (!edited) return;
    keepJournal(edited->sharedJournal());
    // Detached once it is kept, so later edits no longer go there. Until useJournal() or
    // useJournalOfItsOwn() is called, the document has no journal.
    edited->attachJournal(nullptr);
}

void DocumentView::keepJournal(std::shared_ptr<EditJournal> journal) {
    if (!journal) return;
    // Forgets the folder if it was the one this view wrote to, so that openJournal() looks for
    // another.
    if (journal->directory() == journalFolder_) journalFolder_.clear();
    keptJournals_.push_back(std::move(journal));
}

bool DocumentView::hasUnfinishedReplaceAllScan() const {
    return editModel_->rule() && editModel_->matches() && !editModel_->matches()->isComplete();
}

bool DocumentView::isOpenElsewhere() const {
    return std::any_of(keptJournals_.begin(), keptJournals_.end(), [](const auto& journal) { return journal->isHeldElsewhere(); });
}

std::vector<std::string> DocumentView::foreignJournalProblems() const {
    std::vector<std::string> problems;
    for (const auto& journal : keptJournals_)
        if (journal->isForeign()) problems.push_back(journal->writeProblem().value_or(""));
    return problems;
}

bool DocumentView::journalHoldsEveryEdit() const {
    if (editModel_->rule() && !ruleRecorded_) return false;
    EditedDocument* edited = document();
    return edited && edited->journal() && edited->journal()->isReplayable();
}

// Acts only when the scan has finished with no match; a running scan may still find one. The rule
// itself stays in editModel_, only its record goes. ruleRecorded_ becomes true because there is
// nothing left that a crash could lose.
void DocumentView::forgetRuleThatFoundNothing() {
    const std::shared_ptr<SearchScan>& scan = editModel_->matches();
    if (!editModel_->rule() || !scan || !scan->isComplete() || scan->matchCount() > 0) return;
    EditedDocument* edited = document();
    if (EditJournal* journal = edited ? edited->journal() : nullptr) JournalPendingRule::remove(journal->directory());
    ruleRecorded_ = true;
}

void DocumentView::documentWasEdited() {
    if (QWidget* host = window(); host != this && isVisible()) host->setWindowModified(hasUnsavedEdits());
    syncScroller();
    updateStatusBar();
    infoPaneDocumentWasEdited();
    find_->documentWasEdited();
    endFollowingUnlessPossible();
    // Told last, when the view's own parts already show the edit and follow mode has been settled.
    if (onEdit) onEdit();
}

void DocumentView::setFollowing(bool following) {
    isFollowing_ = following;
    viewport_->model().keepsEndInView = following;
    updateStatusBar();
}

void DocumentView::endFollowingUnlessPossible() {
    if (!isFollowing_ || canFollow()) return;
    // Ended before the callback, so that a handler asking isFollowing() gets false.
    setFollowing(false);
    if (onFollowingEnded) onFollowingEnded();
}

void DocumentView::setChosenLanguage(std::optional<Language> language) {
    chosenLanguage_ = std::move(language);
    viewport_->model().setLanguage(effectiveLanguage());
    viewport_->update();
    updateStatusBar();
    // May change viewMode_ when the new language takes the Markdown page away, so the state is
    // stored after it.
    updateMarkdownAvailability();
    rememberViewState();
}

// Records the mode and dialect but does not switch what is shown; the callers do that themselves.
void DocumentView::setViewMode(const std::string& mode, const CSVDialect& dialect) {
    viewMode_ = mode;
    dialect_ = dialect;
    rememberViewState();
}

void DocumentView::rememberViewState() {
    // Widths are keyed by column number, and an unsaved insertion or removal shifts the numbers.
    // After one insertion the count is 1, so the widths taken earlier, which fit the file on disk,
    // are stored until the count is 0 again.
    if (unsavedColumnChanges == 0) columnWidthsOnDisk_ = viewport_->model().csvChosenColumnWidths();
    if (!mappedFile_ || !viewStateStore_) return;
    DocumentViewState state;
    state.mode = viewMode_;
    state.setDialect(dialect_);
    state.columnWidths = columnWidthsOnDisk_;
    if (chosenLanguage_) state.language = chosenLanguage_->identifier;
    viewStateStore_->store(state, mappedFile_->path());
}

void DocumentView::restoreViewState(const MappedFile& file) {
    if (!viewStateStore_) return;
    // Read before anything is changed, because setChosenLanguage() below already stores the view's
    // present state under the same path.
    auto state = viewStateStore_->state(file.path());
    if (!state) return;
    if (auto language = state->chosenLanguage()) setChosenLanguage(*language);
    std::optional<CSVDialect> dialect = state->mode == "csv" ? state->dialect() : std::nullopt;
    if (dialect) dialect_ = *dialect;
    // The mode to fall back on if no onRestoreViewMode is set; otherwise restoreViewMode()
    // overwrites it with the mode it could really show.
    viewMode_ = "text";
    if (onRestoreViewMode) onRestoreViewMode(state->mode, dialect);
    rememberViewState();
    // Applied after the mode, since the mode sets up the table whose columns these widths are for.
    // The state is then stored once more so that it includes them.
    viewport_->model().applyCSVChosenColumnWidths(state->columnWidths);
    rememberViewState();
}

void DocumentView::updateStatusBar() {
    const ViewportModel& model = viewport_->model();
    statusBar_->leftLabel()->setText(QString::fromStdString(StatusBarText::left(model.document(), model.selection())));
    statusBar_->rightLabel()->setText(
        QString::fromStdString(StatusBarText::right(fileFormat_, model.isCSVRenderingActive(), isFollowing_)));
    statusBar_->setLanguageTitle(QString::fromStdString(effectiveLanguage().displayName));
}

// Carries the model's position to the scroller, never the other way. The earlier value of the flag
// is put back at the end, so a nested call does not clear it for the caller.
void DocumentView::syncScroller() {
    const ViewportModel& model = viewport_->model();
    ScrollerPosition position =
        ScrollerPosition::of(model.totalRows(), model.rowsPerPage(), model.scrollRow(), model.maxScrollRow());
    bool wasSyncing = std::exchange(isSyncingScroller_, true);
    scroller_->setEnabled(position.enabled);
    if (!position.enabled) {
        scroller_->setRange(0, 0);
        scroller_->setPageStep(1);
    } else {
        // A knob of proportion p over a range of R values needs a page step of p / (1 − p) · R.
        double step = position.knobProportion / (1 - position.knobProportion) * scrollerResolution;
        scroller_->setRange(0, scrollerResolution);
        scroller_->setPageStep(int(std::clamp(step, 1.0, double(INT_MAX / 2))));
        scroller_->setValue(int(std::lround(position.value * scrollerResolution)));
    }
    isSyncingScroller_ = wasSyncing;
}

void DocumentView::syncSidewaysScroller() {
    const ViewportModel& model = viewport_->model();
    // Rounded up so that the last part of a pixel can be reached: a largest offset of 120.4 gives
    // a range up to 121. The limit keeps the conversion to int from overflowing.
    const int largest = int(std::ceil(std::min(model.maxHorizontalOffset(), double(INT_MAX / 2))));
    bool wasSyncing = std::exchange(isSyncingScroller_, true);
    sidewaysScroller_->setRange(0, largest);
    sidewaysScroller_->setPageStep(std::max(1, int(model.textAreaWidth())));
    sidewaysScroller_->setSingleStep(std::max(1, int(model.metrics().characterWidth * 3)));
    sidewaysScroller_->setValue(int(std::lround(model.horizontalOffset())));
    sidewaysScroller_->setVisible(largest > 0);
    isSyncingScroller_ = wasSyncing;
}

// Qt sends this after it has moved sliderPosition() but before it takes that as the value, so the
// position can still be replaced. Line and page steps go through the model's rows, because one
// unit of the range is only a millionth of the way and would rarely move a row.
void DocumentView::scrollerActionTriggered(int action) {
    if (isSyncingScroller_) return;
    using Hit = ScrollerPosition::Hit;
    std::optional<Hit> hit;
    switch (action) {
    case QAbstractSlider::SliderPageStepSub: hit = Hit::decrementPage; break;
    case QAbstractSlider::SliderPageStepAdd: hit = Hit::incrementPage; break;
    case QAbstractSlider::SliderSingleStepSub: hit = Hit::decrementLine; break;
    case QAbstractSlider::SliderSingleStepAdd: hit = Hit::incrementLine; break;
    case QAbstractSlider::SliderMove: hit = Hit::knob; break;
    // Other actions, such as jumping to the minimum, leave hit empty: the model is not scrolled,
    // and the scroller is put back to the model's position below.
    default: break;
    }
    ViewportModel& model = viewport_->model();
    if (hit) {
        double value = double(scroller_->sliderPosition()) / scrollerResolution;
        model.setScrollRow(ScrollerPosition::targetRow(*hit, value, model.scrollRow(), model.rowsPerPage(), model.maxScrollRow()));
    }
    // The slider takes the synchronised position as its new value.
    syncScroller();
    scroller_->setSliderPosition(scroller_->value());
}

// A filter sees the event before the viewport does, when its rows per page are still those of the
// old size. The queued call runs after the viewport has handled the resize. The event itself is
// passed on, not consumed.
bool DocumentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        QMetaObject::invokeMethod(this, &DocumentView::syncScroller, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvex
