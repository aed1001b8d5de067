#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Engine/FileWriter.hpp"
#include "Engine/UndoStack.hpp"
#include "Support/PausedWorker.hpp"
#include "Support/ScopedLocale.hpp"
#include "Views/Document/ShownDocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"

namespace quorvex::testing {
namespace {

// Whole-document rewrites as the window runs them: behind the sheet, one undo step each.
class WholeDocumentRewrite : public ShownDocumentView {
protected:
    void TearDown() override {
        closeAlerts();
        ShownDocumentView::TearDown();
    }

    // Runs a rewrite and waits for its completion.
    LineRewriteResult run(const std::function<void(LineRewriteCompletion)>& start) {
        std::optional<LineRewriteResult> result;
        start([&](const LineRewriteResult& done) { result = done; });
        EXPECT_TRUE(eventually([&] { return result.has_value(); }));
        EXPECT_FALSE(LongJobSlot::shared().isBusy());
        return result.value_or(LineRewriteResult{});
    }
    LineRewriteResult process(const LineOperation& operation) {
        return run([&](LineRewriteCompletion done) { view->processLines(operation, std::move(done)); });
    }

    void undo() { QTest::keyClick(view->viewport(), Qt::Key_Z, Qt::ControlModifier); }
    std::size_t undoSteps() { return view->document()->undoStack().undoEntries().size(); }

    // The alert shown now, if any: its message and informative text.
    std::optional<std::pair<std::string, std::string>> alert() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) return std::pair{box->text().toStdString(), box->informativeText().toStdString()};
        }
        return std::nullopt;
    }
    void closeAlerts() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget)) box->close();
    }

    void showTable(const CSVDialect& dialect) { view->applyCSVRendering(true, dialect); }
    static CSVDialect commaWithHeader() {
        CSVDialect dialect;
        dialect.hasHeaderRow = true;
        return dialect;
    }
};

TEST_F(WholeDocumentRewrite, ResultsReplaceTheDocumentAsOneUndoStepKeepingLineEndingsAndUntouchedBytes) {
    using namespace LineOperations;
    struct Case {
        const char* name;
        std::string contents;
        LineOperation operation;
        std::string expected;
        int64_t lines;
    };
    const Case cases[] = {
        {"CRLF between lines, no final newline", "b\r\nc\r\na", SortLines{}, "a\r\nb\r\nc", 3},
        {"LF with a final newline", "b\na\n", SortLines{}, "a\nb\n", 2},
        // The byte-order mark makes it UTF-8 text, so its bad bytes are invalid UTF-8.
        {"invalid UTF-8 kept byte for byte", "\xef\xbb\xbfkeep \xff\xfe\ndrop\nkeep \xc3\n", KeepLinesContaining{"keep"},
         "\xef\xbb\xbfkeep \xff\xfe\nkeep \xc3\n", 2},
        {"every line removed leaves an empty document", "a\nb\n", KeepLinesContaining{"zzz"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.contents);
        LineRewriteResult result = process(c.operation);
        ASSERT_TRUE(result.succeeded()) << result.errorMessage();
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.lineCount, c.lines);
        EXPECT_EQ(shownText(), c.expected);
        EXPECT_EQ(undoSteps(), 1u);
        undo();
        EXPECT_EQ(shownText(), c.contents);
    }
}

TEST_F(WholeDocumentRewrite, DocumentsOverThirtyTwoMebibytesAreRefusedBeforeAnySheet) {
    const std::string line(63, 'x');
    std::string contents;
    contents.reserve(wholeDocumentRewriteLimit + 1);
    while (int64_t(contents.size()) < wholeDocumentRewriteLimit) contents += line + "\n";
    ASSERT_EQ(int64_t(contents.size()), wholeDocumentRewriteLimit);
    contents.back() = 'y';  // the last line differs, so dropping duplicates changes something

    open(contents);
    LineRewriteResult accepted = process(LineOperations::RemoveDuplicateLines{});
    ASSERT_TRUE(accepted.succeeded()) << accepted.errorMessage();
    EXPECT_EQ(shownText(), line + "\n" + line + "y");

    contents += "z";
    open(contents, "larger.txt");
    bool sheetShown = false;
    QObject::connect(&LongJobSlot::shared(), &LongJobSlot::busyChanged, view.get(), [&](bool busy) { sheetShown |= busy; });
    LineRewriteResult refused = process(LineOperations::RemoveDuplicateLines{});
    ASSERT_TRUE(refused.refusal());
    EXPECT_EQ(refused.refusal()->kind(), ProcessLinesRefusal::Kind::tooLarge);
    EXPECT_EQ(refused.refusal()->size(), wholeDocumentRewriteLimit + 1);
    EXPECT_EQ(refused.refusal()->limit(), 33'554'432);
    EXPECT_FALSE(sheetShown);
    EXPECT_EQ(view->document()->length(), wholeDocumentRewriteLimit + 1);
}

TEST_F(WholeDocumentRewrite, RefusalsAndFailuresLeaveTheDocumentAlone) {
    // A bad pattern fails in the worker.
    open("a\nb\n");
    LineRewriteResult bad = process(LineOperations::ReplaceWithinLines{"(", "x"});
    EXPECT_FALSE(bad.succeeded());
    EXPECT_FALSE(bad.refusal());
    EXPECT_FALSE(bad.errorMessage().empty());

    // The other list of a set operation is gone from disk.
    OtherLineList other = OtherLineList::file((dir.path() / "missing.txt").string());
    LineRewriteResult unreadable = run([&](LineRewriteCompletion done) {
        view->processSetOperation(SetOperationKind::subtract, other, LineMatchOptions{}, std::move(done));
    });
    ASSERT_TRUE(unreadable.refusal());
    EXPECT_EQ(unreadable.refusal()->kind(), ProcessLinesRefusal::Kind::cannotReadOtherList);
    EXPECT_EQ(unreadable.refusal()->name(), "missing.txt");
    EXPECT_EQ(shownText(), "a\nb\n");
    EXPECT_EQ(undoSteps(), 0u);

    // A document that may not be replaced as a whole (not UTF-8 text).
    open("\xff\xfe" "a\0\n\0", "wide.txt");
    LineRewriteResult notEditable = process(LineOperations::SortLines{});
    ASSERT_TRUE(notEditable.refusal());
    EXPECT_EQ(notEditable.refusal()->kind(), ProcessLinesRefusal::Kind::notEditable);

    EXPECT_TRUE(view->canStreamSetOperation(SetOperationKind::intersect));
    EXPECT_FALSE(view->canStreamSetOperation(SetOperationKind::union_));
}

TEST_F(WholeDocumentRewrite, CancelChangesNothing) {
    open("b\na\n");
    std::optional<LineRewriteResult> result;
    view->rewriteLines(
        "Working…", [&](const LineRewriteResult& done) { result = done; },
        [](const LineList&, const CancellationQuery& isCancelled) -> std::optional<LineList> {
            while (!isCancelled()) std::this_thread::yield();
            return std::nullopt;
        });
    SaveProgressSheet* sheet = LongJobSlot::shared().sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(eventually([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->titleLabel()->text(), "Working…");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return result.has_value(); }));
    EXPECT_TRUE(result->succeeded());
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->lineCount, 2);
    EXPECT_EQ(shownText(), "b\na\n");
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_FALSE(LongJobSlot::shared().isBusy());
}

TEST_F(WholeDocumentRewrite, ClosingTheViewDropsTheResultAndFreesTheSlot) {
    open("b\na\n");
    bool completed = false;
    std::atomic<bool> closed = false;
    // The completion is let go once the job's report has run (or was dropped): nothing later can
    // call it, so checking it then is checking for good.
    auto report = std::make_shared<int>();
    std::weak_ptr<int> reportHeld = report;
    view->rewriteLines(
        "Working…", [&completed, report](const LineRewriteResult&) { completed = true; },
        [&closed](const LineList& lines, const CancellationQuery&) -> std::optional<LineList> {
            while (!closed) std::this_thread::yield();
            return lines;
        });
    report.reset();
    view.reset();
    closed = true;
    ASSERT_TRUE(eventually([&] { return reportHeld.expired(); }));
    EXPECT_FALSE(completed);
    EXPECT_FALSE(LongJobSlot::shared().isBusy());
}

TEST_F(WholeDocumentRewrite, StreamedSetOperationsWriteTheKeptLinesToAFile) {
    open("apple\r\npear\r\nplum\r\nfig", "fruit.txt");
    const std::string other = dir.write("other.txt", "pear\nfig\n");
    const std::string destination = (dir.path() / "kept.txt").string();
    auto stream = [&](SetOperationKind kind, const std::string& list) {
        std::optional<StreamedLinesResult> result;
        view->streamSetOperation(kind, OtherLineList::file(list), LineMatchOptions{}, destination,
                                 [&](const StreamedLinesResult& done) { result = done; });
        EXPECT_TRUE(eventually([&] { return result.has_value(); }));
        EXPECT_FALSE(LongJobSlot::shared().isBusy());
        return result.value_or(StreamedLinesResult{});
    };

    StreamedLinesResult subtracted = stream(SetOperationKind::subtract, other);
    ASSERT_TRUE(subtracted.succeeded()) << subtracted.errorMessage();
    EXPECT_EQ(subtracted.linesWritten, 2);
    EXPECT_EQ(TempDir::read(destination), "apple\r\nplum\r\n");
    StreamedLinesResult intersected = stream(SetOperationKind::intersect, other);
    EXPECT_EQ(intersected.linesWritten, 2);
    EXPECT_EQ(TempDir::read(destination), "pear\r\nfig");  // the last line had no line break

    auto refusalOf = [](const StreamedLinesResult& result) {
        LineRewriteResult failed;
        failed.error = result.error;
        return failed.refusal();
    };
    auto unions = refusalOf(stream(SetOperationKind::union_, other));
    ASSERT_TRUE(unions);
    EXPECT_EQ(unions->kind(), ProcessLinesRefusal::Kind::notEditable);
    auto missing = refusalOf(stream(SetOperationKind::subtract, (dir.path() / "gone.txt").string()));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->name(), "gone.txt");
    EXPECT_EQ(TempDir::read(destination), "pear\r\nfig");
    EXPECT_EQ(shownText(), "apple\r\npear\r\nplum\r\nfig");
}

TEST_F(WholeDocumentRewrite, ACancelledStreamedSetOperationLeavesTheDestinationAndNoTemporaryFile) {
    // 64 MiB of lines keep the writer at work when Cancel is pressed: at once, and once its staged
    // file (without a name, open in this process) holds part of the result.
    std::string contents;
    for (int line = 0; contents.size() < (64 << 20); ++line) contents += "line " + std::to_string(line) + "\n";
    open(contents, "big.txt");
    const std::string other = dir.write("other.txt", "line 1\n");
    const std::string destination = dir.write("kept.txt", "old\n");
    auto temporaryFiles = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            count += entry.path().filename().string().find(FileWriter::temporaryMarker) != std::string::npos;
        return count;
    };
    for (const bool midWrite : {false, true}) {
        SCOPED_TRACE(midWrite ? "mid-write" : "at once");
        std::optional<StreamedLinesResult> result;
        view->streamSetOperation(SetOperationKind::subtract, OtherLineList::file(other), LineMatchOptions{},
                                 destination, [&](const StreamedLinesResult& done) { result = done; });
        QPointer<SaveProgressSheet> sheet = LongJobSlot::shared().sheet();
        ASSERT_TRUE(sheet);
        auto staging = [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
                std::error_code unreadable;
                const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
                struct stat info {};
                if (!unreadable && target.starts_with(dir.path().string() + "/") && target.ends_with(" (deleted)") &&
                    ::stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
                    return true;
            }
            return false;
        };
        if (midWrite) {
            ASSERT_TRUE(eventually([&] { return staging() || result.has_value(); }));
        }
        ASSERT_FALSE(result.has_value()) << "the job ended before Cancel";
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return result.has_value(); }));
        EXPECT_TRUE(result->succeeded()) << result->errorMessage();
        EXPECT_FALSE(result->linesWritten.has_value()); // cancelled: nothing was written
        EXPECT_EQ(TempDir::read(destination), "old\n");
        EXPECT_EQ(temporaryFiles(), 0);
        EXPECT_FALSE(LongJobSlot::shared().isBusy());
    }
}

// MARK: Table sort

class TableSort : public WholeDocumentRewrite {
protected:
    // A real click on the header cell of a column.
    void clickHeader(int column) {
        const double y = model().metrics().lineHeight / 2;
        for (int x = int(model().gutterWidth()); x < view->viewport()->width(); ++x) {
            if (model().csvHeaderColumn(x, y) == column) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(x + 3, int(y)));
                return;
            }
        }
        FAIL() << "no header cell of column " << column;
    }
    // A real click after the first character of row 2's second cell, of a table of two columns
    // whose cells hold one character each ("a,1"): the caret at offset 14 of "name,n\nb,2\na,1\n…".
    void clickAfterSecondCellOfRowTwo() {
        const FontMetrics& metrics = model().metrics();
        const double x = model().textOriginX() + metrics.characterWidth * (model().table().columnLayout()->startCharacterOffset(1) + 1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(int(std::lround(x)), int(metrics.lineHeight * 2.5)));
        ASSERT_EQ(model().selection(), TextSelection::caret(14));
    }
    std::optional<ViewportTable::SortIndicator> indicator() { return model().table().sortIndicator; }
    bool settled() { return !LongJobSlot::shared().isBusy(); }
};

TEST_F(TableSort, HeaderClicksSortAscendingThenDescendingKeepingTiesInInputOrderAndUndoTakesTheArrowBack) {
    const std::string contents = "name,n\nb,2\na,1\nc,1\nd,2\n";
    open(contents, "table.csv");
    showTable(commaWithHeader());

    clickHeader(1);
    ASSERT_TRUE(eventually([&] { return indicator().has_value() && settled(); }));
    EXPECT_EQ(shownText(), "name,n\na,1\nc,1\nb,2\nd,2\n");
    EXPECT_EQ(indicator(), (ViewportTable::SortIndicator{1, false}));

    clickHeader(1);
    ASSERT_TRUE(eventually([&] { return indicator() == ViewportTable::SortIndicator{1, true} && settled(); }));
    EXPECT_EQ(shownText(), "name,n\nb,2\nd,2\na,1\nc,1\n");

    clickHeader(0);
    ASSERT_TRUE(eventually([&] { return indicator() == ViewportTable::SortIndicator{0, false} && settled(); }));
    EXPECT_EQ(shownText(), "name,n\na,1\nb,2\nc,1\nd,2\n");

    // Undo and redo bring back each order with its arrow.
    undo();
    EXPECT_EQ(indicator(), (ViewportTable::SortIndicator{1, true}));
    undo();
    EXPECT_EQ(indicator(), (ViewportTable::SortIndicator{1, false}));
    undo();
    EXPECT_EQ(shownText(), contents);
    EXPECT_FALSE(indicator());
    QTest::keyClick(view->viewport(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shownText(), "name,n\na,1\nc,1\nb,2\nd,2\n");
    EXPECT_EQ(indicator(), (ViewportTable::SortIndicator{1, false}));
}

TEST_F(TableSort, TheCaretStaysInItsCellSoTypingAfterASortEditsThatCell) {
    open("name,n\nb,2\na,1\nc,3\n", "caret.csv");
    showTable(commaWithHeader());
    // A click after the value of row 2's second cell ("a,1"), then a sort by the names.
    clickAfterSecondCellOfRowTwo();
    clickHeader(0);
    ASSERT_TRUE(eventually([&] { return indicator().has_value() && settled(); }));
    ASSERT_EQ(shownText(), "name,n\na,1\nb,2\nc,3\n");

    // The caret is in the same cell, now the one of "b,2": typing goes there, not into a new row.
    auto cell = view->viewport()->editor().csvCaretPosition();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->row, 2);
    EXPECT_EQ(cell->column, 1);
    QTest::keyClicks(view->viewport(), "9");
    EXPECT_EQ(shownText(), "name,n\na,1\nb,29\nc,3\n");
}

// Keys typed right after a click on a header reach the sort's sheet, which the click brought up:
// they wait there and land in the caret's cell once the rows are sorted, a space among them
// pressing nothing. Escape, and only Escape, cancels. (The worker is held at its report: the
// sort itself is done by then, and a cancel comes too late to stop it.)
TEST_F(TableSort, KeysTypedWhileTheSortRunsLandInTheCaretsCellOnceItIsDone) {
    open("name,n\nb,2\na,1\nc,3\n", "typed.csv");
    showTable(commaWithHeader());
    clickAfterSecondCellOfRowTwo();
    {
        // The sort's result waits until the keys are typed, as on a slow machine.
        PausedWorker paused(mainQueue);
        clickHeader(0);
        ASSERT_TRUE(paused.waitForWorker(std::chrono::seconds(60)));
        SaveProgressSheet* sheet = LongJobSlot::shared().sheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        for (const char key : std::string("9 x")) QTest::keyClick(sheet->windowHandle(), key);
        EXPECT_TRUE(sheet->cancelButton()->isEnabled()) << "a typed key cancelled the sort";
    }
    ASSERT_TRUE(eventually([&] { return indicator().has_value() && settled() && shownText().find('x') != std::string::npos; }))
        << shownText();
    EXPECT_EQ(shownText(), "name,n\na,1\nb,29 x\nc,3\n");

    view->viewport()->setFocus();
    {
        PausedWorker paused(mainQueue);
        clickHeader(0);
        ASSERT_TRUE(paused.waitForWorker(std::chrono::seconds(60)));
        SaveProgressSheet* sheet = LongJobSlot::shared().sheet();
        ASSERT_TRUE(sheet);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        EXPECT_FALSE(sheet->cancelButton()->isEnabled()) << "Escape did not cancel";
        EXPECT_EQ(sheet->detailLabel()->text(), "Cancelling…");
    }
    ASSERT_TRUE(eventually([&] { return settled(); }));
}

TEST_F(TableSort, ACancelledSortKeepsTheDocumentTheIndicatorAndTheHistory) {
    std::string contents = "key,value\n";
    for (int row = 0; row < 100'000; ++row) contents += std::to_string((row * 7919) % 100'000) + ",v\n";
    open(contents, "big.csv");
    showTable(commaWithHeader());
    model().setCSVSortIndicator(ViewportTable::SortIndicator{1, true});

    view->sortCSV(0, std::nullopt);
    SaveProgressSheet* sheet = LongJobSlot::shared().sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "Sorting by key…");
    sheet->cancelButton()->click();
    // The slot is freed by the sort's report itself, so nothing of the sort comes after this.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(indicator(), (ViewportTable::SortIndicator{1, true}));
    EXPECT_EQ(undoSteps(), 0u);
    EXPECT_EQ(view->document()->length(), int64_t(contents.size()));
    EXPECT_FALSE(view->document()->pieceTable().hasEdits());
}

TEST_F(TableSort, FailuresAreShownInAnAlert) {
    // A quoted field that holds a line break: sorting by lines would tear the record apart.
    open("a,b\n\"x\ny\",1\nz,2\n", "quoted.csv");
    showTable(commaWithHeader());
    view->sortCSV(0, false);
    ASSERT_TRUE(eventually([&] { return alert().has_value(); }));
    EXPECT_EQ(alert()->first, "This table cannot be sorted");
    EXPECT_EQ(alert()->second,
              "The table has a quoted field that holds a line break, so its rows cannot be rewritten line by line.");
    EXPECT_EQ(shownText(), "a,b\n\"x\ny\",1\nz,2\n");
    EXPECT_FALSE(indicator());
}

// MARK: Column changes

class ColumnChange : public WholeDocumentRewrite {
protected:
    void placeCaret(int64_t offset) { model().setSelection(TextSelection::caret(offset)); }
    void perform(ViewportCommand command) {
        view->viewport()->perform(command);
        ASSERT_TRUE(eventually([&] { return !LongJobSlot::shared().isBusy(); }));
    }
};

TEST_F(ColumnChange, InsertAndDeleteKeepCRLFAndAMissingFinalNewlineAndUndoRestoresBytesAndWidths) {
    const std::string contents = "a,b\r\n1,2\r\n3,4";
    open(contents, "crlf.csv");
    showTable(commaWithHeader());
    const auto widthsBefore = model().table().columnLayout()->columnWidths;
    placeCaret(5);  // row 1, column 0

    perform(ViewportCommand::addColumnAfter);
    EXPECT_EQ(shownText(), "a,,b\r\n1,,2\r\n3,,4");
    EXPECT_EQ(view->unsavedColumnChanges, 1);
    EXPECT_EQ(model().table().columnLayout()->columnWidths.size(), 3u);
    EXPECT_EQ(view->viewport()->editor().csvCaretPosition()->column, 1);  // the caret is in the new column

    perform(ViewportCommand::deleteColumn);
    EXPECT_EQ(shownText(), contents);
    EXPECT_EQ(view->unsavedColumnChanges, 2);

    perform(ViewportCommand::deleteColumn);  // the caret's column (now column 1) goes; the caret stays in the last
    EXPECT_EQ(shownText(), "a\r\n1\r\n3");
    EXPECT_EQ(view->viewport()->editor().csvCaretPosition()->column, 0);

    undo();
    undo();
    undo();
    EXPECT_EQ(shownText(), contents);
    EXPECT_EQ(view->unsavedColumnChanges, 0);
    EXPECT_EQ(model().table().columnLayout()->columnWidths, widthsBefore);
}

// Add Column After in an empty table leaves its one empty row as it was, with the caret in the
// new column past the row's cells; a Process Lines run then writes what the operation gives, and
// no delimiters for that cell.
TEST_F(ColumnChange, ARewriteOfAnEmptyTableAddsNoDelimitersForTheCaretsCell) {
    open("", "empty.csv");
    showTable(CSVDialect{});
    placeCaret(0);
    perform(ViewportCommand::addColumnAfter);
    EXPECT_EQ(shownText(), "");
    ASSERT_TRUE(view->viewport()->editor().csvCaretPosition());
    EXPECT_EQ(view->viewport()->editor().csvCaretPosition()->column, 1);
    process(LineOperations::RemoveDuplicateLines{});
    EXPECT_EQ(shownText(), "");
}

TEST_F(ColumnChange, TablesOverThirtyTwoMebibytesAreRefusedWithAnAlert) {
    std::string contents;
    contents.reserve(wholeDocumentRewriteLimit + 1);
    while (int64_t(contents.size()) + 8 <= wholeDocumentRewriteLimit) contents += "abc,def\n";
    contents.resize(wholeDocumentRewriteLimit, 'x');
    ASSERT_EQ(int64_t(contents.size()), wholeDocumentRewriteLimit);

    open(contents, "limit.csv");
    showTable(CSVDialect{});
    placeCaret(0);
    perform(ViewportCommand::addColumnBefore);
    EXPECT_FALSE(alert());
    EXPECT_EQ(view->unsavedColumnChanges, 1);
    EXPECT_EQ(text(view->document()->bytes({0, 10})), ",abc,def\n,");

    open(contents + "x", "larger.csv");
    showTable(CSVDialect{});
    placeCaret(0);
    // The sizes as the user's locale writes them: "33.6" is thirty-three and a bit in German too.
    for (const auto& [locale, sizes] : {std::pair{english(), "33.6 MB. This file is 33.6 MB."},
                                        std::pair{german(), "33,6 MB. This file is 33,6 MB."}}) {
        ScopedLocale user(locale);
        perform(ViewportCommand::deleteColumn);
        ASSERT_TRUE(alert());
        EXPECT_EQ(alert()->first, "This table is too large to delete a column from");
        EXPECT_EQ(alert()->second,
                  "A column runs through every row, so changing one rewrites the file in memory, which is limited to " +
                      std::string(sizes) + " Rows can still be added and deleted.");
        closeAlerts();
    }
    EXPECT_FALSE(view->document()->pieceTable().hasEdits());
}

TEST_F(ColumnChange, AQuotedFieldSpanningLinesIsRefusedWithTheEnginesSentence) {
    open("a,b\n\"x\ny\",1\n", "quoted.csv");
    showTable(CSVDialect{});
    placeCaret(0);
    perform(ViewportCommand::addColumnAfter);
    ASSERT_TRUE(eventually([&] { return alert().has_value(); }));
    EXPECT_EQ(alert()->first, "The column could not be added");
    EXPECT_EQ(alert()->second,
              "The table has a quoted field that holds a line break, so its rows cannot be rewritten line by line.");
    EXPECT_EQ(shownText(), "a,b\n\"x\ny\",1\n");
}

TEST(ChosenWidths, FollowTheColumnsTheyBelongTo) {
    // Add Column After with the caret in column 1: inserted before 2, as wide as column 1.
    EXPECT_EQ(DocumentView::chosenWidths({{1, 12}, {3, 30}}, CSVColumnChange::insertion(2, 1), {10, 12, 7, 30}),
              (std::map<int, int>{{1, 12}, {2, 12}, {4, 30}}));
    EXPECT_EQ(DocumentView::chosenWidths({{0, 8}, {1, 12}, {2, 20}}, CSVColumnChange::removal(1), {8, 12, 20}),
              (std::map<int, int>{{0, 8}, {1, 20}}));
    // A width source outside the table gives the new column no chosen width.
    EXPECT_EQ(DocumentView::chosenWidths({{0, 8}}, CSVColumnChange::insertion(0, 5), {8}), (std::map<int, int>{{1, 8}}));
}

} // namespace
} // namespace quorvex::testing
