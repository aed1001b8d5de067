/*
 * Runs the main window and the list of open documents behind it, from launch through opening,
 * switching and closing to quitting. Paths from the open panel, drops, other instances and the
 * restored session pass through openDocuments; openReadyDocuments then finds or makes a document
 * for each and selects the last one that worked. documents_ and activeIndex_ are the shared state:
 * the sidebar, title, stored session and quit check are derived from them, so code that changes
 * the list must also refresh the row count and the selection. Launching has an order: launch
 * builds the window, finishLaunching restores the session on a later turn of the main loop, and
 * the index builds wait for the first frame. Callbacks hold weak references, because documents can
 * close while background work is still under way.
 */
#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include "Application/AppearancePalette.hpp"
#include "Application/CommandLineToolAlerts.hpp"
#include "Application/SingleInstance.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileIdentity.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/SpillFile.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/HeldFolder.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Shell/ContentContainerView.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/Qt/DivertedKeys.hpp"
#include "Platform/Qt/WindowBackground.hpp"
#include "Settings/Qt/RememberedFrame.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr int windowWidth = 900;
constexpr int windowHeight = 640;
constexpr double defaultSidebarWidth = 220;
constexpr double defaultInfoPaneWidth = 240;
constexpr int minimumSidebarWidth = 190;
constexpr int minimumContentWidth = 360;
// The longest that index builds wait for a first paint; showWindow starts this timer, and
// whichever of paint or timer comes first releases them.
constexpr std::chrono::milliseconds heldBuildsLimit{500};

void showCannotOpen(const std::string& text, QWidget* parent) {
    CommandLineToolAlert alert;
    alert.style = CommandLineToolAlert::Style::warning;
    alert.title = "Cannot Open File";
    alert.text = text;
    CommandLineToolAlerts::present(alert, parent);
}

// An absent key gives an empty list. Elements that are not strings are dropped without a gap, so
// ["a", 5, "b"] becomes ["a", "b"].
std::vector<std::string> stringList(const UserDefaults& defaults, const char* key) {
    std::vector<std::string> strings;
    auto array = defaults.arrayValue(key);
    if (!array) return strings;
    for (const auto& element : *array)
        if (element.is_string()) strings.push_back(element.get<std::string>());
    return strings;
}

// The error_code overload keeps a folder that cannot be read from throwing; a failed look counts
// as an absent file.
bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

} // namespace

// Settings and view states read and write the same defaults object, which is held by reference and
// must outlive this delegate. No window exists until launch.
AppDelegate::AppDelegate(UserDefaults& defaults, fs::path journalRoot)
    : defaults_(defaults),
      settings_(defaults),
      untitledDocuments_(Paths::untitledFolder()),
      viewStates_(defaults),
      journalRoot_(std::move(journalRoot)) {}

// The settings callback goes first, so no change reaches the documents while they are being shut
// down. Views are closed and index scans stopped before the members they use are destroyed.
AppDelegate::~AppDelegate() {
    settings_.onChange = nullptr;
    for (auto& document : documents_) {
        if (document->view) document->view->close();
        if (document->index) document->index->stop();
    }
}

fs::path AppDelegate::defaultJournalRoot() { return EditJournal::root(); }

void AppDelegate::launch(Showing showing) {
    // The palette is set before any widget exists, so the window is built in its final colours.
    AppearancePalette::apply(settings_.appearance());
    QPointer<AppDelegate> self(this);
    settings_.onChange = [self] {
        if (self) self->applySettings();
    };
    buildWindow();
    WindowBackground::fillUntilPainted(*window_);
    WindowBackground::keepFrameWhenRemade(*window_);
    // Before any key is typed: keys read with a click that shows a sheet must not be lost.
    DivertedKeys::shared().install();
    // Documents opened before the window shows hold their builds too, until its first frame.
    holdingBuilds_ = true;
    // Showing::later leaves a complete but hidden window. Notices queue up meanwhile, and the
    // window comes out through finishLaunching, reopen or the first question that needs a parent
    // to sit on.
    if (showing == Showing::later) {
        windowHeld_ = true;
        return;
    }
    showWindow();
}

void AppDelegate::showWindow() {
    // Cleared before anything else, since showNotice queues instead of showing while this is set,
    // and the notices below would go straight back into the queue.
    windowHeld_ = false;
    // A window that is never painted (minimised at once, say) holds them no longer than this.
    QTimer::singleShot(heldBuildsLimit, this, &AppDelegate::releaseHeldBuilds);
    window_->show();
    // Placed again now that the window is shown, because the splitter's width may differ from the
    // one buildWindow saw.
    placeDivider();
    window_->raise();
    window_->activateWindow();
    if (const auto& notice = defaults_.setAsideNotice()) showNotice(*notice);
    // The exchange empties the queue before the loop runs, so a later showWindow does not repeat
    // these notices.
    for (const auto& [sentence, message] : std::exchange(pendingNotices_, {})) showNotice(sentence, message);
}

// For callers about to show an alert: a window still held back is shown early, so the question
// does not hang on an invisible parent.
QWidget* AppDelegate::shownWindow() {
    if (windowHeld_) showWindow();
    return window_.get();
}

// Notices with the same title share one alert. Before the window shows they are queued without
// whileEditing, so a queued one later opens as an ordinary sheet.
void AppDelegate::showNotice(const std::string& sentence, const std::string& message, bool whileEditing) {
    if (!window_ || windowHeld_) {
        pendingNotices_.push_back({sentence, message});
        return;
    }
    // The sentence is recorded first in either case: one already told is dropped, unless it comes
    // up while editing, when it is told again.
    if (!shownNotices_.insert(sentence).second && !whileEditing) return;
    const std::string& title = message.empty() ? defaultNoticeMessage : message;
    // Indexing creates an empty entry for a new title. The QPointer turns null when its alert is
    // destroyed, so a later notice builds a new one, while one that arrives during the alert's
    // life is added to it as a further paragraph.
    QPointer<QMessageBox>& alert = noticeAlerts_[title];
    if (alert) {
        alert->setInformativeText(alert->informativeText() + "\n\n" + QString::fromStdString(sentence));
    } else {
        alert = Alert::sheet(QString::fromStdString(title), QString::fromStdString(sentence), {"OK"}, window_.get());
        if (whileEditing) {
            // Told in the window's top corner, beside the text, which keeps the keyboard: keys typed
            // meanwhile go on landing there.
            alert->setWindowModality(Qt::NonModal);
            alert->setAttribute(Qt::WA_ShowWithoutActivating);
            alert->adjustSize();
            constexpr int margin = 12;
            // The margin is measured from the window's top right corner: a window 900 wide and an
            // alert 300 wide give x = 900 - 300 - 12 = 588. A window narrower than the alert gives
            // 0 rather than a place to its left. adjustSize has to come first for the width to be
            // the final one.
            alert->move(window_->mapToGlobal(QPoint(std::max(0, window_->width() - alert->width() - margin), margin)));
            alert->show();
        } else {
            alert->open();
        }
    }
    emit noticeShown(QString::fromStdString(sentence));
}

// Null means either that no notice had this title or that its alert has since been destroyed.
QMessageBox* AppDelegate::noticeAlert(const std::string& message) const {
    const auto found = noticeAlerts_.find(message.empty() ? defaultNoticeMessage : message);
    return found == noticeAlerts_.end() ? nullptr : found->second.data();
}

void AppDelegate::finishLaunching() {
    QPointer<AppDelegate> self(this);
    // The order matters. The session comes first, then untitled documents it did not list; only
    // then is the list of open documents complete enough to tell which placeholders are unused.
    // The window is shown last, so its first frame already has the restored documents, unless a
    // recovery question brought it out sooner.
    Dispatch::asyncMain([self] {
        if (!self) return;
        self->restoreSessionIfNeeded();
        self->reopenUntitledDocumentsLeftOut();
        self->removeUnusedPlaceholders();
        self->removeStaleJournals();
        if (self->windowHeld_) self->showWindow();
    });
    // Add buffers of documents open now have no name in the folder; what is there is left over.
    fs::path spillFolder = AddBuffer::defaultSpillDirectory();
    // The folder is captured by value, as are the lists below, so the background work does not
    // depend on this object's lifetime.
    Dispatch::asyncGlobal([spillFolder] {
        SpillFile::removeLeftovers(spillFolder, spillLeftoverAge, std::chrono::system_clock::now());
    });
    // Preview pages that a killed run left in the temporary folder; a live instance's are locked.
    Dispatch::asyncGlobal([] {
        HeldFolder::removeAbandoned(Paths::temporaryFolderPath(), MarkdownPreview::pageFolderPrefix,
                                    previewLeftoverAge, std::chrono::system_clock::now());
    });
    // Temporary files of saves that a killed run left beside the files of the last session and the
    // recent documents (each opening sweeps its own file's too).
    std::vector<std::string> written = stringList(defaults_, openDocumentsKey);
    for (std::string& path : stringList(defaults_, recentDocumentsKey)) written.push_back(std::move(path));
    Dispatch::asyncGlobal([written = std::move(written)] {
        for (const std::string& path : written) FileWriter::removeAbandonedTemporaryFiles(path);
    });
}

void AppDelegate::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    window_->setWindowTitle("Quorvex");
    window_->resize(windowWidth, windowHeight);
    // This filter sees the first paint, which releases the held builds, and the close request,
    // which goes through the quit confirmation.
    window_->installEventFilter(this);

    splitView_ = new QSplitter(Qt::Horizontal, window_.get());
    splitView_->setChildrenCollapsible(false);
    splitView_->setHandleWidth(1);
    sidebar_ = new DocumentListView(splitView_);
    sidebar_->setMinimumWidth(minimumSidebarWidth);
    contentContainer_ = new ContentContainerView(splitView_);
    splitView_->addWidget(sidebar_);
    splitView_->addWidget(contentContainer_);
    // Resizing the window resizes the content area and keeps the sidebar's width.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    window_->setCentralWidget(splitView_);
    // The frame is restored before the divider is placed, since the room for the sidebar depends
    // on the window's width.
    restoreWindowFrame();
    splitView_->installEventFilter(this);
    placeDivider();
    QPointer<AppDelegate> self(this);
    // Only the user's drags change the stored width; placing the divider for a narrow window
    // squeezes the sidebar without forgetting it.
    connect(splitView_, &QSplitter::splitterMoved, this, [self](int position) {
        // The sidebar is the first section, so the handle's position is its width. The value stays
        // in memory until persistSession writes it.
        if (self) self->sidebarWidth_ = position;
    });

    sidebar_->onSelect = [self](int row) {
        if (self) self->selectDocument(row);
    };
    sidebar_->onClose = [self](int row) {
        if (self) self->closeDocument(row);
    };
    auto open = [self](const QStringList& paths) {
        if (self) self->openDocuments(paths);
    };
    sidebar_->onOpenFiles = open;
    // The sidebar keeps no copy of the texts but asks for a row when it needs one. A row outside
    // the list gets empty content, so a request made while the list is changing does no harm.
    sidebar_->rowContent = [self](int row) {
        DocumentRowContent content;
        if (!self || row < 0 || row >= static_cast<int>(self->documents_.size())) return content;
        const Document& document = *self->documents_[static_cast<std::size_t>(row)];
        return DocumentRowContent{document.displayName(), document.secondaryLine(), document.hasUnsavedEdits()};
    };
    contentContainer_->onOpenFiles = open;
}

// The sidebar keeps its stored width unless the content area would get narrower than its minimum;
// it never gets narrower than its own.
void AppDelegate::placeDivider() {
    int width = splitView_->width();
    // Before the first layout there is no width to divide. The flag stops a nested call while
    // setSizes is at work below.
    if (width <= 0 || isSettingSidebarWidth_) return;
    // The document's column and its info pane need more than that in a window at its narrowest.
    const int contentNeed = std::max(minimumContentWidth, contentContainer_->minimumSizeHint().width());
    // With a content need of 360 and a handle of 1, a window 900 wide leaves a limit of 539, so a
    // stored width of 220 is kept. At 560 the limit is 199 and the sidebar shrinks to 199. At 500
    // the limit is 139, below the sidebar's own minimum, so it stays at 190 and the content area
    // gives way.
    int limit = width - splitView_->handleWidth() - contentNeed;
    // The maximum also bounds the user's drags, so the divider cannot be pulled into the room the
    // content area needs.
    sidebar_->setMaximumWidth(std::max(minimumSidebarWidth, limit));
    int target = std::max(minimumSidebarWidth, std::min(limit, int(std::lround(sidebarWidth()))));
    // The divider's own place too: a sidebar held at its new maximum can sit in a wider section.
    if (std::abs(sidebar_->width() - target) < 1 && splitView_->sizes().value(0) == target && splitView_->handle(1)->x() == target)
        return;
    isSettingSidebarWidth_ = true;
    // The two sizes and the handle add up to the full width: for 900 and a target of 220 they are
    // 220, 1 and 679. With a different sum QSplitter would share out the difference and move the
    // divider off its target.
    splitView_->setSizes({target, width - splitView_->handleWidth() - target});
    isSettingSidebarWidth_ = false;
}

void AppDelegate::restoreWindowFrame() {
    // Versions before this one stored the area inside the frame.
    if (RememberedFrame::restore(*window_, defaults_, windowFrameKey, WindowFrame::EarlierRecord::contentArea)) return;
    // Without a usable record the window is centred in the part of the primary screen that panels
    // leave free. For a free area of 1920 by 1080 at the origin, the centre is (959, 539) and a
    // window of 900 by 640 goes to (509, 219).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
}

void AppDelegate::saveWindowFrame() {
    if (window_) RememberedFrame::save(*window_, defaults_, windowFrameKey);
}

// The server and its callback are made once and parented to this object; a further call only
// listens again. False means that listening did not succeed.
bool AppDelegate::listenForOtherInstances(const fs::path& socket) {
    if (!instanceServer_) {
        instanceServer_ = new InstanceServer(this);
        QPointer<AppDelegate> self(this);
        instanceServer_->onOpenFiles = [self](const std::vector<std::string>& paths) {
            if (!self) return;
            // The window comes forward before the files open, even when the other instance sent no
            // paths. If the window was hidden and empty, this also restores the session first, and
            // the sent files then join it.
            self->reopen();
            QStringList list;
            for (const auto& path : paths) list << FileNames::pathText(path);
            self->openURLs(list);
        };
    }
    return instanceServer_->listen(socket);
}

void AppDelegate::openURLs(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Set before opening, so that the session restore still waiting in the main loop leaves these
    // files alone. An empty list returns above without setting it, and the session is restored as
    // usual.
    didOpenFromURL_ = true;
    openDocuments(paths);
}

void AppDelegate::reopen() {
    if (!window_) return;
    // A window still held for its first frame is launching: finishLaunching restores the session.
    if (windowHeld_) {
        showWindow();
        return;
    }
    // Read before show(), which would make it true. A window that was hidden with nothing open
    // gets the last session back; one already in use is just raised.
    bool wasVisible = window_->isVisible();
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (!wasVisible && documents_.empty()) restoreSessionIfNeeded();
}

LongJobSlot& AppDelegate::jobs() const { return LongJobSlot::shared(); }

SaveProgressSheet* AppDelegate::saveProgressSheet() const { return jobs().sheet(); }

Document* AppDelegate::activeDocument() const {
    // The index can briefly lie past the end, as when tearDownDocument has erased the last entry
    // and not yet chosen another. Callers get null then, as they do when nothing is selected.
    if (!activeIndex_ || *activeIndex_ < 0 || *activeIndex_ >= static_cast<int>(documents_.size())) return nullptr;
    return documents_[static_cast<std::size_t>(*activeIndex_)].get();
}

DocumentView* AppDelegate::activeView() const {
    Document* document = activeDocument();
    return document ? document->view : nullptr;
}

// Compares the spelling of the two folders after tidying "." and ".." parts, without asking the
// disk. A symbolic link to the folder therefore does not match.
bool AppDelegate::isInUntitledFolder(const std::string& path) const {
    return fs::path(path).parent_path().lexically_normal() == untitledDocuments_.directory().lexically_normal();
}

// openDocuments is in ICloudOpening.cpp.

void AppDelegate::openReadyDocuments(const QStringList& paths) {
    // The row to select at the end: the last path that was already open or could be opened. Failed
    // paths leave it alone, so opening a good file and then a missing one selects the good one.
    std::optional<int> pending;
    QStringList opened;
    for (const QString& path : paths) {
        // Collected anew for each path, so a file named twice in one request is found open the
        // second time and gets no second document.
        std::vector<std::string> openPaths;
        for (const auto& document : documents_) openPaths.push_back(document->url);
        if (auto found = FileIdentity::firstIndex(FileNames::pathBytes(path), openPaths)) {
            pending = static_cast<int>(*found);
        } else if (auto document = makeDocument(path)) {
            documents_.push_back(std::move(document));
            pending = static_cast<int>(documents_.size()) - 1;
        } else {
            // One failure is told and the loop goes on; the remaining files still open.
            showCannotOpen("Could not open " + fs::path(FileNames::pathBytes(path)).filename().string() + ".", shownWindow());
            continue;
        }
        // Files in the untitled folder are the program's own placeholders and stay out of the
        // recent documents.
        if (!isInUntitledFolder(FileNames::pathBytes(path))) opened << path;
    }
    // The recent documents and the session in one write of the settings.
    UserDefaults::Batch oneWrite(defaults_);
    // Each call puts its path at the front, so after opening a, b and c the list starts c, b, a.
    for (const QString& path : opened) rememberRecentDocument(path);
    if (!pending) {
        persistSession();
        return;
    }
    // The sidebar must know about the new rows before one of them can be selected.
    showSidebarList();
    sidebar_->applySelection(pending);
    selectDocument(*pending);
}

// Builds a document with its view, recovers unsaved edits, connects the callbacks and starts the
// index build. The result is not in documents_ yet; the caller adds it. Null means the file could
// not be mapped, whether by exception or by an empty result. Recovery may ask the user a question
// and blocks until it is answered.
std::shared_ptr<Document> AppDelegate::makeDocument(const QString& path) {
    std::string url = FileNames::pathBytes(path);
    std::shared_ptr<MappedFile> file;
    try {
        file = MappedFile::open(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!file) return nullptr;

    // What a killed save of this file left beside it; a save in progress elsewhere holds its file.
    Dispatch::asyncGlobal([url] { FileWriter::removeAbandonedTemporaryFiles(url); });
    auto document = std::make_shared<Document>();
    document->url = url;
    document->file = file;
    document->index = std::make_shared<LineIndex>();
    document->format = FileFormat::detect(*file);
    // Chosen before the document joins the list, so it is compared with the other open documents
    // alone, and before recovery, whose questions give the document's name.
    if (isInUntitledFolder(url)) document->untitledNumber = nextUntitledNumber();

    auto* view = new DocumentView(contentContainer_);
    // Stays hidden until selectDocument hands it to the container, so files opened together do not
    // flash up one after another.
    view->hide();
    view->setViewStateStore(&viewStates_);
    view->setJournalRoot(journalRoot_);
    view->load(file, document->index);
    view->apply(settings_);
    // The width is capped while still a double, because a huge stored value would not fit an int.
    // A width of 240 passes unchanged, and 1e12 becomes Qt's widget limit of 16777215.
    view->setInfoPaneWidth(int(std::lround(std::min(infoPaneWidth(), double(QWIDGETSIZE_MAX)))));
    view->setFileFormat(document->format);
    document->view = view;

    // The job spans the whole recovery, and apply checks that it is still current before replaying
    // a journal.
    std::shared_ptr<DocumentJob> recovery = view->viewport()->model().jobs().begin();
    recoverJournals(*document, recovery.get());
    recovery->end();
    // A journal that cannot record the edits protects nothing: the user must know before typing.
    tellProtection(*document, true);

    QPointer<AppDelegate> self(this);
    // The callbacks are kept by the view and the index, which belong to this document. A strong
    // reference in the index's callback would form a cycle and keep a closed document alive.
    std::weak_ptr<Document> weakDocument = document;
    view->onShowPatternLibrary = [self] {
        if (self && self->showPatternLibrary) self->showPatternLibrary();
    };
    view->onEdit = [self, weakDocument] {
        auto document = weakDocument.lock();
        if (!self || !document) return;
        self->tellProtection(*document, false);
        // A followed document's first edit reads the file's bytes as they were from now on.
        if (document->isFollowing) self->keepTextFromOtherWriters(*document);
        // Looked up on each edit, since rows shift when other documents close. A document not in
        // the list simply has no row to reload.
        if (auto position = self->positionOf(document.get())) self->sidebar_->reloadRow(*position);
        emit self->stateChanged();
    };
    view->onFollowingEnded = [self, weakDocument] {
        auto document = weakDocument.lock();
        if (!document) return;
        document->isFollowing = false;
        if (self) self->keepTextFromOtherWriters(*document);
    };
    // The info pane's width is one for all documents, and kept for the next launch.
    view->onInfoPaneWidthChange = [self](int width) {
        if (!self) return;
        // The cached value changes along with the stored one, so documents opened later start with
        // this width too.
        self->infoPaneWidth_ = width;
        self->defaults_.setDouble(infoPaneWidthKey, width);
        for (const auto& other : self->documents_) other->view->setInfoPaneWidth(width);
    };
    // The plain view pointer is enough here, because the callback belongs to that same view and
    // cannot outlive it.
    view->onOfferStreamedRegexReplace = [self, view](const RegexReplacementRule& rule, int64_t count, bool truncated) {
        if (self) self->offerStreamedRegexReplace(rule, count, truncated, view);
    };
    view->onOpenDocument = [self](const QString& path) {
        if (self) self->openDocuments({path});
    };
    view->onOfferConversionToUTF8 = [self, view] {
        if (self) self->offerConversionToUTF8(view);
    };
    // The second argument reports progress and the third decides when the scan starts. Until the
    // first frame the start is held in heldBuilds_; if this object is already gone it runs at
    // once, so the build is not left waiting for a release that cannot come.
    document->index->build(
        file,
        [self, weakDocument] {
            auto document = weakDocument.lock();
            if (self && document) self->documentDidUpdate(document);
        },
        [self](std::function<void()> start) {
            if (self)
                self->afterFirstFrame(std::move(start));
            else
                start();
        });
    keepTextFromOtherWriters(*document);
    startWatching(document);
    return document;
}

void AppDelegate::selectDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    // Set before the calls below, since updateTitle and persistSession read the active document
    // through it. Indexes outside the list are ignored and leave the selection alone.
    activeIndex_ = index;
    Document& document = *documents_[static_cast<std::size_t>(index)];
    contentContainer_->setActiveView(document.view);
    document.view->viewport()->setFocus();
    window_->setWindowModified(document.view->hasUnsavedEdits());
    sidebar_->applySelection(index);
    updateTitle();
    persistSession();
}

void AppDelegate::selectDocumentAfter(int step) {
    const int count = static_cast<int>(documents_.size());
    if (count < 2) return;
    const int from = activeIndex_.value_or(0);
    // Wraps round in both directions. The remainder of a negative number is negative in C++, hence
    // the added count: with 3 documents, going from 0 by -1 gives -1, then 2. With nothing active
    // the step counts from the first document.
    selectDocument(((from + step) % count + count) % count);
}

void AppDelegate::documentDidUpdate(const std::shared_ptr<Document>& document) {
    auto position = positionOf(document.get());
    // A report can arrive for a document that has been closed, or that is not in the list yet;
    // there is nothing to refresh for either.
    if (!position) return;
    if (document->pendingScrollRow) {
        // Asked first: a scan that ends after the row was clamped to the rows it had then must
        // leave the row pending for its last report.
        const bool complete = document->index->indexingComplete();
        // The row is applied again at each report while it is pending. Restoring row 5000 with
        // 2000 rows known stops at the end of those, and a later report with more rows gets
        // further.
        document->view->viewport()->model().setScrollRow(*document->pendingScrollRow);
        if (complete) document->pendingScrollRow.reset();
    }
    document->view->viewport()->update();
    document->view->syncScroller();
    document->view->updateInfoPane();
    sidebar_->reloadRow(*position);
    if (position == activeIndex_) updateTitle();
    // A followed file that changed while its index was being built catches up once it is built.
    absorbPendingGrowth(document);
}

void AppDelegate::closeDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    // This copy keeps the document alive after tearDownDocument erases its entry from the list.
    std::shared_ptr<Document> document = documents_[static_cast<std::size_t>(index)];
    // A paste still going in is an edit the user asked for: it lands before the question whether
    // closing loses anything, as it does before a save.
    document->view->viewport()->model().jobs().landPendingInsertion();
    if (!document->asksBeforeClosing()) {
        discardLeftovers(*document);
        tearDownDocument(index);
        return;
    }
    presentClosePrompt(document);
}

void AppDelegate::closeActiveDocument() {
    if (activeIndex_) closeDocument(*activeIndex_);
}

void AppDelegate::presentClosePrompt(const std::shared_ptr<Document>& document) {
    // The prompt is released from its owner because it outlives this call: open() returns at once,
    // the answer comes through the signal, and the dialog deletes itself when closed.
    QMessageBox* prompt = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"),
                                      QString::fromStdString("Save changes to " + document->displayName() + "?"),
                                      QStringLiteral("Your changes will be lost if you don't save them."),
                                      QMessageBox::NoButton, window_.get())
                              .release();
    QPushButton* save = prompt->addButton("Save…", QMessageBox::AcceptRole);
    QPushButton* dontSave = prompt->addButton("Don't Save", QMessageBox::DestructiveRole);
    QPushButton* cancel = prompt->addButton("Cancel", QMessageBox::RejectRole);
    prompt->setDefaultButton(save);
    prompt->setEscapeButton(cancel);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    // The list may change while a save runs: the document is looked up again when it may close.
    auto close = [self, weakDocument](bool now) {
        auto document = weakDocument.lock();
        if (!now || !self || !document) return;
        auto position = self->positionOf(document.get());
        if (!position) return;
        self->discardLeftovers(*document);
        self->tearDownDocument(*position);
    };
    // Cancel needs no branch, since doing nothing keeps the document open.
    connect(prompt, &QMessageBox::buttonClicked, this,
            [self, weakDocument, save, dontSave, close](QAbstractButton* button) {
                auto document = weakDocument.lock();
                if (!self || !document) return;
                if (button == dontSave) close(true);
                if (button == save) self->saveBeforeClosing(document, close);
            });
    prompt->open();
}

void AppDelegate::saveBeforeClosing(const std::shared_ptr<Document>& document, SaveCompletion close) {
    // An untitled document's path is just a placeholder, so it goes through saveUntitled; others
    // are written back to their own path.
    if (document->untitledNumber) {
        saveUntitled(document, close);
        return;
    }
    // A conflict's alert offers the ways out; the document stays open.
    performSave(document, document->url, close);
}

// Removes what would bring the document back: its edit journal and, for an untitled one, the
// placeholder file. Must run before tearDownDocument, which clears the view that leads to the
// journal.
void AppDelegate::discardLeftovers(const Document& document) {
    if (EditedDocument* edited = document.view ? document.view->document() : nullptr; edited && edited->journal())
        edited->journal()->discard();
    // An untitled document that another Quorvex has open is that one's to remove.
    if (!document.untitledNumber || (document.view && document.view->isOpenElsewhere())) return;
    // Failing to remove the placeholder does not stop the closing.
    std::error_code ignored;
    fs::remove(document.url, ignored);
}

// Closes without asking, so the question about unsaved changes must be settled first. View and
// index stop before the entry goes, and the local reference keeps the document valid to the end.
void AppDelegate::tearDownDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    std::shared_ptr<Document> document = documents_[static_cast<std::size_t>(index)];
    document->view->close();
    document->index->stop();
    documents_.erase(documents_.begin() + index);
    // The container has to let go of the view before it is deleted, or it would be left with a
    // dangling pointer.
    if (contentContainer_->activeView() == document->view) contentContainer_->setActiveView(nullptr);
    delete document->view;
    document->view = nullptr;

    showSidebarList();
    if (documents_.empty()) {
        activeIndex_.reset();
        window_->setWindowModified(false);
        sidebar_->applySelection(std::nullopt);
        updateTitle();
        persistSession();
        return;
    }
    // The document that moves into the freed place is selected, or the new last one. Closing index
    // 1 of 4 selects index 1 again; closing index 3 leaves three documents and selects index 2.
    int next = std::min(index, static_cast<int>(documents_.size()) - 1);
    sidebar_->applySelection(next);
    selectDocument(next);
}

void AppDelegate::updateTitle() {
    if (!window_) return;
    Document* document = activeDocument();
    // "[*]" is where the window shows its edited mark.
    window_->setWindowTitle(document ? QString::fromStdString(document->displayName()) + "[*]" : QStringLiteral("Quorvex"));
    // An untitled document gets no file path, so the window does not present the placeholder as
    // the user's file.
    window_->setWindowFilePath(document && !document->untitledNumber ? FileNames::pathText(document->url) : QString());
    emit stateChanged();
}

// Gives the lowest free number: with 1 and 3 open it returns 2. Documents without a number match
// none, and the loop ends because the list is finite.
int AppDelegate::nextUntitledNumber() const {
    for (int number = 1;; ++number) {
        bool taken = false;
        for (const auto& document : documents_) taken = taken || document->untitledNumber == number;
        if (!taken) return number;
    }
}

// A new document is an empty placeholder file opened the usual way; lying in the untitled folder
// is what gives it its number in makeDocument.
void AppDelegate::newDocument() {
    auto placeholder = untitledDocuments_.makePlaceholder();
    if (!placeholder) {
        showCannotOpen("Could not create a new document.", window_.get());
        return;
    }
    openDocuments({FileNames::pathText(placeholder->string())});
    // A new document is there to be typed into: it starts with a caret, not in browse mode.
    if (Document* shown = activeDocument(); shown && shown->url == placeholder->string())
        shown->view->viewport()->model().setSelection(TextSelection::caret(0));
}

void AppDelegate::openDocument() {
    auto* panel = new QFileDialog(window_.get(), "Open");
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The panel does not block the window, so documents can open or close before it is accepted.
    // Addresses that are not local files are skipped.
    panel->setWindowModality(Qt::NonModal);
    QPointer<AppDelegate> self(this);
    // Addresses, not paths: in those the desktop's own dialog hands over, a name that is not
    // UTF-8 keeps its bytes.
    connect(panel, &QFileDialog::accepted, this, [self, panel] {
        if (!self) return;
        QStringList chosen;
        for (const QUrl& address : panel->selectedUrls())
            if (address.isLocalFile()) chosen << FileNames::chosenPath(FileNames::addressPath(address));
        self->openDocuments(chosen);
    });
    panel->show();
}

namespace {

struct RecoveryButton {
    const char* title;
    AppDelegate::RecoveryChoice choice;
};

// which: the sentence that tells this journal from the others of the file, when there are others.
AppDelegate::RecoveryChoice askAboutRecovery(QWidget* parent, const std::string& message, const std::string& informative,
                                             const std::string& which, std::initializer_list<RecoveryButton> buttons) {
    auto alert = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"), QString::fromStdString(message),
                             QString::fromStdString(which.empty() ? informative : informative + " " + which),
                             QMessageBox::NoButton, parent);
    // exec() waits for the answer, which the recovery needs before the document can be finished.
    alert->setWindowModality(Qt::ApplicationModal);
    std::vector<std::pair<QPushButton*, AppDelegate::RecoveryChoice>> added;
    for (const RecoveryButton& button : buttons)
        added.emplace_back(alert->addButton(button.title, QMessageBox::AcceptRole), button.choice);
    // The first button in the list is the default, so the callers' order decides what the Return
    // key does. The list must not be empty.
    alert->setDefaultButton(added.front().first);
    alert->exec();
    for (const auto& [button, choice] : added)
        if (alert->clickedButton() == button) return choice;
    // Closed without an answer: the journal stays as it is for a later opening.
    return AppDelegate::RecoveryChoice::keepPending;
}

const char* const notQuitNormally =
    "Quorvex did not quit normally the last time this file was open, and the changes made then were not saved.";

} // namespace

AppDelegate::RecoveryChoice AppDelegate::askToRecover(const Document& document, const std::string& which) {
    // Recover comes first and is the default here, in contrast to the questions below, where the
    // file has changed or the journal cannot be read and Return means Not Now.
    return askAboutRecovery(shownWindow(), "Recover unsaved changes to " + document.displayName() + "?",
                            std::string(notQuitNormally) + " They can be restored now.", which,
                            {{"Recover", RecoveryChoice::recover}, {"Discard", RecoveryChoice::discard}});
}

AppDelegate::RecoveryChoice AppDelegate::askToRecoverOntoModifiedFile(const Document& document, const std::string& which) {
    return askAboutRecovery(
        shownWindow(), "Recover unsaved changes to " + document.displayName() + "?",
        std::string(notQuitNormally) +
            " The file has been modified since then. If its contents changed, the recovered changes will be put in the "
            "wrong places, so check the document before you save it.",
        which,
        {{"Not Now", RecoveryChoice::keepPending},
         {"Recover Anyway", RecoveryChoice::recoverOntoModifiedFile},
         {"Discard", RecoveryChoice::discard}});
}

AppDelegate::RecoveryChoice AppDelegate::askToKeepUnrecoverableEdits(const Document& document, const std::string& which) {
    return askAboutRecovery(
        shownWindow(), "The unsaved changes to " + document.displayName() + " can\u2019t be recovered",
        "Quorvex did not quit normally the last time this file was open, and the file has been changed since then. "
        "The unsaved changes were made to the earlier version and can\u2019t be applied to this one. If you restore "
        "the earlier version, they can be recovered the next time you open it.",
        which, {{"Not Now", RecoveryChoice::keepPending}, {"Discard", RecoveryChoice::discard}});
}

AppDelegate::RecoveryChoice AppDelegate::askAboutUnreadableJournal(const Document& document, const std::string& problem,
                                                                   const std::string& which) {
    return askAboutRecovery(
        shownWindow(), "The unsaved changes to " + document.displayName() + " can\u2019t be read",
        std::string(notQuitNormally) + " " + problem +
            " If it can be made readable again, the changes can be recovered the next time you open the file.",
        which, {{"Not Now", RecoveryChoice::keepPending}, {"Discard", RecoveryChoice::discard}});
}

// Carries out the answer for one journal and says what became of it. A null basis means there is
// no job to check. The document may have no edited text or no journal; discarding then changes
// nothing, and recovering ends as kept.
AppDelegate::RecoveryResult AppDelegate::apply(RecoveryChoice choice, Document& document, DocumentJob* basis) {
    DocumentView* view = document.view;
    EditedDocument* edited = view->document();
    std::shared_ptr<EditJournal> journal = edited ? edited->sharedJournal() : nullptr;
    switch (choice) {
    case RecoveryChoice::keepPending: view->keepPendingJournal(); return RecoveryResult::kept;
    case RecoveryChoice::discard:
        if (edited && journal) journal->setBaseline(edited->file(), &edited->addBuffer());
        return RecoveryResult::discarded;
    case RecoveryChoice::recover:
    case RecoveryChoice::recoverOntoModifiedFile: {
        JournalReplay replay;
        // When the guard fails, the replay stays empty and is not applicable, so control reaches
        // the branch below that keeps the journal for later.
        if (edited && journal && (!basis || basis->isCurrent())) replay = view->recoverJournal();
        if (replay.isApplicable()) {
            const std::string name = document.displayName();
            if (replay.wasLeftUncut) {
                // The text is shown, the journal left exactly as it was; the document's edits go to
                // a journal of their own from here on.
                view->keepJournal(journal);
                view->useJournalOfItsOwn();
                edited->restartJournal();
                showNotice(replay.prefixNotice(name) + " Save the document to keep the recovered text.",
                           replay.partNoticeMessage(name));
            } else {
                // The journal now matches the touched file, so a later opening reads it as recoverable.
                if (choice == RecoveryChoice::recoverOntoModifiedFile) journal->updateManifest(edited->file());
                if (replay.outcome == JournalReplay::Outcome::prefix)
                    showNotice(replay.prefixNotice(name), replay.partNoticeMessage(name));
            }
            // The replay changed the text without going through the editor, so the editor is told
            // first and then the document is marked as edited.
            view->viewport()->editor().documentDidChangeProgrammatically();
            view->documentWasEdited();
            return RecoveryResult::recovered;
        }
        // Nothing was applied: the journal stays as it is beside the file for a later try, and this
        // session's edits are not recorded over it.
        std::string why = replay.problemSentence();
        showCannotOpen("The unsaved changes to " + document.displayName() + " could not be recovered." +
                           (why.empty() ? "" : " " + why) + " They are kept for a later try.",
                       window_.get());
        view->keepPendingJournal();
        return RecoveryResult::kept;
    }
    }
    return RecoveryResult::kept;
}

// Runs when a setting changes. The palette goes first, so the views take up their settings with
// the new colours in place.
void AppDelegate::applySettings() {
    AppearancePalette::apply(settings_.appearance());
    for (const auto& document : documents_) document->view->apply(settings_);
}

// Session

namespace {

// A width kept in the defaults, read once: absent or not above 0 gives the fallback.
double keptWidth(std::optional<double>& kept, const UserDefaults& defaults, const char* key, double fallback) {
    // Once read, the value in memory counts, and later changes to the stored one are not seen. A
    // stored -5 or 0 gives the fallback, so a damaged entry cannot collapse the pane.
    if (!kept) {
        double stored = defaults.doubleValue(key).value_or(0);
        kept = stored > 0 ? stored : fallback;
    }
    return *kept;
}

} // namespace

double AppDelegate::sidebarWidth() { return keptWidth(sidebarWidth_, defaults_, sidebarWidthKey, defaultSidebarWidth); }

double AppDelegate::infoPaneWidth() {
    return keptWidth(infoPaneWidth_, defaults_, infoPaneWidthKey, defaultInfoPaneWidth);
}

// Paths and scroll rows are parallel arrays, and restoreSessionIfNeeded pairs them by position, so
// both must be filled in the same order. The sidebar width goes along, which stores the default of
// 220 even if the divider was never dragged.
void AppDelegate::persistSession() {
    auto paths = UserDefaults::Value::array();
    auto rows = UserDefaults::Value::array();
    for (const auto& document : documents_) {
        paths.push_back(Paths::storedForm(document->url));
        rows.push_back(document->view->viewport()->model().scrollRow());
    }
    UserDefaults::Value last = documents_.empty() ? UserDefaults::Value() : UserDefaults::Value(Paths::storedForm(documents_.back()->url));
    // One call for all the values, so the paths, rows and active index are handed over together.
    // With nothing selected the active index is stored as 0.
    defaults_.setObjects({{openDocumentsKey, paths},
                          {scrollRowsKey, rows},
                          {activeIndexKey, activeIndex_.value_or(0)},
                          {lastFilePathKey, last},
                          {sidebarWidthKey, sidebarWidth()}});
}

void AppDelegate::restoreSessionIfNeeded() {
    // Files opened on request take the place of the old session, and documents already open are
    // not mixed with it.
    if (didOpenFromURL_ || !documents_.empty()) return;
    std::vector<std::string> paths = stringList(defaults_, openDocumentsKey);
    // An empty list falls back to the single last file, if one was stored.
    if (paths.empty())
        if (auto last = defaults_.stringValue(lastFilePathKey)) paths.push_back(*last);
    for (std::string& path : paths) path = Paths::fromStoredForm(path);

    std::vector<double> rows;
    if (auto stored = defaults_.arrayValue(scrollRowsKey)) {
        // One value that is not a number drops all the rows: skipping it alone would shift the
        // later ones onto the wrong documents. The documents then open without a restored
        // position.
        bool allNumbers = std::all_of(stored->begin(), stored->end(), [](const auto& v) { return v.is_number(); });
        if (allNumbers)
            for (const auto& value : *stored) rows.push_back(value.template get<double>());
    }
    // Kept as a path because the filtering below shifts positions. With a, b and c stored, c
    // active and a missing, the entries are b and c, and c is found at index 1 where the stored
    // index says 2.
    std::optional<std::string> activePath;
    int64_t active = defaults_.integerValue(activeIndexKey).value_or(0);
    if (active >= 0 && active < int64_t(paths.size())) activePath = paths[std::size_t(active)];

    struct Entry {
        std::string path;
        double scroll;
    };
    std::vector<Entry> entries;
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Missing files are left out quietly, and a file listed twice is opened once, with the
        // scroll row of its first mention.
        if (!fileExists(paths[i]) || FileIdentity::firstIndex(paths[i], taken)) continue;
        taken.push_back(paths[i]);
        entries.push_back({paths[i], i < rows.size() ? rows[i] : 0});
    }
    if (entries.empty()) return;

    QStringList list;
    for (const Entry& entry : entries) list << FileNames::pathText(entry.path);
    openDocuments(list);
    // The list was empty on entry, so the documents just opened start at position 0, in the order
    // of the entries. Row 0 is the top and needs no restoring.
    for (std::size_t k = 0; k < entries.size() && k < documents_.size(); ++k) {
        if (entries[k].scroll <= 0) continue;
        documents_[k]->pendingScrollRow = entries[k].scroll;
        // What the index has published already may be enough; later progress applies it again.
        documents_[k]->view->viewport()->model().setScrollRow(entries[k].scroll);
    }
    if (activePath) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (entries[k].path != *activePath) continue;
            selectDocument(int(k));
            break;
        }
    }
}

// Finds untitled documents with text that the session did not list, so their contents do not stay
// unseen in the folder.
void AppDelegate::reopenUntitledDocumentsLeftOut() {
    std::vector<std::string> open;
    for (const auto& document : documents_) open.push_back(document->url);
    auto leftOut = untitledDocuments_.placeholdersWithText(open, journalRoot_);
    std::optional<int> remembered = activeIndex_;
    if (!leftOut.empty()) {
        QStringList list;
        for (const auto& path : leftOut) list << FileNames::pathText(path.string());
        openDocuments(list);
    }
    // Opening selects the last file opened, so the session's choice is put back. Its index still
    // holds, because new documents are added at the end. With nothing active before, the reopened
    // document stays selected.
    if (remembered && activeIndex_ != remembered) selectDocument(*remembered);
}

// Open documents are passed along so that their placeholders are kept, even the empty ones.
void AppDelegate::removeUnusedPlaceholders() {
    std::vector<std::string> open;
    for (const auto& document : documents_) open.push_back(document->url);
    untitledDocuments_.removeUnusedPlaceholders(open, journalRoot_);
}

void AppDelegate::removeStaleJournals() {
    fs::path root = journalRoot_;
    Dispatch::asyncGlobal([root] { EditJournal::removeStaleJournals(root, std::chrono::system_clock::now()); });
}

// Recent documents

void AppDelegate::rememberRecentDocument(const QString& path) {
    // Puts the path first and removes its earlier mention: adding a to b, a, c gives a, b, c. The
    // new entry counts towards the maximum, so in a full list the oldest one drops off. Entries
    // are compared in their stored form.
    std::string added = Paths::storedForm(FileNames::pathBytes(path));
    auto list = UserDefaults::Value::array({added});
    for (const std::string& entry : stringList(defaults_, recentDocumentsKey))
        if (entry != added && list.size() < std::size_t(maximumRecentDocuments)) list.push_back(entry);
    defaults_.setObject(recentDocumentsKey, list);
}

QStringList AppDelegate::recentDocumentPaths() const {
    QStringList paths;
    for (const std::string& entry : stringList(defaults_, recentDocumentsKey))
        paths << FileNames::pathText(Paths::fromStoredForm(entry));
    return paths;
}

void AppDelegate::clearRecentDocuments() { defaults_.remove(recentDocumentsKey); }

// Quitting

bool AppDelegate::shouldTerminate() {
    // A pending rule whose scan is still running may yet find matches: it counts as an edit.
    auto hasUnsavedEdits = [](const Document& document) {
        return document.hasUnsavedEdits() || document.view->hasUnfinishedReplaceAllScan();
    };
    // Pastes still going in land first: they are edits like any other.
    for (const auto& document : documents_) document->view->viewport()->model().jobs().landPendingInsertion();
    // An untitled document whose journal holds every edit is not at risk: it stays in its folder
    // and can be recovered at the next launch. A named file with unsaved edits counts even when
    // its journal is complete.
    std::vector<Document*> atRisk;
    for (const auto& document : documents_) {
        if (!hasUnsavedEdits(*document)) continue;
        if (!document->untitledNumber || !document->view->journalHoldsEveryEdit()) atRisk.push_back(document.get());
    }
    if (!atRisk.empty()) {
        std::string name = atRisk.size() == 1 ? atRisk.front()->displayName() : std::to_string(atRisk.size()) + " documents";
        auto alert = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"),
                                 QString::fromStdString("You have unsaved changes in " + name + "."),
                                 QStringLiteral("Quitting now will discard those changes."), QMessageBox::NoButton,
                                 window_.get());
        QPushButton* quit = alert->addButton("Quit Anyway", QMessageBox::AcceptRole);
        QPushButton* cancel = alert->addButton("Cancel", QMessageBox::RejectRole);
        alert->setDefaultButton(quit);
        alert->setEscapeButton(cancel);
        alert->setWindowModality(Qt::ApplicationModal);
        alert->exec();
        // Closing the alert counts as Cancel. Nothing has been discarded up to here, so the
        // documents go on unchanged.
        if (alert->clickedButton() != quit) return false;
        // The user agreed to lose these edits, so their journals go too; otherwise the next
        // opening would offer to recover them.
        for (Document* document : atRisk)
            if (EditedDocument* edited = document->view->document(); edited && edited->journal()) edited->journal()->discard();
    }
    // Documents without edits need no journal. The ones skipped here were either discarded above
    // or are untitled documents whose journal must survive for the next launch.
    for (const auto& document : documents_) {
        if (hasUnsavedEdits(*document)) continue;
        if (EditedDocument* edited = document->view->document(); edited && edited->journal()) edited->journal()->discard();
    }
    return true;
}

void AppDelegate::willTerminate() {
    persistSession();
    saveWindowFrame();
    // The journals that were kept are written out last, since an untitled document's edits may
    // exist nowhere else once the program ends.
    for (const auto& document : documents_)
        if (EditedDocument* edited = document->view->document(); edited && edited->journal()) edited->journal()->flush();
}

bool AppDelegate::requestQuit() {
    // A second request, such as the close event during quitting, succeeds without asking again.
    if (isTerminating_) return true;
    if (!shouldTerminate()) return false;
    // Set before quit(), so that a close event that follows passes the event filter without
    // another confirmation.
    isTerminating_ = true;
    willTerminate();
    QCoreApplication::quit();
    return true;
}

// Work given here waits while the window has yet to paint and runs at once afterwards, in the
// order it was handed over.
void AppDelegate::afterFirstFrame(std::function<void()> work) {
    if (holdingBuilds_)
        heldBuilds_.push_back(std::move(work));
    else
        work();
}

void AppDelegate::releaseHeldBuilds() {
    // Cleared first, so that work requested by one of the started builds runs directly. Both the
    // paint and the timer lead here; the exchange leaves an empty queue for whichever comes
    // second.
    holdingBuilds_ = false;
    for (auto& start : std::exchange(heldBuilds_, {})) start();
}

// Closing the main window quits, through the same confirmation: there is no dock icon here to
// bring a hidden window back.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Once this paint is done, the first frame is on the screen.
    if (holdingBuilds_ && window_ && watched == window_.get() && event->type() == QEvent::Paint)
        QMetaObject::invokeMethod(this, &AppDelegate::releaseHeldBuilds, Qt::QueuedConnection);
    // The filter sees the event before the splitter does, so the divider is placed by a queued
    // call, after the splitter has taken its new size.
    if (watched == splitView_ && event->type() == QEvent::Resize) {
        QMetaObject::invokeMethod(this, &AppDelegate::placeDivider, Qt::QueuedConnection);
        return false;
    }
    if (window_ && watched == window_.get() && event->type() == QEvent::Close && !isTerminating_) {
        if (!requestQuit()) {
            // Ignoring the event keeps the window open, and returning true keeps it from reaching
            // the window. Once quitting is agreed, the event goes on and the window closes
            // normally.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Call after documents_ has changed and before selecting a row, as the sidebar learns of added and
// removed documents through this count.
void AppDelegate::showSidebarList() { sidebar_->setRowCount(static_cast<int>(documents_.size())); }

// Finds the document by identity, not by path. Callbacks use it to learn whether their document is
// still open and in which row.
std::optional<int> AppDelegate::positionOf(const Document* document) const {
    for (std::size_t i = 0; i < documents_.size(); ++i)
        if (documents_[i].get() == document) return static_cast<int>(i);
    return std::nullopt;
}

} // namespace quorvex
