/*
 * Turns a document view's table rendering on and off, and carries out the operations that rewrite
 * the whole document: sorting by a column, and adding or deleting one. Both read the dialect from
 * the viewport's table, compute the new content in a closure that can be cancelled, and finish in
 * a completion that first makes sure the view still exists. The completion then restores what the
 * rewrite disturbs, such as caret, column widths and sort arrow. View state that must follow undo
 * is attached to the undo stack as a companion, after the edit and only when the document's
 * generation shows that there was one.
 */
#include <QScopeGuard>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVSorter.hpp"
#include "CSV/CSVTableRefusal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/UndoStack.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/ErrorText.hpp"

namespace quorvex {

namespace {

// A warning with one OK button, modal for the whole application but not blocking the caller.
void presentWarning(QWidget* parent, const QString& message, const QString& informative) {
    // The box is released from its smart pointer because open() returns while it is still on
    // screen; WA_DeleteOnClose then frees it when the user closes it.
    QMessageBox* alert = Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"), message, informative,
                                     QMessageBox::Ok, parent ? parent->window() : nullptr)
                             .release();
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

// The table's encoding; a document without a known one is read as UTF-8.
TextEncoding encodingOf(const std::optional<FileFormat>& format) {
    if (format && format->textEncoding) return *format->textEncoding;
    return TextEncoding::utf8;
}

QString formatted(int64_t bytes) { return QString::fromStdString(ByteCountFormatter::string(bytes)); }

// Empty when the table has no dialect.
std::string delimiterOf(const ViewportTable& table) { return table.dialect() ? table.dialect()->delimiter : std::string(); }

// What a column rewrite's worker hands back: the new bytes, none when cancelled, or its failure.
struct ColumnRewrite {
    std::optional<Bytes> bytes;
    std::exception_ptr error;
};

} // namespace

// Measures the columns anew from the document each time rendering is switched on, and hands
// dialect and layout to the model together. Without a document the layout stays empty. A caller
// that wants to keep the chosen widths or the sort arrow has to set them again afterwards, as
// remeasureTable() does.
void DocumentView::applyCSVRendering(bool enabled, const CSVDialect& dialect) {
    ViewportModel& model = viewport_->model();
    if (!enabled) {
        model.setCSVRendering(std::nullopt, std::nullopt);
    } else {
        std::optional<CSVColumnLayout> layout;
        if (EditedDocument* shown = document())
            layout = CSVColumnLayout::measure(*shown, dialect, model.textEncoding());
        model.setCSVRendering(dialect, layout);
    }
    viewport_->update();
    syncScroller();
    updateStatusBar();
}

// Saves the widths the user chose and the sort arrow, measures again through applyCSVRendering(),
// then puts both back. Does nothing while table rendering is off.
void DocumentView::remeasureTable() {
    ViewportModel& model = viewport_->model();
    const ViewportTable& table = model.table();
    if (!model.isCSVRenderingActive() || !table.dialect()) return;
    const std::map<int, int> chosen = model.csvChosenColumnWidths();
    const auto indicator = table.sortIndicator;
    applyCSVRendering(true, *table.dialect());
    model.applyCSVChosenColumnWidths(chosen);
    model.setCSVSortIndicator(indicator);
}

// Starts a sort by the column. The sorting closure and the completion capture copies of what they
// need, so neither depends on this call's locals or on the model staying as it is. Without a table
// the call does nothing.
void DocumentView::sortCSV(int column, std::optional<bool> descending) {
    const ViewportTable& table = viewport_->model().table();
    if (!table.dialect()) return;
    // Without an explicit direction, only a column already sorted ascending turns descending. With
    // column 2 ascending, sorting 2 again gives descending, once more gives ascending, and sorting
    // column 3 starts ascending.
    const bool down = descending.value_or(table.sortIndicator && table.sortIndicator->column == column &&
                                          !table.sortIndicator->descending);
    const CSVDialect dialect = *table.dialect();
    const QString title = QStringLiteral("Sorting by ") +
                          QString::fromStdString(viewport_->model().csvColumnTitle(column)) + QStringLiteral("…");
    QPointer<DocumentView> self(this);
    // The caret stays in its cell: typing after a sort edits the cell it was in, never a new row
    // at the document's end where replacing the document would leave it.
    const auto caret = viewport_->editor().csvCaretPlace();
    const auto indicatorBefore = table.sortIndicator;
    // The completion compares this with the generation after the sort. If they are equal, no edit
    // was made, so there is no new undo step for the arrow's change to go with.
    const uint64_t generation = document() ? document()->generation() : 0;
    rewriteLines(
        title,
        [self, column, down, caret, indicatorBefore, generation](const LineRewriteResult& result) {
            if (!self) return;
            if (!result.succeeded()) return self->presentCSVSortFailure(result);
            // A cancelled sort leaves the table, and the order its header shows, as they were.
            if (result.cancelled) return;
            ViewportModel& model = self->viewport_->model();
            self->viewport_->editor().placeCaret(caret);
            const ViewportTable::SortIndicator indicator{column, down};
            model.setCSVSortIndicator(indicator);
            // Undo brings back the order before the sort, and with it the header's arrow.
            if (EditedDocument* shown = self->document(); shown && shown->generation() != generation)
                shown->undoStack().attachCompanion(
                    std::make_shared<ViewportTable::SortIndicatorChange>(indicatorBefore, indicator));
            model.setScrollRow(0);
            self->viewport_->update();
        },
        [dialect, column, down](const LineList& lines, const CancellationQuery& isCancelled) -> std::optional<LineList> {
            // An empty result from the sorter is passed on as an empty result here, so a cancelled
            // sort never turns into an empty list of lines.
            auto sorted = CSVSorter::sorted(lines.strings(), column, dialect, down, isCancelled);
            if (!sorted) return std::nullopt;
            return LineList(*sorted);
        });
}

// Chooses between three messages: a size refusal names the limit and the file's size, another
// refusal gets the general explanation, and a failure that is no refusal shows its own error text.
void DocumentView::presentCSVSortFailure(const LineRewriteResult& result) {
    if (auto refusal = result.refusal(); refusal && refusal->kind() == ProcessLinesRefusal::Kind::tooLarge) {
        return presentWarning(this, QStringLiteral("This table is too large to sort"),
                              QStringLiteral("Sorting holds every line in memory, so it is limited to ") +
                                  formatted(refusal->limit()) + QStringLiteral(". This file is ") +
                                  formatted(refusal->size()) + QStringLiteral("."));
    }
    QString informative =
        QStringLiteral("Sorting rewrites the file, which is not possible for a file that is not UTF-8 text or while a "
                       "replacement rule is active.");
    // Other failures than a refusal say themselves what went wrong (a record spanning lines, a
    // document changed meanwhile).
    if (!result.refusal()) informative = QString::fromStdString(result.errorMessage());
    presentWarning(this, QStringLiteral("This table cannot be sorted"), informative);
}

// Reads the column's title from the model, so it has to be called before a deletion is applied;
// afterwards the same number belongs to another column.
QString DocumentView::progressTitle(const CSVColumnChange& change) const {
    if (std::holds_alternative<CSVColumnChange::Insertion>(change.change)) return QStringLiteral("Adding a column…");
    int column = std::get<CSVColumnChange::Removal>(change.change).of;
    return QStringLiteral("Deleting “") + QString::fromStdString(viewport_->model().csvColumnTitle(column)) +
           QStringLiteral("”…");
}

void DocumentView::presentCSVColumnRefusal(const CSVColumnChange& change, int64_t size) {
    const bool insertion = std::holds_alternative<CSVColumnChange::Insertion>(change.change);
    presentWarning(this,
                   QStringLiteral("This table is too large to ") +
                       (insertion ? QStringLiteral("add a column to") : QStringLiteral("delete a column from")),
                   QStringLiteral("A column runs through every row, so changing one rewrites the file in memory, "
                                  "which is limited to ") +
                       formatted(wholeDocumentRewriteLimit) + QStringLiteral(". This file is ") + formatted(size) +
                       QStringLiteral(". Rows can still be added and deleted."));
}

// Checks what a column change needs before any work starts. No document ends it silently, a
// document over the limit gets an explanation, and a missing dialect or cell caret only a beep. A
// document exactly at the limit passes. The caret's row is taken now, so that
// finishCSVColumnChange() can return to it.
void DocumentView::changeCSVColumns(const CSVColumnChange& change) {
    EditedDocument* shown = document();
    if (!shown) return;
    if (shown->length() > wholeDocumentRewriteLimit) return presentCSVColumnRefusal(change, shown->length());
    const auto& dialect = viewport_->model().table().dialect();
    auto caret = viewport_->editor().csvCaretPosition();
    if (!dialect || !caret) return SystemBeep::play();
    rewriteCSVColumns(change, *dialect, caret->row);
}

// Copies the document's bytes, computes the changed table on a global queue and applies it on the
// main thread. The worker sees only its captured copies, never the view or the document, so
// editing can go on meanwhile; the completion finds out whether it did.
void DocumentView::rewriteCSVColumns(const CSVColumnChange& change, const CSVDialect& dialect, int64_t caretRow) {
    // This has to come before the bytes are read: an insertion landing after the copy would be
    // missing from the rewritten table.
    viewport_->model().jobs().landPendingInsertion();
    std::shared_ptr<EditedDocument> shown = viewport_->model().sharedDocument();
    Bytes bytes;
    try {
        bytes = shown->bytes({0, shown->length()});
    } catch (const std::exception& error) {
        return presentWarning(this, QStringLiteral("The column could not be changed"), QString::fromStdString(ErrorText::forUser(error)));
    }
    // Without a job the rewrite is not started. Nothing else has been registered at this point, so
    // the early return has nothing to clean up.
    std::optional<LongJob> job = LongJobSlot::shared().begin(progressTitle(change), isVisible() ? this : nullptr);
    if (!job) return;
    const TextEncoding encoding = encodingOf(fileFormat_);
    auto token = job->cancelToken;
    // Ties the rewrite to the document as it was read. Stopping this job cancels the worker's
    // token, and its apply() decides at the end whether the result may still go in.
    std::shared_ptr<DocumentJob> basis = viewport_->model().jobs().begin({.stop = [token] { token->cancel(); }});
    auto work = [change, bytes = std::move(bytes), dialect, encoding, token] {
        ColumnRewrite outcome;
        try {
            outcome.bytes = CSVColumnEditing::applying(change, bytes, dialect, encoding,
                                                       [token] { return token->isCancelled(); });
        } catch (...) {
            // An exception cannot cross from the worker to the main thread by itself, so it
            // travels in the result and the completion reports it.
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QPointer<DocumentView> self(this);
    std::function<void(ColumnRewrite)> finish = [self, running = *job, basis, change, caretRow](ColumnRewrite outcome) {
        // The slot is given back before the check for a vanished view; otherwise closing the view
        // during a rewrite would leave the slot occupied.
        LongJobSlot::shared().end(running);
        // Ends the document job on every way out of the completion, after apply() has used it.
        const auto ended = qScopeGuard([&] { basis->end(); });
        if (!self) return;
        const bool insertion = std::holds_alternative<CSVColumnChange::Insertion>(change.change);
        const QString failed = insertion ? QStringLiteral("The column could not be added")
                                         : QStringLiteral("The column could not be deleted");
        if (outcome.error) {
            // The result object is built only to turn the exception into the same kind of sentence
            // a failed sort shows.
            std::string sentence = LineRewriteResult{0, false, outcome.error}.errorMessage();
            return presentWarning(self, failed, QString::fromStdString(sentence));
        }
        // A cancelled rewrite carries no bytes, so the closure then changes nothing and no warning
        // appears. The warning is for an apply() that refuses.
        if (!basis->apply([&] {
                if (outcome.bytes) self->finishCSVColumnChange(change, *outcome.bytes, caretRow);
            }))
            presentWarning(self, failed,
                           QStringLiteral("The document changed while the column was being changed. Nothing was changed."));
    };
    Dispatch::asyncGlobalThenMain(std::move(work), std::move(finish));
}

// Replaces the text and rebuilds the table's view state around it. The order matters because table
// refers to the model's live table: old widths and dialect are taken before the replacement, new
// ones after the measurement, and the undo companion needs both.
void DocumentView::finishCSVColumnChange(const CSVColumnChange& change, const Bytes& bytes, int64_t caretRow) {
    ViewportModel& model = viewport_->model();
    const ViewportTable& table = model.table();
    if (!table.dialect() || !table.columnLayout() || !table.measuredColumnLayout()) return;
    // A copy, since the rendering is set again further down while this dialect is still needed.
    const CSVDialect dialect = *table.dialect();
    CSVColumnWidths before{dialect.delimiter, *table.columnLayout(), *table.measuredColumnLayout()};
    // Renumbered now, while the table still describes the old columns that the change and its
    // widths refer to.
    std::map<int, int> widths = chosenWidths(model.csvChosenColumnWidths(), change, table.columnLayout()->columnWidths);
    const double scrollRow = model.scrollRow();
    const uint64_t generation = document()->generation();
    viewport_->editor().replaceEntireTable(bytes);
    // Editing not allowed: nothing was replaced (the editor beeped).
    if (document()->generation() == generation) return;
    // Measuring comes first, because the widths the user chose are laid over the measured ones.
    applyCSVRendering(true, dialect);
    model.applyCSVChosenColumnWidths(widths);
    // Undoing the edit must bring back the old widths along with the old text, and redoing it the
    // new ones; the companion holds both sets.
    if (EditedDocument* shown = document(); shown && table.columnLayout() && table.measuredColumnLayout()) {
        CSVColumnWidths after{delimiterOf(table), *table.columnLayout(), *table.measuredColumnLayout()};
        shown->undoStack().attachCompanion(std::make_shared<CSVColumnWidthChange>(before, after));
    }
    model.setScrollRow(scrollRow);
    int target = 0;
    if (auto* inserted = std::get_if<CSVColumnChange::Insertion>(&change.change)) {
        target = inserted->before;
    } else {
        int removed = std::get<CSVColumnChange::Removal>(change.change).of;
        int count = table.columnLayout() ? int(table.columnLayout()->columnWidths.size()) : 0;
        // After a deletion the caret goes to the column that moved into the gap, or to the new
        // last one. Of columns 0 to 3, deleting 1 leaves it at 1, and deleting 3 gives min(3, 2) =
        // 2. With no columns left the result is 0.
        target = std::max(0, std::min(removed, count - 1));
    }
    viewport_->editor().moveToCell(caretRow, target);
    ++unsavedColumnChanges;
    rememberViewState();
}

// Carries the user's widths over to the new column numbers, which count from zero. With widths for
// columns 1 and 3, deleting 1 drops its width and moves that of 3 to 2; inserting before 2 keeps 1
// and moves 3 to 4.
std::map<int, int> DocumentView::chosenWidths(const std::map<int, int>& chosen, const CSVColumnChange& change,
                                              const std::vector<int>& current) {
    std::map<int, int> result;
    if (auto* removal = std::get_if<CSVColumnChange::Removal>(&change.change)) {
        for (auto [column, width] : chosen) {
            if (column == removal->of) continue;
            result[column > removal->of ? column - 1 : column] = width;
        }
        return result;
    }
    const auto& insertion = std::get<CSVColumnChange::Insertion>(change.change);
    for (auto [column, width] : chosen) result[column >= insertion.before ? column + 1 : column] = width;
    // The new column takes over the shown width of an existing one, given by its old number. A
    // number outside the old columns, such as a negative one, leaves the new column at its
    // measured width.
    if (insertion.widthOf >= 0 && insertion.widthOf < int(current.size()))
        result[insertion.before] = current[std::size_t(insertion.widthOf)];
    return result;
}

} // namespace quorvex
