#include "Views/Find/FindController.hpp"

#include <QAction>
#include <QLineEdit>

#include <limits>

#include "Engine/DocumentSearch.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/UndoStack.hpp"
#include "Search/RegexDiagnostics.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Find/ReplacementExpansion.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {

int percentOf(const SearchScan& scan) { return int(scan.percentScanned()); }

// The match status and a pending rule's count are plain digits, whatever the locale; the count of
// an in-memory Replace All is a count like any other (DisplayText::count).
QString plain(int64_t number) { return QString::number(qlonglong(number)); }

QString fromUTF16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::u16string toUTF16(const QString& text) { return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())); }

// Decodes matched bytes as the preview shows them: single-byte documents fall back to ISO Latin 1.
std::u16string decodeForReplacement(const Bytes& bytes, TextEncoding encoding) {
    return encoding.decode(ByteView(bytes.data(), bytes.size()));
}

} // namespace

FindController::FindController(ViewportView& viewport, FindBar& bar, SearchResultsPanel& panel, QObject* parent)
    : QObject(parent), viewport_(viewport), bar_(bar), panel_(panel) {
    bar_.setDelegate(this);
    liveSearchTimer_.setSingleShot(true);
    liveSearchTimer_.setInterval(debounceMilliseconds);
    connect(&liveSearchTimer_, &QTimer::timeout, this, [this] {
        QString query = liveQuery_;
        // Only the query still in the field, and only when it is not what already runs.
        if (bar_.searchField()->text() == query && query != currentQuery_)
            startSearch(query, bar_.matchCase(), false);
    });
    searchRefreshTimer_.setSingleShot(true);
    searchRefreshTimer_.setInterval(debounceMilliseconds);
    connect(&searchRefreshTimer_, &QTimer::timeout, this, [this] {
        if (!currentQuery_.isEmpty()) startSearch(currentQuery_, bar_.matchCase(), false);
    });
    QPointer<FindController> self(this);
    panel_.setRowProvider([self](int64_t index) -> std::optional<SearchResultRow> {
        return self ? self->resultRow(index) : std::nullopt;
    });
    panel_.onSelect = [self](int64_t index) {
        if (self) self->moveToMatch(index);
    };
    panel_.onClose = [self] {
        if (self && self->resultsVisible_) self->setResultsVisible(false);
    };
    bar_.setVisible(false);
    panel_.setVisible(false);
}

FindController::~FindController() {
    if (searchScan_) searchScan_->stop();
    stopFirstMatchProbe();
    stopReplaceAllCount();
    if (bar_.delegate() == this) bar_.setDelegate(nullptr);
    panel_.setRowProvider(nullptr);
    panel_.onSelect = nullptr;
    panel_.onClose = nullptr;
}

EditedDocument* FindController::document() const { return viewport_.model().document(); }

TextEncoding FindController::encoding() const {
    EditedDocument* shown = document();
    return shown ? shown->encoding() : TextEncoding(TextEncoding::utf8);
}

RegexOptions FindController::regexOptions() const {
    return RegexOptions{.caseInsensitive = !bar_.matchCase(), .dotMatchesNewline = bar_.dotMatchesNewline()};
}

void FindController::redrawViewport() { viewport_.update(); }

// --- Showing and hiding -------------------------------------------------------------------

void FindController::showFindBar(bool replace) {
    bar_.setMode(replace ? FindBar::Mode::findAndReplace : FindBar::Mode::find);
    findBarVisible_ = true;
    bar_.setVisible(true);
    if (onLayoutChange) onLayoutChange();
    bar_.focusSearchField();
}

void FindController::hideFindBar() {
    if (findBarVisible_ || resultsVisible_) {
        findBarVisible_ = false;
        resultsVisible_ = false;
        bar_.setVisible(false);
        panel_.setVisible(false);
        bar_.showAllMatchesItem()->setChecked(false);
        if (onLayoutChange) onLayoutChange();
    }
    resetSearch();
    viewport_.setFocus(Qt::OtherFocusReason);
}

void FindController::usePattern(const SavedPattern& pattern) {
    showFindBar(!pattern.replacement.empty());
    bar_.apply(pattern);
}

void FindController::replaceAll() {
    findBarDidRequestReplaceAll(bar_, bar_.searchField()->text(), bar_.replacementField()->text());
}

// --- Search -------------------------------------------------------------------------------

std::shared_ptr<SearchScan> FindController::makeSearchScan(const QString& query, bool caseSensitive, int64_t window) const {
    std::string text = query.toStdString();
    if (!bar_.regularExpression()) return SearchScan::literal(text, caseSensitive, window, encoding());
    RegexOptions options{.caseInsensitive = !caseSensitive, .dotMatchesNewline = bar_.dotMatchesNewline()};
    return SearchScan::regularExpression(text, options, window, encoding());
}

bool FindController::scanFits(const SearchScan& scan) const {
    bool regex = bar_.regularExpression();
    return scan.caseSensitive() == bar_.matchCase() &&
           (scan.mode() == SearchScan::Mode::regularExpression) == regex &&
           scan.dotMatchesNewline() == (regex && bar_.dotMatchesNewline());
}

void FindController::startSearch(const QString& query, bool caseSensitive, bool jumpToFirstMatch) {
    if (searchScan_) searchScan_->stop();
    stopFirstMatchProbe();
    currentQuery_ = query;
    currentMatchIndex_ = -1;
    jumpToFirstMatch_ = jumpToFirstMatch;
    growthPending_ = false;
    EditedDocument* shown = document();
    std::shared_ptr<SearchScan> scan = shown ? makeSearchScan(query, caseSensitive) : nullptr;
    if (!scan) {
        resetSearch();
        if (bar_.regularExpression() && !query.isEmpty()) {
            auto problem = RegexDiagnostics::problem(query.toStdString(), RegexOptions{}.engineFlags());
            bar_.showProblem(problem ? QString::fromStdString(*problem) : QStringLiteral("Invalid pattern"));
        }
        return;
    }
    searchScan_ = scan;
    highlight(scan, std::nullopt);
    redrawViewport();
    bar_.showStatus(QStringLiteral("Searching…"));
    runSearchScan(*shown);
    if (jumpToFirstMatch && shown->length() > firstMatchProbeThreshold) startFirstMatchProbe(query, caseSensitive, *shown);
}

void FindController::runSearchScan(const EditedDocument& shown) {
    QPointer<FindController> self(this);
    std::weak_ptr<SearchScan> weakScan = searchScan_;
    DocumentSearch::start(*searchScan_, shown, [self, weakScan] {
        auto reporting = weakScan.lock();
        // Reports of a scan that was replaced or dropped are not ours any more.
        if (!self || !reporting || reporting != self->searchScan_) return;
        self->searchDidProgress();
    });
}

void FindController::documentGrew() {
    if (currentQuery_.isEmpty()) return;
    if (!searchScan_) {
        startSearch(currentQuery_, bar_.matchCase(), false);
        return;
    }
    // A running search finishes over the text it started on (restarting it at every append
    // would never let it end); it then goes on over what was appended meanwhile.
    growthPending_ = true;
    if (searchScan_->isComplete()) continueSearch();
}

void FindController::continueSearch() {
    growthPending_ = false;
    EditedDocument* shown = document();
    if (!shown) return;
    std::shared_ptr<SearchScan> next = SearchScan::continuing(*searchScan_);
    if (!next) {
        startSearch(currentQuery_, bar_.matchCase(), jumpToFirstMatch_ && currentMatchIndex_ < 0);
        return;
    }
    // The matches before the appended bytes stay, and so does the current one among them.
    if (currentMatchIndex_ >= next->matchCount()) currentMatchIndex_ = -1;
    searchScan_ = next;
    highlight(next, currentMatchIndex_ >= 0 ? next->matchOffset(currentMatchIndex_) : std::nullopt);
    runSearchScan(*shown);
    searchDidProgress();
}

void FindController::startFirstMatchProbe(const QString& query, bool caseSensitive, const EditedDocument& shown) {
    firstMatchProbe_ = makeSearchScan(query, caseSensitive, firstMatchProbeWindow);
    if (!firstMatchProbe_) return;
    QPointer<FindController> self(this);
    std::weak_ptr<SearchScan> weakProbe = firstMatchProbe_;
    DocumentSearch::start(*firstMatchProbe_, shown, [self, weakProbe] {
        auto probe = weakProbe.lock();
        if (!self || !probe || probe != self->firstMatchProbe_) return;
        if (probe->isComplete() && probe->matchCount() == 0) {
            self->stopFirstMatchProbe();
            return;
        }
        std::optional<int64_t> first = probe->matchOffset(0);
        if (!first) return;
        self->stopFirstMatchProbe();
        // The search itself has not reported its first match yet: show the probe's, which is
        // the same leftmost match, until it does.
        if (self->currentMatchIndex_ != -1 || !self->searchScan_ || self->searchScan_->matchCount() > 0) return;
        self->highlight(probe, *first);
        self->reveal(*first);
        self->redrawViewport();
    });
}

void FindController::stopFirstMatchProbe() {
    if (firstMatchProbe_) firstMatchProbe_->stop();
    firstMatchProbe_.reset();
}

void FindController::searchDidProgress() {
    if (currentMatchIndex_ == -1 && jumpToFirstMatch_ && searchScan_->matchCount() > 0) {
        moveToMatch(0);
        refreshResultsPanel();
    } else {
        redrawViewport();
        updateMatchStatus();
        refreshResultsPanel();
    }
    if (growthPending_ && searchScan_->isComplete()) continueSearch();
}

void FindController::updateMatchStatus() {
    if (!searchScan_) {
        bar_.showStatus(QString());
        return;
    }
    const SearchScan& scan = *searchScan_;
    int64_t count = scan.matchCount();
    int percent = percentOf(scan);
    bool complete = scan.isComplete();
    QString text;
    if (count >= 1) {
        if (currentMatchIndex_ >= 0) text = plain(currentMatchIndex_ + 1) + QStringLiteral(" of ");
        text += plain(count);
        if (scan.isCapped()) text += QStringLiteral("+");
        if (!complete) text += QStringLiteral(" — ") + plain(percent) + QStringLiteral("%");
    } else {
        text = complete ? QStringLiteral("Not found") : QStringLiteral("Searching… ") + plain(percent) + QStringLiteral("%");
    }
    bar_.showStatus(text);
    // The engine gave up part-way: the count is not the whole result, and the user is told why.
    if (complete) {
        if (auto reason = scan.failureReason()) bar_.showProblem(text + QStringLiteral(" — ") + QString::fromStdString(*reason));
    }
}

void FindController::highlight(const std::shared_ptr<SearchScan>& scan, std::optional<int64_t> current) {
    // A pending rule shows the file with its matches replaced, while the search's offsets are
    // those of the unreplaced text: drawn there they would cover the wrong characters.
    EditedDocument* shown = document();
    if (shown && shown->hasDisplayTransform()) {
        clearHighlights();
        return;
    }
    viewport_.model().searchScan = scan;
    viewport_.model().currentMatchOffset = current;
}

void FindController::clearHighlights() {
    viewport_.model().searchScan.reset();
    viewport_.model().currentMatchOffset.reset();
    redrawViewport();
}

void FindController::resetSearch() {
    // A query typed just before the bar went away must not start a search behind it.
    liveSearchTimer_.stop();
    searchRefreshTimer_.stop();
    dropScan();
    currentQuery_.clear();
    bar_.showStatus(QString());
    refreshResultsPanel();
}

void FindController::dropScan() {
    stopFirstMatchProbe();
    if (searchScan_) searchScan_->stop();
    searchScan_.reset();
    growthPending_ = false;
    currentMatchIndex_ = -1;
    clearHighlights();
}

std::optional<QString> FindController::patternProblem(const QString& query) const {
    if (!bar_.regularExpression()) return std::nullopt;
    auto problem = RegexDiagnostics::problem(query.toStdString(), regexOptions().engineFlags());
    return problem ? std::optional<QString>(QString::fromStdString(*problem)) : std::nullopt;
}

void FindController::documentWasEdited() {
    // Undone, the replacements are gone, and so is what the bar said of them.
    if (replacedStatus_) {
        EditedDocument* shown = document();
        if (!shown || shown->undoStack().undoEntries().size() < replacedStatus_->historySteps) {
            if (bar_.replaceStatusText() == replacedStatus_->text) bar_.showReplaceStatus(QString());
            replacedStatus_.reset();
        }
    }
    // A Replace All still counting counts again over the edited text: the offsets it found so far
    // no longer hold.
    if (replaceAllScan_) recountReplaceAll();
    if (currentQuery_.isEmpty()) return;
    dropScan();
    bar_.showStatus(QStringLiteral("…"));
    // The list keeps what it showed until the search runs again, rather than reading "No matches"
    // after every keystroke.
    if (resultsVisible_) panel_.holdRows();
    searchRefreshTimer_.start();
}

void FindController::findBarQueryDidChange(FindBar&, const QString& query) {
    liveSearchTimer_.stop();
    if (query.isEmpty()) {
        resetSearch();
        return;
    }
    if (auto problem = patternProblem(query)) {
        dropScan();
        currentQuery_.clear();
        bar_.showProblem(*problem);
        refreshResultsPanel();
        return;
    }
    // The pattern is whole again: its diagnosis goes at once, also where only Return searches.
    if (bar_.statusShowsProblem()) bar_.showStatus(QString());
    EditedDocument* shown = document();
    if (!shown) return;
    if (shown->length() > liveSearchLimit) {
        // Searched on Return only: until then the bar shows no count, which would be another
        // query's.
        if (query != currentQuery_) resetSearch();
        return;
    }
    liveQuery_ = query;
    liveSearchTimer_.start();
}

void FindController::findBarDidSubmitQuery(FindBar&, const QString& query) {
    liveSearchTimer_.stop();
    if (query.isEmpty()) {
        resetSearch();
        return;
    }
    if (auto problem = patternProblem(query)) {
        resetSearch();
        bar_.showProblem(*problem);
        return;
    }
    if (query == currentQuery_ && searchScan_ && scanFits(*searchScan_)) {
        if (bar_.isSubmittingBackwards())
            findPrevious();
        else
            findNext();
        return;
    }
    startSearch(query, bar_.matchCase(), true);
}

void FindController::findNext() {
    if (!searchScan_) return;
    int64_t count = searchScan_->matchCount();
    if (count < 1) return;
    int64_t next = currentMatchIndex_ + 1;
    moveToMatch(next < count ? next : 0);
}

void FindController::findPrevious() {
    if (!searchScan_) return;
    int64_t count = searchScan_->matchCount();
    if (count < 1) return;
    moveToMatch(currentMatchIndex_ < 1 ? count - 1 : currentMatchIndex_ - 1);
}

void FindController::moveToMatch(int64_t index) {
    if (!searchScan_) return;
    std::optional<int64_t> offset = searchScan_->matchOffset(index);
    if (!offset || !document()) return;
    currentMatchIndex_ = index;
    highlight(searchScan_, *offset);
    reveal(*offset);
    redrawViewport();
    updateMatchStatus();
    updateReplacementPreview();
    if (resultsVisible_) panel_.select(index);
}

void FindController::reveal(int64_t offset) {
    // About a third of a page from the top, and sideways to the match.
    viewport_.model().scrollByteIntoView(offset);
}

std::optional<std::string> FindController::sampleText(int64_t maxBytes, int maxLines) {
    EditedDocument* shown = document();
    if (!shown || shown->length() == 0) return std::nullopt;
    int64_t read = std::min(maxBytes, shown->length());
    Bytes bytes = shown->bytes({0, read});
    std::u16string decoded = decodeForReplacement(bytes, shown->encoding());
    QStringList lines = fromUTF16(decoded).split(QChar(u'\n'));
    if (read < shown->length() || lines.size() > maxLines) {
        // A last line that the byte limit cut is dropped while at least one line stays.
        qsizetype keep = std::min<qsizetype>(std::max<qsizetype>(lines.size(), 2) - 1, maxLines);
        lines = lines.mid(0, keep);
    }
    QString text = lines.join(QChar(u'\n'));
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

// --- Replace All --------------------------------------------------------------------------

std::optional<QString> FindController::unrepresentableReplacementStatus(const QString& replacement) const {
    TextEncoding target = encoding();
    auto character = target.firstUnrepresentableCharacter(toUTF16(replacement));
    if (!character) return std::nullopt;
    return QStringLiteral("“") + fromUTF16(*character) + QStringLiteral("” can’t be written in ") +
           QString::fromUtf8(target.displayName().data(), qsizetype(target.displayName().size()));
}

void FindController::findBarDidRequestReplaceAll(FindBar&, const QString& query, const QString& replacement) {
    EditedDocument* shown = document();
    if (shown && shown->isEditable() && !shown->editModel().rule()) {
        startMaterializedReplaceAll(query, replacement);
        return;
    }
    if (bar_.regularExpression()) {
        bar_.showReplaceStatus(QStringLiteral("Patterns replace only in an editable document"));
        return;
    }
    if (shown && shown->pieceTable().hasEdits()) {
        bar_.showReplaceStatus(QStringLiteral("Save your edits first"));
        return;
    }
    auto rule = shown ? ReplacementRule::make(query.toStdString(), replacement.toStdString(), encoding()) : std::nullopt;
    if (!rule) {
        bar_.showReplaceStatus(QStringLiteral("Invalid pattern"));
        return;
    }
    setRule(*rule);
}

void FindController::setRule(const ReplacementRule& rule) {
    EditedDocument* shown = document();
    QPointer<FindController> self(this);
    shown->editModel().setRule(rule, shown->sharedFile(), [self] {
        if (!self) return;
        self->redrawViewport();
        self->ruleDidProgress();
    });
    // The search's matches were found in the text the rule now changes on screen.
    if (searchScan_) {
        dropScan();
        updateMatchStatus();
        refreshResultsPanel();
    }
    redrawViewport();
    updateEditStatus();
}

// The rule's scan posts a report whenever it publishes: one may arrive after the bar has already
// shown the final count, or after the rule was reverted, and must not cover what the bar said
// since (why a later Replace All was refused, the count of the next one).
void FindController::ruleDidProgress() {
    const std::optional<QString> text = ruleStatus();
    if (!text || text == ruleStatusShown_) return;
    updateEditStatus();
}

std::optional<QString> FindController::ruleStatus() const {
    EditedDocument* shown = document();
    const auto& ruleScan = shown ? shown->editModel().matches() : nullptr;
    if (!shown || !shown->editModel().rule() || !ruleScan) return std::nullopt;
    QString text = plain(ruleScan->matchCount());
    if (ruleScan->isCapped()) text += QStringLiteral("+");
    text += QStringLiteral(" replaced");
    if (!ruleScan->isComplete()) text += QStringLiteral("…");
    return text;
}

void FindController::stopReplaceAllCount() {
    if (replaceAllScan_) replaceAllScan_->stop();
    replaceAllScan_.reset();
    if (replaceAllJob_) replaceAllJob_->end();
    replaceAllJob_.reset();
}

void FindController::startMaterializedReplaceAll(const QString& pattern, const QString& replacement) {
    stopReplaceAllCount();
    if (auto sentence = unrepresentableReplacementStatus(replacement)) {
        bar_.showReplaceStatus(*sentence);
        return;
    }
    // Replace All counts and replaces case-sensitively, whatever Match Case says.
    std::shared_ptr<SearchScan> scan = makeSearchScan(pattern, true);
    if (!scan) {
        bar_.showReplaceStatus(QStringLiteral("Invalid pattern"));
        return;
    }
    QPointer<FindController> self(this);
    std::weak_ptr<SearchScan> weakScan = scan;
    // The offsets counted are spliced in later: the count is a job of the view's, stopped when
    // the view loads another document or closes.
    std::shared_ptr<DocumentJob> job = viewport_.model().jobs().begin({.stop = [self, weakScan] {
        auto stopped = weakScan.lock();
        if (stopped) stopped->stop();
        if (!self || !stopped || stopped != self->replaceAllScan_) return;
        self->replaceAllScan_.reset();
        self->replaceAllJob_.reset();
        self->bar_.showReplaceStatus(changedWhileCountingStatus());
    }});
    if (!document()) {
        job->end();
        return;
    }
    replaceAllScan_ = scan;
    replaceAllJob_ = job;
    replaceAllRequest_ = {pattern, replacement};
    bar_.showReplaceStatus(QStringLiteral("Scanning…"));
    DocumentSearch::start(*scan, *document(), [self, weakScan, job, pattern, replacement] {
        auto reporting = weakScan.lock();
        if (!self || !reporting || reporting != self->replaceAllScan_) return;
        if (!reporting->isComplete()) {
            self->bar_.showReplaceStatus(QStringLiteral("Scanning… ") + plain(percentOf(*reporting)) + QStringLiteral("%"));
            return;
        }
        // The count stops before its matches are replaced: the replacement's own edit must not
        // start it again.
        if (job->apply([&] {
                self->stopReplaceAllCount();
                self->finishReplaceAll(reporting, pattern, replacement);
            }))
            return;
        // A paste under way landed first, and its edit started the count again.
        if (reporting != self->replaceAllScan_) return;
        if (job->waitsForFileWrite()) {
            // A save is writing this same text: nothing may change it meanwhile, so the count runs
            // again once the file is written (the save's reload starts it again too).
            self->viewport_.model().jobs().afterFileWrites([self, weakScan] {
                auto waiting = weakScan.lock();
                if (self && waiting && waiting == self->replaceAllScan_) self->recountReplaceAll();
            });
            return;
        }
        self->stopReplaceAllCount();
        self->bar_.showReplaceStatus(changedWhileCountingStatus());
    });
}

void FindController::recountReplaceAll() { startMaterializedReplaceAll(replaceAllRequest_.first, replaceAllRequest_.second); }

QString FindController::changedWhileCountingStatus() {
    return QStringLiteral("The document changed while the matches were counted. Nothing was replaced.");
}

void FindController::finishReplaceAll(const std::shared_ptr<SearchScan>& scan, const QString& pattern,
                                      const QString& replacement) {
    EditedDocument* shown = document();
    if (!shown) return;
    // The engine gave up part-way: replacing only the matches before that point would be wrong.
    if (auto reason = scan->failureReason()) {
        bar_.showReplaceStatus(QString::fromStdString(*reason));
        return;
    }
    int64_t count = scan->matchCount();
    if (count == 0) {
        bar_.showReplaceStatus(QStringLiteral("Not found"));
        return;
    }
    if (count <= inMemoryReplaceLimit && count < scan->matchLimit()) {
        int64_t replaced = materializeReplaceAll(*scan, pattern, replacement);
        replacedStatus_ = ReplacedStatus{shown->undoStack().undoEntries().size(), DisplayText::count(replaced) + QStringLiteral(" replaced")};
        bar_.showReplaceStatus(replacedStatus_->text);
        return;
    }
    if (scan->mode() == SearchScan::Mode::literal) {
        auto rule = ReplacementRule::make(pattern.toStdString(), replacement.toStdString(), encoding());
        if (!shown->pieceTable().hasEdits() && rule) {
            setRule(*rule);
            return;
        }
        bar_.showReplaceStatus(QStringLiteral("Too many matches to replace with unsaved edits"));
        return;
    }
    TextEncoding target = encoding();
    if (target != TextEncoding::utf8) {
        bar_.showReplaceStatus(QStringLiteral("Too many matches to replace in ") +
                               QString::fromUtf8(target.displayName().data(), qsizetype(target.displayName().size())));
        return;
    }
    auto rule = RegexReplacementRule::make(pattern.toStdString(), replacement.toStdString(),
                                           RegexOptions{.caseInsensitive = false, .dotMatchesNewline = bar_.dotMatchesNewline()});
    if (!rule) {
        bar_.showReplaceStatus(QStringLiteral("Invalid pattern"));
        return;
    }
    bar_.showReplaceStatus(QString());
    if (onOfferStreamedRegexReplace) onOfferStreamedRegexReplace(*rule, count, scan->isCapped());
}

int64_t FindController::materializeReplaceAll(const SearchScan& scan, const QString& pattern, const QString& replacement) {
    EditedDocument& shown = *document();
    TextEncoding target = shown.encoding();
    std::vector<ByteRange> ranges = scan.matches({0, std::numeric_limits<int64_t>::max()});
    std::vector<std::optional<Bytes>> replacements(ranges.size());
    if (scan.mode() == SearchScan::Mode::literal) {
        Bytes bytes = target.encode(toUTF16(replacement)).value_or(Bytes{});
        for (auto& each : replacements) each = bytes;
    } else {
        auto expansion = ReplacementExpansion::make(pattern.toStdString(),
                                                    RegexOptions{.caseInsensitive = false, .dotMatchesNewline = bar_.dotMatchesNewline()});
        std::u16string templateText = toUTF16(replacement);
        for (std::size_t i = 0; expansion && i < ranges.size(); ++i) {
            const ByteRange& range = ranges[i];
            std::optional<std::u16string> expanded =
                expansion->expand(decodeForReplacement(shown.bytes(range), target), templateText);
            if (!expanded) {
                // The expression looks beyond the match: expand it within its line.
                ByteRange line = shown.layout().lineRange(ByteOffset(range.lowerBound));
                DecodedText context = target.decodeWithSpans(shown.bytes(line));
                expanded = expansion->expand(context.text, context.utf16Offset(range.lowerBound - line.lowerBound),
                                             context.utf16Offset(range.upperBound - line.lowerBound), templateText);
            }
            if (expanded) replacements[i] = target.encode(*expanded);
        }
    }
    int64_t replaced = 0;
    shown.beginGrouping();
    // From the last match back, so that earlier ranges keep their offsets.
    for (std::size_t i = ranges.size(); i-- > 0;) {
        if (!replacements[i]) continue;
        const Bytes& bytes = *replacements[i];
        shown.replace(ranges[i], ByteView(bytes.data(), bytes.size()), std::nullopt);
        ++replaced;
    }
    shown.endGrouping();
    viewport_.editor().documentDidChangeProgrammatically();
    if (onDocumentChangedProgrammatically) onDocumentChangedProgrammatically();
    documentWasEdited();
    updateEditStatus();
    return replaced;
}

void FindController::findBarRequestedRevert(FindBar&) {
    EditedDocument* shown = document();
    const bool hadRule = shown && shown->editModel().rule();
    if (shown) shown->editModel().clear();
    // The unreplaced text is back: so are the search's matches in it.
    if (hadRule) documentWasEdited();
    redrawViewport();
    updateEditStatus();
}

void FindController::updateEditStatus() {
    EditedDocument* shown = document();
    // The status first: a rule's count only grows, so the mark read after it is never older than
    // the status, and a later report with the same status has nothing to change. (Read the other
    // way round, a count that ended between the two reads left the mark unset for good.)
    ruleStatusShown_ = ruleStatus();
    bool edited = shown && (shown->editModel().isDirty() || shown->pieceTable().hasEdits());
    if (onEditedMarkChange) onEditedMarkChange(edited);
    bar_.showReplaceStatus(ruleStatusShown_.value_or(QString()));
}

void FindController::updateReplacementPreview() {
    EditedDocument* shown = document();
    // The bar says what is under way: a pending rule's count, or a Replace All still counting.
    if ((shown && shown->editModel().rule()) || replaceAllScan_) return;
    if (bar_.mode() != FindBar::Mode::findAndReplace) return;
    std::optional<int64_t> offset = searchScan_ && currentMatchIndex_ >= 0 ? searchScan_->matchOffset(currentMatchIndex_) : std::nullopt;
    if (!bar_.regularExpression() || !shown || !offset) {
        bar_.showReplaceStatus(QString());
        return;
    }
    int64_t length = searchScan_->matchLength(currentMatchIndex_);
    std::u16string text = decodeForReplacement(shown->bytes({*offset, *offset + length}), shown->encoding());
    auto expansion = ReplacementExpansion::make(currentQuery_.toStdString(), regexOptions());
    std::optional<std::u16string> expanded = expansion ? expansion->expand(text, toUTF16(bar_.replacementField()->text())) : std::nullopt;
    if (!expanded) {
        bar_.showReplaceStatus(QString());
        return;
    }
    QString shownText = fromUTF16(*expanded);
    shownText.replace(QChar(u'\n'), QChar(u'⏎'));
    bar_.showReplaceStatus(QStringLiteral("→ ") + shownText);
}

// --- Results panel ------------------------------------------------------------------------

void FindController::setResultsVisible(bool visible) {
    resultsVisible_ = visible;
    panel_.setVisible(visible);
    bar_.showAllMatchesItem()->setChecked(visible);
    if (onLayoutChange) onLayoutChange();
    refreshResultsPanel();
    if (visible && currentMatchIndex_ >= 0) panel_.select(currentMatchIndex_);
}

void FindController::findBarToggledShowAllMatches(FindBar&) { setResultsVisible(!resultsVisible_); }

void FindController::toggleSearchResults() {
    if (!findBarVisible_) showFindBar(false);
    setResultsVisible(!resultsVisible_);
}

void FindController::refreshResultsPanel() {
    if (!resultsVisible_) return;
    EditedDocument* shown = document();
    panel_.rowLimit = !shown || shown->length() <= listAllMatchesLimit ? std::numeric_limits<int64_t>::max()
                                                                        : SearchResultsPanel::largeDocumentRowLimit;
    if (!searchScan_) {
        panel_.update(0, true, false);
        return;
    }
    panel_.update(searchScan_->matchCount(), searchScan_->isComplete(), searchScan_->isCapped());
}

std::optional<SearchResultRow> FindController::resultRow(int64_t index) const {
    EditedDocument* shown = document();
    if (!searchScan_ || !shown) return std::nullopt;
    std::optional<int64_t> offset = searchScan_->matchOffset(index);
    if (!offset) return std::nullopt;
    return SearchResultRow::make({*offset, *offset + searchScan_->matchLength(index)}, *shown, shown->encoding());
}

} // namespace quorvex
