/*
 * Drives the Go to Line sheet and the Info pane through a shown DocumentView, with real key and
 * mouse events, and reads the results from the viewport model and the pane's rows. Line indexing
 * and the word count run on worker threads that report through the main queue, so the tests wait
 * with eventually for whatever arrives later and check at once what must be right immediately. To
 * look at a half-finished index or count, a test puts a driver in place of the main queue that
 * stops the worker at its first post, and must release it and put the old driver back before that
 * driver goes away.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>

#include "Views/Document/ShownDocumentView.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/StatisticsScan.hpp"
#include "Engine/UndoStack.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/GoToLineSheet.hpp"
#include "Views/Document/InfoPane.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex::testing {
namespace {

// The text ends with a line feed, yet the sheet offers exactly the given number of lines: the
// empty row after the last feed is not counted.
std::string numbered(int lines) {
    std::string text;
    for (int line = 1; line <= lines; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

// MARK: Go to Line

class GoToLineTest : public ShownDocumentView {
protected:
    // Opens the sheet through the command, types into its field and presses Return (or Escape).
    GoToLineSheet* openSheet() {
        // The result is null when the command opened no sheet, so callers check it before use.
        view->showGoToLineSheet();
        return view->findChild<GoToLineSheet*>();
    }

    // Waits until the sheet is no longer a child of the view, since the next openSheet would
    // otherwise find the old one. A failed ASSERT in here leaves only this helper, not the calling
    // test.
    void enter(const QString& text, Qt::Key key = Qt::Key_Return) {
        GoToLineSheet* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(eventually([&] { return sheet->isVisible(); }));
        QTest::keyClicks(sheet->field(), text);
        QTest::keyClick(sheet->field(), key);
        ASSERT_TRUE(eventually([&] { return view->findChild<GoToLineSheet*>() == nullptr; }));
    }
};

TEST_F(GoToLineTest, TheSheetOffersTheLinesAndScrollsTheEnteredOneAThirdOfAPageDownWithoutMovingTheCaret) {
    open(numbered(2000));
    model().setSelection(TextSelection::caret(8));
    GoToLineSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->messageLabel()->text(), "Go to Line");
    EXPECT_EQ(sheet->informativeLabel()->text(), QString::fromUtf8("Line number (1 \u2013 ") + QLocale().toString(2000) + ")");
    EXPECT_EQ(sheet->field()->placeholderText(), "e.g. 1234");
    EXPECT_EQ(sheet->goButton()->text(), "Go");
    EXPECT_EQ(sheet->cancelButton()->text(), "Cancel");
    sheet->reject();
    ASSERT_TRUE(eventually([&] { return view->findChild<GoToLineSheet*>() == nullptr; }));

    const int64_t page = model().rowsPerPage();
    // With more than three rows, a third of a page is more than one row, so the offset below can
    // be told from plain scrolling to the line.
    ASSERT_GT(page, 3);
    enter(" \t1500  ");
    EXPECT_DOUBLE_EQ(model().scrollRow(), 1499 - double(page) / 3);
    EXPECT_EQ(model().selection(), TextSelection::caret(8));
    EXPECT_GT(view->scroller()->value(), 0);
}

TEST_F(GoToLineTest, OnlyAPositiveWholeNumberScrollsAndOneOnScreenOrCancelledStaysPut) {
    open(numbered(2000));
    const int64_t page = model().rowsPerPage();
    const double start = 500;
    struct Case {
        QString text;
        Qt::Key key;
        double expected; // the scroll row after
    };
    const Case cases[] = {
        {"0", Qt::Key_Return, start},
        {"-5", Qt::Key_Return, start},
        {"abc", Qt::Key_Return, start},
        {"", Qt::Key_Return, start},
        {"1,234", Qt::Key_Return, start},
        {"12 34", Qt::Key_Return, start},
        {"99999999999999999999999", Qt::Key_Return, start},
        {"900", Qt::Key_Escape, start},
        // Already on screen: the first and the last row of the page.
        {"501", Qt::Key_Return, start},
        {QString::number(500 + page), Qt::Key_Return, start},
        {"+900", Qt::Key_Return, 899 - double(page) / 3},
        // Near the top the row is clamped to 0; past the end goes to the last line.
        {"2", Qt::Key_Return, 0},
        {"1000000", Qt::Key_Return, model().maxScrollRow()},
    };
    for (const Case& c : cases) {
        // Starting from the same row keeps one case's scrolling from deciding the next.
        model().setScrollRow(start);
        enter(c.text, c.key);
        EXPECT_DOUBLE_EQ(model().scrollRow(), c.expected) << c.text.toStdString();
    }
}

// Return presses "Go" wherever the focus has been: Tab onto it and back to the field.
TEST_F(GoToLineTest, ReturnPressesGoAfterTheFocusPassedOverTheButtons) {
    open(numbered(2000));
    const int64_t page = model().rowsPerPage();
    GoToLineSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(eventually([&] { return sheet->isVisible(); }));
    // QApplication reports a focus widget only for the active window, so the sheet must be active
    // before the Tab keys are sent to it.
    sheet->activateWindow();
    ASSERT_TRUE(eventually([&] { return QApplication::activeWindow() == sheet; }));
    QTest::keyClicks(sheet->field(), "900");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), sheet->goButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), sheet->field());
    // Return in the field acts through the dialog's default button, so "Go" must still be the
    // default once the focus is back.
    EXPECT_TRUE(sheet->goButton()->isDefault());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return view->findChild<GoToLineSheet*>() == nullptr; }));
    EXPECT_DOUBLE_EQ(model().scrollRow(), 899 - double(page) / 3);
}

// Holds the first worker that posts to the main queue until released: a line index build stopped
// right after it published its first lines, still running. When deliversHeldTask, the held post
// reaches the main queue at once, so the main thread reacts to it while the worker waits.
class HoldingMainQueue : public Dispatch::MainQueueDriver {
public:
    // Must be constructed on the main thread, because the constructing thread's id is what later
    // tells main thread posts from worker posts. The next driver is kept by reference and has to
    // outlive this one.
    explicit HoldingMainQueue(Dispatch::MainQueueDriver& next, bool deliversHeldTask = false)
        : next_(next), main_(std::this_thread::get_id()), deliversHeldTask_(deliversHeldTask) {}
    void post(Dispatch::Task task) override {
        // The thread is tested first, so a post from the main thread does not use up the single
        // hold. The exchange lets exactly one worker through to the wait, even if several post at
        // once; later posts pass straight on.
        if (std::this_thread::get_id() == main_ || held_.exchange(true)) return next_.post(std::move(task));
        // Posted before the signal, so the task is already queued when the test wakes. In the
        // other mode it is posted only after the release, and the main thread hears nothing from
        // the worker until then.
        if (deliversHeldTask_) next_.post(std::move(task));
        reached.signal();
        release.wait();
        if (!deliversHeldTask_) next_.post(std::move(task));
    }
    // Delayed tasks are never held, whichever thread they come from.
    void postAfter(std::chrono::nanoseconds delay, Dispatch::Task task) override { next_.postAfter(delay, std::move(task)); }

    Dispatch::Semaphore reached;
    // The worker waits on this without a time limit, so a test that held one has to signal it.
    Dispatch::Semaphore release;

private:
    Dispatch::MainQueueDriver& next_;
    std::thread::id main_;
    std::atomic<bool> held_{false};
    bool deliversHeldTask_;
};

TEST_F(GoToLineTest, APartlyBuiltIndexOffersTheLinesIndexedSoFar) {
    auto file = mapFile("long.txt", numbered(300'000));
    auto index = std::make_shared<LineIndex>();
    HoldingMainQueue holding(mainQueue);
    // Installed before the build starts, so the build's first post is the one caught.
    Dispatch::setMainQueueDriver(&holding);
    index->build(file, [] {});
    ASSERT_TRUE(holding.reached.waitFor(std::chrono::seconds(20)));
    ASSERT_FALSE(index->indexingComplete());
    // The count can be read once and compared later because the worker stands still until it is
    // released.
    const int64_t indexed = index->lineCount();
    ASSERT_GT(indexed, 0);
    ASSERT_LT(indexed, 300'000);

    view->load(file, index);
    view->setFileFormat(FileFormat::detect(*file));
    GoToLineSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeLabel()->text(),
              QString::fromUtf8("Line number (1 \u2013 ") + QLocale().toString(qlonglong(indexed)) + ")");
    sheet->reject();
    ASSERT_TRUE(eventually([&] { return view->findChild<GoToLineSheet*>() == nullptr; }));
    // A line past those indexed goes to the last one known.
    enter("299999");
    // The target is the last indexed line less a third of a page, capped at the furthest scroll
    // row, just as a number past the end is in a complete document.
    EXPECT_DOUBLE_EQ(model().scrollRow(), std::min(model().maxScrollRow(), double(indexed - 1) - double(model().rowsPerPage()) / 3));
    // Rules out a pass in which the view hardly scrolled because only a few lines were known.
    EXPECT_GT(model().scrollRow(), 1000);

    holding.release.signal();
    // The build has to finish before the driver is replaced: the holding driver is a local of this
    // test and the worker still posts through it.
    ASSERT_TRUE(eventually([&] { return index->indexingComplete(); }));
    Dispatch::setMainQueueDriver(&mainQueue);
}

TEST_F(GoToLineTest, AnEmptyDocumentOrNoDocumentOpensNoSheetAndAnEditedOneCountsItsLinesNow) {
    // No file has been opened yet at this point.
    EXPECT_EQ(openSheet(), nullptr);
    open("");
    EXPECT_EQ(openSheet(), nullptr);

    open(numbered(3));
    // Two lines go in before the original three, which makes 5. The document is changed directly,
    // with no call that tells the view, so the sheet has to count when it opens.
    view->document()->replace({0, 0}, byteView(std::string_view("new\nlines\n")), std::nullopt);
    GoToLineSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeLabel()->text(), QString::fromUtf8("Line number (1 \u2013 5)"));
    sheet->reject();
}

// MARK: Info pane

class InfoPaneTest : public ShownDocumentView {
protected:
    std::string value(InfoRow& row) { return row.value().toStdString(); }
    InfoPane& pane() { return *view->infoPane(); }
    // Both rows must match at the same moment, as the count reaches them from a background scan.
    bool counted(const std::string& words, const std::string& characters) {
        return eventually([&] { return value(pane().wordsRow()) == words && value(pane().charactersRow()) == characters; });
    }
};

TEST_F(InfoPaneTest, HiddenAtFirstItDescribesTheFileOnceShownAndCountsInTheBackground) {
    auto file = open("one two\nthr\u00e9e\n", "notes.txt");
    EXPECT_FALSE(view->isInfoPaneVisible());
    EXPECT_FALSE(pane().isVisible());
    // The scan is created only when the pane is shown, so a hidden pane costs no counting.
    EXPECT_EQ(view->statisticsScan(), nullptr);
    for (auto& row : pane().rows()) EXPECT_EQ(row->value(), QString::fromUtf8("\u2014"));

    view->toggleInfoPane();
    EXPECT_TRUE(pane().isVisible());
    EXPECT_EQ(pane().titleLabel()->text(), "Info");
    QStringList titles;
    for (auto& row : pane().rows()) titles << row->labelField()->text();
    EXPECT_EQ(titles, QStringList({"Name", "Path", "Type", "Size", "Lines", "Words", "Characters"}));
    EXPECT_EQ(value(pane().nameRow()), "notes.txt");
    EXPECT_EQ(value(pane().pathRow()), file->path());
    EXPECT_EQ(value(pane().typeRow()), "TXT");
    // 8 bytes for the first line and 7 for the second, where the accented letter takes two.
    EXPECT_EQ(value(pane().sizeRow()), "15 bytes (15 bytes)");
    EXPECT_EQ(value(pane().linesRow()), "2");
    // é is one character of two bytes.
    EXPECT_TRUE(counted("3", "14"));
    EXPECT_EQ(view->infoPaneWidth(), 240);
    EXPECT_EQ(pane().width(), 240);

    // Hiding and showing again without edits counts nothing anew.
    auto scan = view->statisticsScan();
    view->toggleInfoPane();
    EXPECT_FALSE(pane().isVisible());
    view->toggleInfoPane();
    // The same scan object means no new count took its place.
    EXPECT_EQ(view->statisticsScan(), scan);
}

TEST_F(InfoPaneTest, WhileTheCountRunsWordsAndCharactersShowTheShareCountedSoFar) {
    // Four blocks of the count, each ending at a line end: the count is held after the first.
    const int64_t block = StatisticsScan::mappingBlockLength;
    std::string contents;
    contents.reserve(size_t(4 * block));
    while (int64_t(contents.size()) < 4 * block) contents += "abc def\n";
    open(contents, "big.txt");
    // Set up after the file is open and before the pane is shown, so the held post is the count's.
    // It is delivered at once, as the pane can show a share only if the progress reaches the main
    // thread.
    HoldingMainQueue holding(mainQueue, true);
    Dispatch::setMainQueueDriver(&holding);
    // The worker goes on and the queue is restored however the test ends.
    std::shared_ptr<void> restore(nullptr, [&](void*) {
        // A shared_ptr made from nullptr with a deleter still runs that deleter. It is declared
        // after the holding driver and so destroyed before it, which frees the worker while the
        // driver still exists.
        holding.release.signal();
        Dispatch::setMainQueueDriver(&mainQueue);
    });
    view->toggleInfoPane();
    ASSERT_TRUE(holding.reached.waitFor(std::chrono::seconds(20)));
    auto grouped = [](int64_t count) { return QLocale().toString(qlonglong(count)).toStdString(); };
    // Each 8-byte line has two words, so one block holds block / 4 words and block characters, a
    // quarter of the file. The full count is four times that: block words and 4 * block
    // characters.
    EXPECT_TRUE(counted(grouped(block / 4) + " (25%)", grouped(block) + " (25%)"));
    holding.release.signal();
    EXPECT_TRUE(counted(grouped(block), grouped(4 * block)));
}

TEST_F(InfoPaneTest, TypingUpdatesSizeLinesAndCountsAndUndoKeepsTheEditedMark) {
    open("one two\n", "notes.txt");
    view->toggleInfoPane();
    ASSERT_TRUE(counted("2", "8"));
    view->viewport()->setFocus();
    model().setSelection(TextSelection::caret(8));
    QTest::keyClicks(view->viewport(), "three four");
    QTest::keyClick(view->viewport(), Qt::Key_Return);
    ASSERT_EQ(contents(*view->document()), "one two\nthree four\n");
    // Size and lines are checked without waiting, as they follow the edit directly; only words and
    // characters come from the scan. The typing adds 11 bytes to the 8, with the line break.
    EXPECT_EQ(value(pane().sizeRow()), "19 bytes (19 bytes) (edited)");
    EXPECT_EQ(value(pane().linesRow()), "2");
    EXPECT_TRUE(counted("4", "19"));

    // Undoes step by step until nothing is left, so the test does not depend on how keystrokes are
    // grouped.
    while (view->document()->undoStack().undo(*view->document())) {
    }
    // Undoing on the stack directly bypasses the view, which has to be told before the pane can
    // update.
    view->documentWasEdited();
    // The text is back to its 8 bytes, but the mark stays: an undone edit still counts as one.
    EXPECT_EQ(value(pane().sizeRow()), "8 bytes (8 bytes) (edited)");
    EXPECT_TRUE(counted("2", "8"));
}

TEST_F(InfoPaneTest, AnEditWhileHiddenIsCountedWhenThePaneIsShownAgain) {
    open("one two\n");
    view->toggleInfoPane();
    ASSERT_TRUE(counted("2", "8"));
    view->toggleInfoPane();
    view->document()->replace({0, 0}, byteView(std::string_view("zero ")), std::nullopt);
    view->documentWasEdited();
    // Showing the pane must notice that its earlier count is out of date. The inserted "zero "
    // adds one word and 5 characters to the 2 and 8.
    view->toggleInfoPane();
    EXPECT_TRUE(counted("3", "13"));
}

TEST_F(InfoPaneTest, TypeComesFromTheExtensionAndLinesSayWhileTheIndexIsBuilt) {
    // Shown before any file is open, so each load below has to refresh a visible pane.
    view->toggleInfoPane();
    struct Case {
        std::string name, type;
    };
    // The extension is matched without regard to case, and a name that merely begins with a dot
    // has none.
    for (const Case& c : {Case{"README", "Plain text"}, Case{"data.json", "JSON"}, Case{"table.Csv", "CSV"},
                          Case{".profile", "Plain text"}}) {
        open("x\n", c.name);
        EXPECT_EQ(value(pane().typeRow()), c.type) << c.name;
    }
    // An index not yet built shows the lines so far and says so.
    auto file = mapFile("big.log", "a\nb\n");
    // This index is never told to build, so it stays at 0 lines and incomplete.
    view->load(file, std::make_shared<LineIndex>());
    EXPECT_EQ(value(pane().linesRow()), "0 (indexing\u2026)");
}

TEST_F(InfoPaneTest, DraggingTheDividerKeepsTheTextAndThePaneTheirRoomAndReportsTheWidth) {
    open("x\n");
    view->toggleInfoPane();
    ASSERT_TRUE(eventually([&] { return view->infoDivider()->isVisible() && pane().width() == 240; }));
    std::vector<int> reported;
    view->onInfoPaneWidthChange = [&](int width) { reported.push_back(width); };
    QWidget* divider = view->infoDivider();
    const QPoint grip(2, 50);
    struct Case {
        int toX; // in the view
        int width;
    };
    // The middle case follows the pointer: 350 gives 250, together 600. By the same sum 20 would
    // ask for 580 and 590 for 10, but the width stops at 300 and at 180.
    for (const Case& c : {Case{20, 300}, Case{350, 250}, Case{590, 180}}) {
        QTest::mousePress(divider, Qt::LeftButton, {}, grip);
        // The divider moves during the drag, so the target is given in the view's coordinates and
        // converted afresh for the move and for the release.
        QTest::mouseMove(divider, divider->mapFrom(view.get(), QPoint(c.toX, 50)));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, divider->mapFrom(view.get(), QPoint(c.toX, 50)));
        EXPECT_EQ(view->infoPaneWidth(), c.width) << c.toX;
        // The requested width changes at once, while the pane takes it only with the next layout,
        // hence the wait.
        EXPECT_TRUE(eventually([&] { return pane().width() == c.width; })) << c.toX;
        // A drag may report widths on the way; only the last has to be the final one.
        EXPECT_EQ(reported.back(), c.width);
    }
}

} // namespace
} // namespace quorvex::testing
