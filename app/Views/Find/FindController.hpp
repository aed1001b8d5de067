#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Search/RegexOptions.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Search/ReplacementRule.hpp"
#include "Storage/TextEncoding.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/SearchResultsPanel.hpp"

namespace quorvex {

class DocumentJob;
class EditedDocument;
class SearchScan;
class ViewportView;

// The search and replace of one document window: turns what the find bar reports into one
// background whole-document search over the edited document, keeps the current match, writes
// the bar's status lines, hands the scan to the viewport for highlighting, runs Replace All and
// feeds the results panel. The window owns the three widgets and this; main thread only.
class FindController : public QObject, public FindBarDelegate {
    Q_OBJECT
public:
    static constexpr int debounceMilliseconds = 300;
    static constexpr int64_t scanWindow = 67'108'864;
    // Documents up to this length are searched while typing; longer ones on Return.
    static constexpr int64_t liveSearchLimit = 67'108'864;
    // Replace All makes at most this many edits; more matches go another way.
    static constexpr int64_t inMemoryReplaceLimit = 2000;
    static constexpr int64_t listAllMatchesLimit = 4'194'304;
    // A search that jumps to its first match in a document longer than this also runs a probe in
    // small windows, which finds that match long before the whole-size windows report.
    static constexpr int64_t firstMatchProbeThreshold = 16'777'216;
    static constexpr int64_t firstMatchProbeWindow = 262'144;

    FindController(ViewportView& viewport, FindBar& bar, SearchResultsPanel& panel, QObject* parent = nullptr);
    ~FindController() override;

    // Told to the window.
    // The bar or the panel was shown or hidden: give them their heights.
    std::function<void()> onLayoutChange;
    // Replace All edited the document: the window marks itself edited and refreshes what
    // follows the text (which ends in documentWasEdited()).
    std::function<void()> onDocumentChangedProgrammatically;
    // The window's edited mark: a pending replacement with matches, or edits.
    std::function<void(bool edited)> onEditedMarkChange;
    // Too many regular-expression matches to replace as edits: the application offers the
    // streamed rewrite (the rule, the count, whether the count stopped at the scan's limit).
    std::function<void(const RegexReplacementRule& rule, int64_t matchCount, bool isTruncated)> onOfferStreamedRegexReplace;
    std::function<void()> onShowPatternLibrary;

    FindBar& findBar() const { return bar_; }
    SearchResultsPanel& resultsPanel() const { return panel_; }
    bool isFindBarVisible() const { return findBarVisible_; }
    bool isResultsVisible() const { return resultsVisible_; }

    // Commands of the window and its menus.
    void showFindBar(bool replace);
    void hideFindBar();
    void findNext();
    void findPrevious();
    void toggleSearchResults();
    // Shows the bar (with the replace row when the pattern has a replacement) and searches for
    // a saved pattern.
    void usePattern(const SavedPattern& pattern);
    // Replace All with what the bar holds.
    void replaceAll();

    // Search.
    void startSearch(const QString& query, bool caseSensitive, bool jumpToFirstMatch);
    void resetSearch();
    void moveToMatch(int64_t index);
    std::shared_ptr<SearchScan> makeSearchScan(const QString& query, bool caseSensitive, int64_t window = scanWindow) const;
    // After every edit: the scan stops, highlights go and the search runs again after a pause.
    void documentWasEdited();
    // The shown document grew by an append (a followed file): the search goes on over the
    // appended bytes, keeping its matches and its current match.
    void documentGrew();
    const std::shared_ptr<SearchScan>& searchScan() const { return searchScan_; }
    const QString& currentQuery() const { return currentQuery_; }
    int64_t currentMatchIndex() const { return currentMatchIndex_; }
    bool isLiveSearchPending() const { return liveSearchTimer_.isActive(); }
    bool isRefreshPending() const { return searchRefreshTimer_.isActive(); }
    const std::shared_ptr<SearchScan>& replaceAllScan() const { return replaceAllScan_; }
    // Replace All's count starts again over the text shown now, with what was last asked (a save
    // mapped the same text again, the text was edited).
    void recountReplaceAll();
    // The replace status of a count whose document changed in a way that no count can follow
    // (another document loaded, the view closed, a file written meanwhile).
    static QString changedWhileCountingStatus();

    // Replace.
    void updateEditStatus();
    // Sets a Replace All that was pending when Quorvex last stopped, as Replace All sets one.
    void restoreRule(const ReplacementRule& rule) { setRule(rule); }
    void updateReplacementPreview();
    // The sentence for a replacement holding a character the document's encoding cannot write.
    std::optional<QString> unrepresentableReplacementStatus(const QString& replacement) const;

    // Results panel.
    void refreshResultsPanel();
    std::optional<SearchResultRow> resultRow(int64_t index) const;

    // FindBarDelegate.
    void findBarQueryDidChange(FindBar& bar, const QString& query) override;
    void findBarDidSubmitQuery(FindBar& bar, const QString& query) override;
    void findBarRequestedNext(FindBar&) override { findNext(); }
    void findBarRequestedPrevious(FindBar&) override { findPrevious(); }
    void findBarRequestedClose(FindBar&) override { hideFindBar(); }
    void findBarDidRequestReplaceAll(FindBar& bar, const QString& query, const QString& replacement) override;
    void findBarRequestedRevert(FindBar& bar) override;
    void findBarReplacementDidChange(FindBar&, const QString&) override { updateReplacementPreview(); }
    std::optional<std::string> sampleText(int64_t maxBytes, int maxLines) override;
    void findBarToggledShowAllMatches(FindBar& bar) override;
    void findBarRequestedPatternLibrary(FindBar&) override {
        if (onShowPatternLibrary) onShowPatternLibrary();
    }

private:
    EditedDocument* document() const;
    TextEncoding encoding() const;
    RegexOptions regexOptions() const;
    bool scanFits(const SearchScan& scan) const;
    void searchDidProgress();
    // Runs searchScan_ over the shown document, reporting to searchDidProgress().
    void runSearchScan(const EditedDocument& shown);
    void continueSearch();
    void startFirstMatchProbe(const QString& query, bool caseSensitive, const EditedDocument& document);
    void stopFirstMatchProbe();
    // Scrolls the text to offset unless it is on screen.
    void reveal(int64_t offset);
    void updateMatchStatus();
    // Hands the viewport a scan to highlight and the current match's offset.
    void highlight(const std::shared_ptr<SearchScan>& scan, std::optional<int64_t> current);
    void clearHighlights();
    // Stops and drops the scan, its current match and the viewport's highlights.
    void dropScan();
    // The diagnosis of the query as an expression under the bar's options; none for literals.
    std::optional<QString> patternProblem(const QString& query) const;
    void redrawViewport();
    void setResultsVisible(bool visible);
    void setRule(const ReplacementRule& rule);
    void ruleDidProgress();
    // The replace status a pending rule's count gives now; none without a rule.
    std::optional<QString> ruleStatus() const;
    void startMaterializedReplaceAll(const QString& pattern, const QString& replacement);
    void stopReplaceAllCount();
    void finishReplaceAll(const std::shared_ptr<SearchScan>& scan, const QString& pattern, const QString& replacement);
    int64_t materializeReplaceAll(const SearchScan& scan, const QString& pattern, const QString& replacement);

    ViewportView& viewport_;
    FindBar& bar_;
    SearchResultsPanel& panel_;
    bool findBarVisible_ = false;
    bool resultsVisible_ = false;
    std::shared_ptr<SearchScan> searchScan_;
    QString currentQuery_;
    int64_t currentMatchIndex_ = -1;
    bool jumpToFirstMatch_ = false;
    // The document grew while the search ran: it continues when the search ends.
    bool growthPending_ = false;
    QTimer liveSearchTimer_;
    QString liveQuery_;
    QTimer searchRefreshTimer_;
    std::shared_ptr<SearchScan> replaceAllScan_;
    std::shared_ptr<DocumentJob> replaceAllJob_;
    std::pair<QString, QString> replaceAllRequest_;
    // What the bar last showed of the pending rule's count.
    std::optional<QString> ruleStatusShown_;
    // The count a Replace All made in the document says so until its edit is undone: the steps of
    // the history up to and including it, and the status shown.
    struct ReplacedStatus {
        std::size_t historySteps = 0;
        QString text;
    };
    std::optional<ReplacedStatus> replacedStatus_;
    std::shared_ptr<SearchScan> firstMatchProbe_;
};

} // namespace quorvex
