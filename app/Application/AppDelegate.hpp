#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Application/Document.hpp"
#include "Application/MenuValidation.hpp"
#include "Engine/FileWriter.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Application/UntitledDocuments.hpp"
#include "Settings/AppSettings.hpp"
#include "Views/Document/DocumentViewState.hpp"

class QMainWindow;
class QSplitter;

namespace quorvex {

class ContentContainerView;
class CancelToken;
class DocumentJob;
class DocumentListView;
class DocumentView;
class EditedDocument;
class InstanceServer;
class LongJobSlot;
class SaveProgressSheet;
class UserDefaults;

// The application's one delegate: owns the main window, the open documents, the settings and the
// session kept in the user defaults.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* openDocumentsKey = "QuorvexOpenDocuments";
    static constexpr const char* scrollRowsKey = "QuorvexScrollRows";
    static constexpr const char* activeIndexKey = "QuorvexActiveIndex";
    static constexpr const char* lastFilePathKey = "QuorvexLastFilePath";
    static constexpr const char* sidebarWidthKey = "QuorvexSidebarWidth";
    static constexpr const char* infoPaneWidthKey = "QuorvexInfoPaneWidth";
    static constexpr const char* recentDocumentsKey = "QuorvexRecentDocuments";
    static constexpr const char* windowFrameKey = "QuorvexMainWindow";
    static constexpr int maximumRecentDocuments = 15;
    static constexpr double spillLeftoverAge = 60; // seconds
    // A preview page folder younger than this may be one another instance is just making.
    static constexpr std::chrono::seconds previewLeftoverAge{60};

    // Everything persistent goes to defaults; journals live under journalRoot.
    explicit AppDelegate(UserDefaults& defaults, std::filesystem::path journalRoot = defaultJournalRoot());
    ~AppDelegate() override;
    static std::filesystem::path defaultJournalRoot();

    // Appearance and the settings callback, then the main window (sidebar and content area side
    // by side), shown. Files the system asks to open may come next (openURLs), then
    // finishLaunching.
    // With showing later, the window stays hidden until finishLaunching has restored the session,
    // so that its first frame already shows the documents' text rather than an empty window; the
    // notices told meanwhile wait for it.
    enum class Showing { now, later };
    void launch(Showing showing = Showing::now);
    // Runs work once the window's first frame is painted (at once when it already is): what the
    // first frame does not show waits, so that the document's text comes up sooner.
    void afterFirstFrame(std::function<void()> work);
    // Queued for a later turn of the event loop: the session restore, untitled documents left
    // out, removal of unused placeholders and stale journals; spill files left by an earlier run
    // are removed on a background queue.
    void finishLaunching();
    // Takes files handed over by later starts of the application on socket.
    bool listenForOtherInstances(const std::filesystem::path& socket);
    // The system's request to open files (command line, a later start): the session of the last
    // run is then not restored.
    void openURLs(const QStringList& paths);

    QMainWindow* window() const { return window_.get(); }
    QSplitter* splitView() const { return splitView_; }
    DocumentListView* sidebar() const { return sidebar_; }
    ContentContainerView* contentContainer() const { return contentContainer_; }
    AppSettings& settings() { return settings_; }
    UserDefaults& defaults() { return defaults_; }
    const UntitledDocuments& untitledDocuments() const { return untitledDocuments_; }

    // The one slot for a long job and the sheet of the job that runs now (none when idle). Commands
    // that start a long job disable themselves while jobs().isBusy().
    LongJobSlot& jobs() const;
    SaveProgressSheet* saveProgressSheet() const;

    const std::vector<std::shared_ptr<Document>>& documents() const { return documents_; }
    std::optional<int> activeIndex() const { return activeIndex_; }
    Document* activeDocument() const;
    DocumentView* activeView() const;

    // Every request to open files enters here.
    void openDocuments(const QStringList& paths);
    void openReadyDocuments(const QStringList& paths);
    std::shared_ptr<Document> makeDocument(const QString& path);
    void selectDocument(int index);
    // The document step places after the active one in the list, round from the end to the start.
    void selectDocumentAfter(int step);
    void documentDidUpdate(const std::shared_ptr<Document>& document);
    void closeDocument(int index);
    void closeActiveDocument();
    void tearDownDocument(int index);
    void updateTitle();
    int nextUntitledNumber() const;
    // File > New: a new placeholder, opened as the next untitled document.
    void newDocument();
    // File > Open…: a file chooser for several files, not blocking the window.
    void openDocument();
    // Shows the main window again and brings it to the front; with no document open, restores
    // the last session (unless files were asked for).
    void reopen();

    // Edits a journal kept from an earlier session: asked about while a document is made. which,
    // when the file has more than one journal holding changes, tells this one from the others.
    enum class RecoveryChoice { recover, recoverOntoModifiedFile, keepPending, discard };
    RecoveryChoice askToRecover(const Document& document, const std::string& which = {});
    RecoveryChoice askToRecoverOntoModifiedFile(const Document& document, const std::string& which = {});
    RecoveryChoice askToKeepUnrecoverableEdits(const Document& document, const std::string& which = {});
    // The journal is there but cannot be read (problem says which file and why).
    RecoveryChoice askAboutUnreadableJournal(const Document& document, const std::string& problem,
                                             const std::string& which = {});
    // What became of the shown journal: its changes are in the document, it was given a fresh
    // baseline, or it was set aside untouched.
    enum class RecoveryResult { recovered, discarded, kept };
    // basis: the document as it was when the question was asked; recovery replays the journal
    // only onto that text.
    RecoveryResult apply(RecoveryChoice choice, Document& document, DocumentJob* basis = nullptr);
    // Every journal the document's path has (its own, and those that kept the changes of a session
    // beside it): each one holding changes is offered in turn, newest first, until one is
    // recovered; the rest are kept and told. The document ends with a journal of its own.
    void recoverJournals(Document& document, DocumentJob* basis);
    // Says in the window when the document's edits stop being protected by its journal (once, not
    // per keystroke; at opening, once per run) and when they are again. Protection is taken up
    // again here, when it can be, after it stopped.
    void tellProtection(Document& document, bool opening);

    // Saving and reloading (Saving.cpp, Reload.cpp). Each command acts on the active document;
    // isEnabled() with its menu action says whether it is available now.
    using SaveCompletion = std::function<void(bool written)>;
    using WrittenFile = std::shared_ptr<const FileWriter::WrittenFile>;
    void save();
    void saveAs();
    void reloadActiveFromDisk();
    // Asks for a destination for an untitled document and saves there.
    void saveUntitled(const std::shared_ptr<Document>& document, SaveCompletion completion = {});
    // The streamed save behind the progress sheet; completion (once, on the main thread) says
    // whether the file was written.
    void performSave(const std::shared_ptr<Document>& document, const std::string& destination,
                     SaveCompletion completion = {});
    // Another program writing the document's file in place (OtherWriters.cpp). While anything of a
    // document reads the file's bytes (all but a followed document without edits), a lease makes
    // that program wait until they are copied aside; where none is had, a sample of the bytes read
    // is kept instead, so that a change other than an append can be told.
    void keepTextFromOtherWriters(Document& document);
    // After a change on disk: true, once told in a sheet, when the text shown may no longer be what
    // was read (the file was written in place and its bytes could not be kept). Either way a
    // journal whose edits lay over the changed bytes stops being replayable over the file.
    bool noteChangeUnderText(const std::shared_ptr<Document>& document);
    // Before a save of a document whose text may mix in another program's bytes: asks, and saves
    // on "Save Anyway" (true: the question is up, the save waits for it).
    bool askBeforeSavingChangedText(const std::shared_ptr<Document>& document, const std::string& destination,
                                    SaveCompletion completion);
    // The alert for a save over a file that changed on disk under unsaved edits; keptPath, when
    // given, is where a write that found the file changed left the text it wrote.
    void presentDiskChangeConflict(const std::shared_ptr<Document>& document, const std::string& keptPath = {});
    // A write of document's text to destination that failed: nothing for a cancel; when another
    // program changed destination during the write, every document showing that file is marked
    // changed on disk and document's conflict alert (or, for another file, "Save Failed") says
    // where the written text is kept; "Save Failed" with the error's sentence otherwise. A write
    // that was put in place while another program's file was kept beside it (keptReplaced, document
    // may then be null) is told in a sheet naming both.
    void presentWriteFailure(const std::shared_ptr<Document>& document, const std::string& destination,
                             const FileWriter::WriteError& error);
    // Shows that alert, and says so, when the file changed on disk since it was mapped.
    bool presentConflictIfChangedOnDisk(const std::shared_ptr<Document>& document);
    // Every job that writes a file asks this first: when destination is an open document's file
    // and that file changed on disk since it was mapped (reported by the watcher or not yet), that
    // document's conflict alert shows and true says that nothing may be written.
    bool presentConflictBeforeWriting(const std::string& destination);
    // destination for a write that the check above let through: with the file an open document
    // shows there, as it was mapped, so that a change after the check is never overwritten either.
    FileWriter::WriteDestination checkedDestination(const std::string& destination) const;
    // The open documents whose file is path (by name, or the same file through another name).
    std::vector<std::shared_ptr<Document>> documentsOfFile(const std::string& path) const;
    // The one path that maps a document's file again; false (after an alert) when the file
    // cannot be mapped, which leaves the document as it was. After a write it maps the file the
    // writer put in place, and marks the document changed on disk when path holds another by now.
    bool reload(const std::shared_ptr<Document>& document, const std::string& path, bool preserveScroll,
                bool inheritingHistory, const WrittenFile& written = nullptr);
    // The watcher's report: absorbed while the document follows its file, else marked as a
    // change on disk.
    void fileDidChangeOnDisk(const std::shared_ptr<Document>& document);
    // Follow mode (Following.cpp): View > Follow File for the active document, and the decision
    // taken for a change of a followed file.
    void toggleFollowing();
    void absorbGrowth(const std::shared_ptr<Document>& document);
    // Conversion of a single-byte document to UTF-8 (ConvertToUTF8.cpp): File > Convert to UTF-8…
    // for the active document, and the offer a document view makes after refusing a character.
    void convertToUTF8();
    void offerConversionToUTF8(DocumentView* view);
    // Shows the active titled document's file in the file manager.
    void revealInFinder();
    bool canRevealInFinder() const;
    // Whether the file at the document's path is another file, or was written, since it was mapped.
    static bool fileChangedSinceMapped(const Document& document);
    // The name proposed when an untitled document is saved.
    std::string suggestedFileName(const Document& document) const;
    bool isRunningJob() const;
    // What the menus' validation looks at now, and whether it enables an action: the one place
    // that decides, for the menus and toolbar as for anyone else who asks.
    MenuState menuState() const;
    bool isEnabled(MenuAction action) const { return validateMenuItem(action, menuState()).enabled; }
    // Too many expression matches to replace as edits in view: offers the streamed rewrite into
    // the document's file or a new one (StreamedRegexReplace.cpp).
    void offerStreamedRegexReplace(const RegexReplacementRule& rule, int64_t matchCount, bool isTruncated,
                                   DocumentView* view);
    void streamRegexReplace(const RegexReplacementRule& rule, const std::shared_ptr<Document>& document,
                            const std::string& destination, bool reloading);
    std::shared_ptr<Document> sharedDocument(const Document* document) const;

    // The Saved Patterns window, which the menus own; the find bars ask for it through here.
    std::function<void()> showPatternLibrary;

    // Tells the user, in a sheet on the main window that does not hold up anything else, that a
    // file the application keeps for itself was set aside or cannot be written, under message
    // (defaultNoticeMessage when empty). Each sentence is shown once per run; sentences that come
    // while the sheet of their message is up join it. whileEditing: something that happened as
    // the user typed, told every time, in an alert beside the window that leaves it the keyboard.
    static constexpr const char* defaultNoticeMessage = "Quorvex could not use some of its own files";
    void showNotice(const std::string& sentence, const std::string& message = {}, bool whileEditing = false);
    QMessageBox* noticeAlert(const std::string& message = {}) const;

    // Settings: appearance, then font and invisible characters of every document.
    void applySettings();

    // Session.
    void persistSession();
    void restoreSessionIfNeeded();
    void reopenUntitledDocumentsLeftOut();
    void removeUnusedPlaceholders();
    void removeStaleJournals();
    double sidebarWidth();
    // The info pane's width, one for every document: read from the defaults once, kept in memory
    // and stored again each time a divider drag changes it.
    double infoPaneWidth();

    // Recent documents, newest first.
    void rememberRecentDocument(const QString& path);
    QStringList recentDocumentPaths() const;
    void clearRecentDocuments();

    // Quitting: asks when edits would be lost; true when the application may end. Then
    // willTerminate saves the session and makes the journals durable.
    bool shouldTerminate();
    void willTerminate();
    // Both, then ends the event loop; false when the user cancelled.
    bool requestQuit();

signals:
    void noticeShown(const QString& sentence);
    // The document list, the active document or its edits changed: what the menus and the toolbar
    // offer may differ now.
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void restoreWindowFrame();
    void placeDivider();
    void saveWindowFrame();
    void showSidebarList();
    void presentClosePrompt(const std::shared_ptr<Document>& document);
    // "Save…" of the close prompt: close(true) once the document's text is safely written.
    void saveBeforeClosing(const std::shared_ptr<Document>& document, SaveCompletion close);
    std::optional<int> positionOf(const Document* document) const;
    void discardLeftovers(const Document& document);
    // The active document when Save or Save As goes on with it: an untitled one is handed to the
    // save panel here, and one without unsaved edits is left alone.
    std::shared_ptr<Document> documentToSave();
    void finishSave(const std::shared_ptr<Document>& document, const std::string& destination, const WrittenFile& written);
    // Jobs that write the document's file and then map it again (save, conversion, streamed
    // replace into the file): a paste under way lands first, no other job of the view applies
    // anything meanwhile, and closing the view cancels the write.
    std::shared_ptr<DocumentJob> beginFileWrite(const Document& document, const std::shared_ptr<CancelToken>& token);
    // Whether the written file may take the document's place: false, after telling the user, when
    // the document changed while it was written (the document keeps its text).
    bool mayMapWrittenFile(DocumentJob& job);
    // After a save the bytes are those shown: the caret, the selection and the place stay.
    bool reloadSaved(const std::shared_ptr<Document>& document, const std::string& destination,
                     const WrittenFile& written);
    void moveUntitled(const std::shared_ptr<Document>& document, const std::string& destination,
                      const WrittenFile& written);
    void startWatching(const std::shared_ptr<Document>& document);
    void absorbPendingGrowth(const std::shared_ptr<Document>& document);
    void offerConversionToUTF8(const std::shared_ptr<Document>& document);
    void convert(const std::shared_ptr<Document>& document, const std::shared_ptr<EditedDocument>& edited);
    void finishConversion(const std::shared_ptr<Document>& document, const FileWriter::WriteResult& result);
    void reloadFollowedFile(const std::shared_ptr<Document>& document);
    void showSaveFailed(const std::string& text);
    // An application-modal warning titled title, text its informative text.
    void showFailure(const char* title, const std::string& text);
    bool isInUntitledFolder(const std::string& path) const;
    // Starts the index builds held while the window came up; later ones start at once.
    void releaseHeldBuilds();
    void showWindow();
    // The main window, shown first when it is still held for its first frame: an alert that comes
    // while launching stands over the window it belongs to.
    QWidget* shownWindow();

    UserDefaults& defaults_;
    AppSettings settings_;
    UntitledDocuments untitledDocuments_;
    DocumentViewStateStore viewStates_;
    std::filesystem::path journalRoot_;
    std::unique_ptr<QMainWindow> window_;
    QSplitter* splitView_ = nullptr;
    DocumentListView* sidebar_ = nullptr;
    ContentContainerView* contentContainer_ = nullptr;
    InstanceServer* instanceServer_ = nullptr;
    std::vector<std::shared_ptr<Document>> documents_;
    std::optional<int> activeIndex_;
    std::optional<double> sidebarWidth_;
    std::optional<double> infoPaneWidth_;
    bool didOpenFromURL_ = false;
    bool isSettingSidebarWidth_ = false;
    bool isTerminating_ = false;
    // From the launch until the window's first frame is painted, the background index
    // builds wait, so that their threads leave the processors to the launch (a loaded machine
    // otherwise stretches it by tens of milliseconds); the heads they published show meanwhile.
    bool holdingBuilds_ = false;
    bool windowHeld_ = false; // launched to be shown once the session is restored
    std::vector<std::function<void()>> heldBuilds_;
    std::map<std::string, QPointer<QMessageBox>> noticeAlerts_;
    std::set<std::string> shownNotices_;
    std::vector<std::pair<std::string, std::string>> pendingNotices_; // sentence, message
};

} // namespace quorvex
