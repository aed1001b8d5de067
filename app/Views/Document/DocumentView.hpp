#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <vector>

#include "CSV/CSVColumnEditing.hpp"
#include "CSV/CSVDialect.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/OtherLineList.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/JournalReplay.hpp"
#include "Highlighting/Language.hpp"
#include "Patterns/SavedPattern.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Views/Document/DocumentViewState.hpp"
#include "Views/Document/LineRewrites.hpp"

class QAction;
class QBoxLayout;
class QScrollBar;
class QStackedWidget;

namespace quorvex {

class AppSettings;
class EditModel;
class EditedDocument;
class FormatBar;
class FindController;
class GoToLineSheet;
class InfoPane;
class InfoPaneDivider;
class LineIndex;
class MappedFile;
class MarkdownMode;
class StatisticsScan;
class StatusBar;
class ViewportView;

// The view of one open document: the text viewport with its own scroller, the status bar, and
// places where the find bar, the format bar, a panel under the text (search results), a pane
// beside it (file information) and pages that stand in for the text (a rendered preview) are put.
// From the top: format bar, find bar, text, bottom panel, status bar; the side pane runs the
// whole height at the right. A bar or panel that is hidden takes no room.
class DocumentView : public QWidget {
    Q_OBJECT
public:
    explicit DocumentView(QWidget* parent = nullptr);
    ~DocumentView() override;

    ViewportView* viewport() const { return viewport_; }
    QScrollBar* scroller() const { return scroller_; }
    // The sideways bar under the text, shown while a drawn row is wider than the text area.
    QScrollBar* sidewaysScroller() const { return sidewaysScroller_; }
    StatusBar* statusBar() const { return statusBar_; }
    // The rendered Markdown page that can stand in for the text.
    MarkdownMode& markdown() const { return *markdown_; }
    // The edited document the viewport shows; none before the first load.
    EditedDocument* document() const;
    // The pending literal Replace All, shared by every edited document this view builds.
    const std::shared_ptr<EditModel>& editModel() const { return editModel_; }
    const std::shared_ptr<MappedFile>& mappedFile() const { return mappedFile_; }
    const std::shared_ptr<MappedFile>& file() const { return mappedFile_; }
    const std::optional<FileFormat>& fileFormat() const { return fileFormat_; }

    // The strip that chooses the mode (text, table, Markdown) and the table's dialect.
    FormatBar* formatBar() const { return formatBar_; }
    // Places for the components others build; the view takes ownership. Setting one again
    // replaces (and deletes) the previous widget.
    void setFindBar(QWidget* bar);
    void setBottomPanel(QWidget* panel);
    void setSidePane(QWidget* pane);
    QWidget* findBar() const { return findBar_; }
    QWidget* bottomPanel() const { return bottomPanel_; }
    QWidget* sidePane() const { return sidePane_; }
    // Page 0 is the text (viewport and scroller); a preview adds its page and makes it current.
    QStackedWidget* textArea() const { return textArea_; }

    // Shows a file. Builds a new edited document (keeping the add buffer and history of the one
    // shown when inheritingHistory), which is not editable until setFileFormat says how.
    void load(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, bool inheritingHistory = false,
              bool keepingViewMode = false);
    // Stops what the view runs and makes the document's journal durable; the view stays usable.
    void close();
    // Font and invisible characters from the settings.
    void apply(const AppSettings& settings);
    // Pushes the encoding, editability and newline bytes into the viewport and the document.
    void setFileFormat(const std::optional<FileFormat>& format);

    // The reaction to any change of the document's bytes.
    void documentWasEdited();
    // A pending rule with matches, or edits since the document was built (undo does not clear them).
    bool hasUnsavedEdits() const;
    // A pending rule whose scan is still running: it may yet find matches.
    bool hasUnfinishedReplaceAllScan() const;
    // Whether the journal could bring every edit back: a replayable journal, and any pending rule
    // recorded beside it.
    bool journalHoldsEveryEdit() const;

    void syncScroller();
    void syncSidewaysScroller();
    void updateStatusBar();

    bool isFollowing() const { return isFollowing_; }
    void setFollowing(bool following);
    // Follow mode is allowed while the piece table was never edited (undo does not count) and no
    // replacement rule is pending; also when nothing is shown.
    bool canFollow() const;
    // Swaps in a larger mapping of the same file (its index already extended) as a fresh
    // document, keeping the scroll row, the selection and the journal, whose baseline becomes the
    // grown file; scrolls to the end when pinToEnd. A running search is repeated over it.
    void adoptGrownFile(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, bool pinToEnd);
    // A single-byte text document with no pending replacement rule can be rewritten as UTF-8.
    bool canConvertToUTF8() const;
    // Text the viewport refused because the document's encoding cannot hold it: explained once
    // per view in a sheet that offers the conversion (onOfferConversionToUTF8).
    void explainUnrepresentableText(const std::u16string& text);
    std::function<void()> onOfferConversionToUTF8;
    const Language& detectedLanguage() const { return detectedLanguage_; }
    const std::optional<Language>& chosenLanguage() const { return chosenLanguage_; }
    void setChosenLanguage(std::optional<Language> language);
    const Language& effectiveLanguage() const { return chosenLanguage_ ? *chosenLanguage_ : detectedLanguage_; }
    // The language menu of the status bar and the menu bar, made afresh at each call: Automatic
    // (naming the detected language), then Plain Text and every language by name; the current
    // choice is checked. Choosing an item chooses its language for this view.
    QList<QAction*> languageMenuItems(QObject* parent);
    // None chooses automatically. Applies the language and remembers it for the file.
    void chooseLanguage(std::optional<Language> language);

    // Find and replace: the find bar, the search results panel and the search over the text.
    FindController& find() const { return *find_; }
    void showFindBar(bool replace);
    void hideFindBar();
    void findNext();
    void findPrevious();
    void toggleSearchResults();
    // Shows the bar (with the replace row when the pattern has a replacement), fills it from a
    // saved pattern and searches.
    void setPattern(const SavedPattern& pattern);
    // Asked of the application: the saved-pattern window (the find bar's Manage Saved
    // Patterns…), and the streamed rewrite offered when an expression has too many matches to
    // replace as edits.
    std::function<void()> onShowPatternLibrary;
    std::function<void(const RegexReplacementRule& rule, int64_t matchCount, bool isTruncated)> onOfferStreamedRegexReplace;

    // Asked of the application: opens a local text file as a document (a link on the Markdown page).
    std::function<void(const QString& path)> onOpenDocument;

    // Told after every edit (the application updates the sidebar's dot).
    std::function<void()> onEdit;
    // Told when an edit or a pending replacement ended follow mode (the document can no longer
    // follow its file).
    std::function<void()> onFollowingEnded;

    // Crash-recovery journals: every load opens the file's journal under the journal root (the
    // application gives every view its root; a view without one journals nothing): the one this
    // view writes for the path, else the path's own folder, else, when that one is set aside for a
    // later opening, held by another running Quorvex or not this user's, the first numbered folder
    // free of all three.
    void setJournalRoot(std::filesystem::path root) { journalRoot_ = std::move(root); }
    bool hasJournalRoot() const { return !journalRoot_.empty(); }
    std::shared_ptr<EditJournal> openJournal(const MappedFile& file);
    // The numbered journals of the shown file's path that are there now, other than the one shown
    // and those set aside; one held by another running Quorvex is set aside at once.
    std::vector<std::shared_ptr<EditJournal>> otherJournalsOfFile();
    // Makes journal the shown document's, the one its edits go to.
    void useJournal(std::shared_ptr<EditJournal> journal);
    // Gives the shown document a journal of its own after the ones found were set aside or gone.
    std::shared_ptr<EditJournal> useJournalOfItsOwn();
    // Whether the shown document's edits are protected against a crash: its journal holds every
    // one, which it is made to again, when it can, after it stopped. The sentence that says why not
    // otherwise.
    bool journalProtectsEdits();
    std::string journalProblem() const;
    // Clears the pending rule as the document it was pending over goes (a load, a close).
    void dropRuleWithDocument();
    // What the shown document's journal holds from an earlier session: its edits, or else the
    // Replace All that was pending.
    EditJournal::RecoveryState journalRecoveryState() const;
    // After journalRecoveryState() gave unreadable: the sentence that says what cannot be read.
    std::string journalRecoveryProblem() const;
    // Replays the journal's edits, when it has any, then sets the Replace All that was pending, when
    // one was; false when either cannot be brought back.
    JournalReplay recoverJournal();
    // Leaves the shown journal's files as they are for a later opening (the view holds it, so that
    // neither this run nor another one writes there); this session's edits go to another one.
    void keepPendingJournal();
    void keepJournal(std::shared_ptr<EditJournal> journal);
    // A journal set aside is another running Quorvex's: the file is open there too.
    bool isOpenElsewhere() const;
    // For each journal folder of the file set aside because it is not this user's (another
    // user's, a symbolic link, no folder), the sentence that says what it is.
    std::vector<std::string> foreignJournalProblems() const;

    // Per-file view state. Without a store nothing is remembered.
    void setViewStateStore(DocumentViewStateStore* store) { viewStateStore_ = store; }
    // The mode ("text", "csv", "markdown") and table dialect, kept for the format bar, which
    // owns them once it exists; setting them records the file's view state.
    const std::string& viewMode() const { return viewMode_; }
    const CSVDialect& dialect() const { return dialect_; }
    void setViewMode(const std::string& mode, const CSVDialect& dialect);
    // Asked to show a remembered mode and dialect when a file is loaded; the format bar shows it
    // unless this is replaced (CSV without a dialect and unavailable Markdown fall back to Text).
    std::function<void(const std::string& mode, std::optional<CSVDialect> dialect)> onRestoreViewMode;
    // Records the present state for the shown file; restores a file's remembered state.
    void rememberViewState();
    void restoreViewState(const MappedFile& file);
    // Column insertions and removals since the file was loaded, less those undone: while there
    // are any, the widths remembered stay those of the file as saved.
    int unsavedColumnChanges = 0;

    // Commands that work on the text (find, Go to Line, Process Lines) bring it back from the
    // Markdown page first, at the place the page showed: the mode becomes "text", the format bar is
    // told through onLeaveMarkdownMode, then the page goes. Nothing happens when the page is not shown.
    void leaveMarkdownPreview();
    std::function<void()> onLeaveMarkdownMode;

    // Go to Line: asks for a line number in a sheet and scrolls that line into view; the caret and
    // the selection stay where they are. A document without lines asks nothing.
    void showGoToLineSheet();

    // The info pane at the right edge, hidden at first. While it is shown, words and characters
    // are counted in the background, counted again a moment after the last edit.
    void toggleInfoPane();
    bool isInfoPaneVisible() const { return infoPaneVisible_; }
    InfoPane* infoPane() const { return infoPane_; }
    InfoPaneDivider* infoDivider() const { return infoDivider_; }
    // The width asked for; the pane shows it within what the view's width allows (the text keeps
    // 300 pixels, the pane never gets narrower than 180).
    int infoPaneWidth() const { return infoPaneWidth_; }
    // The application hands every view the width last dragged in any of them.
    void setInfoPaneWidth(int width);
    std::function<void(int width)> onInfoPaneWidthChange;
    // Fills the pane's rows from the engine as it is now; also called when the line index grows.
    void updateInfoPane();
    void dragInfoDivider(QPoint windowPoint);
    const std::shared_ptr<StatisticsScan>& statisticsScan() const { return statisticsScan_; }

    // Whole-document line rewrites. The document's lines go through transform on a worker behind
    // the progress sheet titled title; the result replaces the document as one undoable edit (an
    // empty result empties it; a cancelled run changes nothing). Documents longer than
    // wholeDocumentRewriteLimit bytes, and documents that may not be replaced as a whole, are
    // refused through the completion before any sheet shows. The completion runs on the main
    // thread, and not at all when the view is gone by then.
    void rewriteLines(const QString& title, LineRewriteCompletion completion, LineTransform transform);
    // Process Lines over the whole document.
    void processLines(const LineOperation& operation, LineRewriteCompletion completion);
    // A set operation of the document's lines against another list, loaded on the worker.
    void processSetOperation(SetOperationKind kind, OtherLineList other, LineMatchOptions options,
                             LineRewriteCompletion completion);
    // Whether the set operation could write the lines it keeps to a file without the size limit.
    bool canStreamSetOperation(SetOperationKind kind) const;
    // Writes the lines of the document that a subtract or intersect keeps to destination, through
    // a temporary file beside it, without a size limit. The completion always runs, also when the
    // view is gone by then.
    void streamSetOperation(SetOperationKind kind, OtherLineList other, LineMatchOptions options,
                            const FileWriter::WriteDestination& destination, StreamedLinesCompletion completion);

    // Table mode: delimited data shown as aligned columns measured from the document's head, in
    // the encoding the viewport reads the text in.
    void applyCSVRendering(bool enabled, const CSVDialect& dialect);
    // Sorts the table by a column behind the progress sheet; no direction reverses a column
    // sorted ascending and sorts any other one ascending.
    void sortCSV(int column, std::optional<bool> descending);
    // Inserts or removes a column in every row, one undoable edit that also restores the widths.
    void changeCSVColumns(const CSVColumnChange& change);
    // The widths chosen by the user once a column was inserted or removed.
    static std::map<int, int> chosenWidths(const std::map<int, int>& chosen, const CSVColumnChange& change,
                                           const std::vector<int>& current);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Ends follow mode once the document can no longer follow its file.
    void endFollowingUnlessPossible();
    // A pending rule whose count ended without a match changes nothing: no unsaved change, so
    // the journal drops its record of it, which a crash would otherwise offer back.
    void forgetRuleThatFoundNothing();
    void placeInColumn(QWidget*& slot, QWidget* widget, int order);
    void scrollerActionTriggered(int action);
    void scrollToEnteredLine(const QString& text);
    QAction* languageItem(const QString& title, const std::optional<std::string>& identifier, QObject* parent);
    void buildFormatBar();
    void formatBarDidSelect(int mode);
    void formatBarDidChange(const CSVDialect& dialect);
    void restoreViewMode(const std::string& mode, std::optional<CSVDialect> dialect);
    void updateMarkdownAvailability();
    // Measures the shown table again (the text is now read in another encoding), keeping the
    // widths the user chose and the sort indicator.
    void remeasureTable();
    void rewriteCSVColumns(const CSVColumnChange& change, const CSVDialect& dialect, int64_t caretRow);
    void finishCSVColumnChange(const CSVColumnChange& change, const Bytes& bytes, int64_t caretRow);
    void presentCSVColumnRefusal(const CSVColumnChange& change, int64_t size);
    void presentCSVSortFailure(const LineRewriteResult& result);
    QString progressTitle(const CSVColumnChange& change) const;
    void buildInfoPane();
    int shownInfoPaneWidth() const;
    void startStatisticsScan(const EditedDocument& edited);
    void stopStatisticsScan();
    void infoPaneDocumentWasEdited();
    void infoPaneDocumentWasLoaded();
    static QString formatSize(int64_t byteCount);
    static QString fileTypeDescription(const MappedFile& file);

    ViewportView* viewport_;
    QScrollBar* scroller_;
    QScrollBar* sidewaysScroller_ = nullptr;
    QStackedWidget* textArea_;
    StatusBar* statusBar_;
    MarkdownMode* markdown_;
    QBoxLayout* column_;
    QBoxLayout* row_;
    FormatBar* formatBar_ = nullptr;
    QWidget* findBar_ = nullptr;
    QWidget* bottomPanel_ = nullptr;
    QWidget* sidePane_ = nullptr;
    std::shared_ptr<EditModel> editModel_;
    std::shared_ptr<MappedFile> mappedFile_;
    std::optional<FileFormat> fileFormat_;
    bool isFollowing_ = false;
    bool hasExplainedUnrepresentableText_ = false;
    Language detectedLanguage_ = Language::plain();
    std::optional<Language> chosenLanguage_;
    bool isSyncingScroller_ = false;
    DocumentViewStateStore* viewStateStore_ = nullptr;
    std::filesystem::path journalRoot_;
    bool isKept(const std::filesystem::path& folder) const;
    // A journal on folder, unless another running Quorvex holds it or it is not this user's
    // (EditJournal::isForeign): then it is set aside.
    std::shared_ptr<EditJournal> journalUnlessSetAside(const std::filesystem::path& folder);
    // Journals set aside for a later opening, held for as long as the view lives.
    std::vector<std::shared_ptr<EditJournal>> keptJournals_;
    // The path whose journal this view writes, and that journal's folder.
    std::string journalPath_;
    std::filesystem::path journalFolder_;
    // Whether the pending rule is recorded in the journal (none pending counts as recorded).
    bool ruleRecorded_ = true;
    std::string viewMode_ = "text";
    CSVDialect dialect_;
    std::map<int, int> columnWidthsOnDisk_;
    FindController* find_ = nullptr;
    QPointer<GoToLineSheet> goToLineSheet_;
    InfoPane* infoPane_ = nullptr;
    InfoPaneDivider* infoDivider_ = nullptr;
    QWidget* infoColumn_ = nullptr;
    bool infoPaneVisible_ = false;
    int infoPaneWidth_ = 240;
    std::shared_ptr<StatisticsScan> statisticsScan_;
    QTimer statisticsRefreshTimer_;
};

} // namespace quorvex
