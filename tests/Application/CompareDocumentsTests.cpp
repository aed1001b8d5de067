// Compare Documents from the sheet to the results window, and the comparison's sections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QScrollBar>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"
#include "Application/LaunchedWindowTest.hpp"
#include "Application/SavePanel.hpp"
#include "Editing/LineDiff.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/Paths.hpp"
#include "Views/Compare/CompareResultsWindow.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Support/ScopedLocale.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr int deadline = 20000; // milliseconds; the machine is shared

// Copies the rows into strings of their own, so that a whole section can be compared in one
// expectation and the result does not depend on the section's lifetime.
std::vector<std::string> texts(const CompareSection& section) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < section.rowCount(); ++i) rows.emplace_back(section.row(i).text);
    return rows;
}

// The lines are captured by value, so loadLines can run more than once and after the caller's
// vector is gone. The byte count of 1 merely keeps the list under the size limit, whatever its
// lines; tests of the limit set their own.
OtherLineList namedList(std::string name, std::vector<std::string> lines) {
    OtherLineList list;
    list.name = std::move(name);
    list.byteCount = 1;
    list.loadLines = [lines] { return LoadedLines{LineList(lines), {}}; };
    return list;
}

// Compares lines held in memory; the request supplies only the names and options. The sections
// come in a fixed order: 0 only in the first list, 1 only in the second, 2 in both, 3 the changes.
// If the comparison yields nothing, a failure is recorded and the vector is empty, so check the
// size before indexing.
std::vector<CompareSection> sectionsOf(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                       LineMatchOptions options = {}) {
    CompareRequest request{namedList("a.txt", first), namedList("b.log", second), options};
    auto sections = CompareDocuments::compareSections(LineList(first), LineList(second), request);
    EXPECT_TRUE(sections);
    return sections ? *sections : std::vector<CompareSection>{};
}

// The "Changes" rows applied to first, as patch would: what the second list must be.
std::vector<std::string> applyUnified(const std::vector<std::string>& first, const CompareSection& changes) {
    std::vector<std::string> result;
    std::size_t taken = 0; // lines of first consumed
    std::vector<std::string> rows = texts(changes);
    EXPECT_GE(rows.size(), 2u);
    // Rows 0 and 1 are the "---" and "+++" lines that name the lists; hunks start at row 2.
    for (std::size_t i = 2; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        // A line of either list is shown behind '+', '-' or a space, so no content can be mistaken
        // for a hunk header.
        if (row.starts_with("@@ -")) {
            // The first range's start is 1-based unless the range is empty ("s,0" names the line before).
            std::size_t start = std::stoul(row.substr(4));
            // In "@@ -2,7 +2,7 @@" the comma comes before the space, so the count is "7". In "@@
            // -1 +0,0 @@" the first comma lies beyond the space and belongs to the second range:
            // there is no count, which means one line.
            std::size_t comma = row.find(',', 4), space = row.find(' ', 4);
            bool empty = comma < space && row.substr(comma + 1, space - comma - 1) == "0";
            // Turned into the number of lines that come before the hunk: "-2,7" gives 1, so one
            // line is copied first, while the empty range "-0,0" gives 0 and must not be lowered
            // further.
            std::size_t begin = empty ? start : start - 1;
            // Hunks must come in ascending order without overlapping; a smaller start would mean
            // lines already consumed.
            EXPECT_GE(begin, taken) << row;
            while (taken < begin) result.push_back(first[taken++]);
            continue;
        }
        const char prefix = row.front();
        const std::string line = row.substr(1);
        if (prefix == '+') {
            // The row's kind drives how it is shown, so it has to agree with the prefix in its
            // text.
            EXPECT_EQ(changes.row(i).kind, CompareRow::Kind::added);
            result.push_back(line);
            continue;
        }
        EXPECT_LT(taken, first.size()) << row;
        // The expectation above does not stop the function; this return keeps a bad diff from
        // reading past the end of first.
        if (taken >= first.size()) return result;
        EXPECT_EQ(first[taken], line) << "a context or removed line must be the first list's";
        EXPECT_EQ(changes.row(i).kind, prefix == '-' ? CompareRow::Kind::removed : CompareRow::Kind::context);
        // A context line is consumed and kept, a removed line only consumed.
        if (prefix == ' ') result.push_back(line);
        ++taken;
    }
    while (taken < first.size()) result.push_back(first[taken++]);
    // Lines after the last hunk appear in no row, so they have just been carried over unchanged.
    return result;
}

TEST(CompareSections, TheChangesAppliedToTheFirstListGiveTheSecondForRandomEdits) {
    // A fixed seed makes the rounds repeat from run to run, so the round number in a failure
    // message is enough to find its lists again.
    std::mt19937 random(29);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> first;
        const int length = std::uniform_int_distribution<int>(0, 40)(random);
        // Few distinct lines, so that repeats make the diff's anchors ambiguous.
        for (int i = 0; i < length; ++i) first.push_back("line " + std::to_string(random() % 12));
        std::vector<std::string> second = first;
        for (int edits = std::uniform_int_distribution<int>(0, 6)(random); edits > 0; --edits) {
            // Ranges from 0 to size inclusive: with three lines, 3 means an insertion at the end.
            // Removing and moving check for that value and then do nothing.
            const std::size_t at = second.empty() ? 0 : random() % (second.size() + 1);
            switch (random() % 3) {
            case 0: // added
                second.insert(second.begin() + static_cast<long>(at), "new " + std::to_string(random() % 5));
                break;
            case 1: // removed
                if (at < second.size()) second.erase(second.begin() + static_cast<long>(at));
                break;
            default: // moved
                if (at < second.size()) {
                    std::string moved = second[at];
                    second.erase(second.begin() + static_cast<long>(at));
                    // The new place is drawn after the erase, from the shortened list; the + 1
                    // allows the end and avoids a modulo by zero when the moved line was the only
                    // one.
                    second.insert(second.begin() + static_cast<long>(random() % (second.size() + 1)), moved);
                }
            }
        }
        auto sections = sectionsOf(first, second);
        ASSERT_EQ(sections.size(), 4u);
        // Holds for any correct diff, not one particular choice of hunks, which matters because
        // repeated lines allow several.
        EXPECT_EQ(applyUnified(first, sections[3]), second) << "round " << round;
    }
}

TEST(CompareSections, TitlesNamesAndSetSectionsFollowTheMatchingOptions) {
    LineMatchOptions ignoringCase;
    ignoringCase.ignoresCase = true;
    auto sections = sectionsOf({"Apple", "pear", "fig"}, {"apple", "kiwi", "fig"}, ignoringCase);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].title, "Only in a.txt");
    EXPECT_EQ(sections[0].suggestedFileName, "Only in a.txt");
    EXPECT_EQ(sections[1].title, "Only in b.log");
    // The title keeps the list's full name, while the file name drops its extension and takes
    // .txt: "b.log" becomes "Only in b.txt".
    EXPECT_EQ(sections[1].suggestedFileName, "Only in b.txt");
    EXPECT_EQ(sections[2].suggestedFileName, "In both a and b.txt");
    EXPECT_EQ(sections[3].suggestedFileName, "a to b.diff");
    EXPECT_EQ(texts(sections[0]), std::vector<std::string>{"pear"});
    EXPECT_EQ(texts(sections[1]), std::vector<std::string>{"kiwi"});
    EXPECT_EQ(texts(sections[2]), (std::vector<std::string>{"Apple", "fig"})) << "the first list's spelling";
    // The diff ignores the matching options: Apple and apple differ there.
    EXPECT_EQ(texts(sections[3]), (std::vector<std::string>{"--- a.txt", "+++ b.log", "@@ -1,3 +1,3 @@", "-Apple",
                                                            "-pear", "+apple", "+kiwi", " fig"}));
    // The two name lines and the hunk header are marked as headers, so they can be told from
    // content rows.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sections[3].row(i).kind, CompareRow::Kind::header);

    LineMatchOptions byFirstWord;
    // Lines match when the captured first word does: "ab 1" and "ab 9" share the key "ab", so "ab
    // 1" counts as being in both and is shown as the first list has it.
    byFirstWord.keyPattern = "^(\\w+)";
    sections = sectionsOf({"ab 1", "cd 2"}, {"ab 9", "ef 3"}, byFirstWord);
    EXPECT_EQ(texts(sections[2]), std::vector<std::string>{"ab 1"});

    sections = sectionsOf({"same", "lines"}, {"same", "lines"});
    EXPECT_EQ(sections[0].rowCount(), 0u);
    EXPECT_EQ(texts(sections[2]), (std::vector<std::string>{"same", "lines"}));
    // Without a difference there is no hunk, but the two name lines remain.
    EXPECT_EQ(texts(sections[3]), (std::vector<std::string>{"--- a.txt", "+++ b.log"}));
    // A name without an extension comes back whole.
    EXPECT_EQ(CompareDocuments::baseName("Untitled 2"), "Untitled 2");
}

TEST(CompareSections, HunkHeadersWriteRangesAsUnifiedDiffsDo) {
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(std::to_string(i));
    std::vector<std::string> changed = ten;
    changed[4] = "five";
    struct Case {
        std::vector<std::string> first, second;
        std::string header;
    };
    // The other cases cover the short forms: an empty range is "0,0", a range of one line drops
    // its count, and context stops at the ends of the list, so inserting between "a" and "b" gives
    // "-1,2 +1,3".
    for (const Case& c : std::vector<Case>{{ten, changed, "@@ -2,7 +2,7 @@"},
                                           {{}, {"only"}, "@@ -0,0 +1 @@"},
                                           {{"only"}, {}, "@@ -1 +0,0 @@"},
                                           {{"a", "b"}, {"a", "x", "b"}, "@@ -1,2 +1,3 @@"}}) {
        auto sections = sectionsOf(c.first, c.second);
        ASSERT_GE(sections[3].rowCount(), 3u);
        EXPECT_EQ(sections[3].row(2).text, c.header);
    }
}

// Files are compared through views of their mappings whose pages are given back as the passes go:
// the sections must be those of the same lines held in memory, and stay readable afterwards.
TEST(CompareSections, FilesViewedFromTheirMappingsGiveTheSectionsOfTheirLines) {
    TempDir temp;
    std::string many, manyChanged;
    for (int i = 0; i < 40000; ++i) { // more lines than one stretch between page releases
        many += "row " + std::to_string(i) + "\n";
        // Changes seven rows: the first, the last, and 5, 9005, 18005, 27005 and 36005, so that
        // differences fall at both ends and far apart in between.
        manyChanged += (i == 0 || i == 39999 || i % 9000 == 5 ? "new " : "row ") + std::to_string(i) + "\n";
    }
    struct Case {
        std::string first, second;
    };
    const Case cases[] = {
        {"a\nb\nc\nd\n", "x\nb\nc\ny\n"},           // changes at the first and the last line
        {"a\nb", "a\nb\nc"},                         // no final newline
        {"a\r\nb\r\nc\r\n", "a\r\nB\r\nc\n"},          // CRLF lines match LF ones
        {"\xFF\n\xC3\nok\n", "\xFF\nz\nok\n"},         // invalid UTF-8 kept as it is
        {"", "only\n"},
        {many, manyChanged},
    };
    for (const Case& c : cases) {
        const OtherLineList firstList = OtherLineList::file(temp.write("first.txt", c.first));
        const OtherLineList secondList = OtherLineList::file(temp.write("second.txt", c.second));
        // Both results must stay alive to the end of the loop body, because the sections read
        // their rows from these mappings.
        LoadedLines first = firstList.loadLines(), second = secondList.loadLines();
        ASSERT_TRUE(first && second);
        const CompareRequest request{firstList, secondList, {}};
        // Hands over the functions that release pages, so the comparison can give memory back
        // while it runs, as it does for files outside the tests.
        auto sections = CompareDocuments::compareSections(*first, *second, request, {},
                                                          {first.releasePages, second.releasePages});
        ASSERT_TRUE(sections);
        // Copied after the comparison, from pages it may already have released, so this reads them
        // back in.
        const std::vector<std::string> firstLines = first->strings(), secondLines = second->strings();
        // Releases the first file's pages once more before the rows are compared below; the
        // sections must still give the right text.
        first.releasePages(first->bytesSpanning(0, first->size()));
        // The same names and options over lines copied into memory serve as the reference result.
        const auto inMemory = CompareDocuments::compareSections(LineList(firstLines), LineList(secondLines), request);
        ASSERT_TRUE(inMemory);
        for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(texts((*sections)[s]), texts((*inMemory)[s])) << c.first;
        EXPECT_EQ(applyUnified(firstLines, (*sections)[3]), secondLines) << c.first;
    }
}

// With an empty second list all lines fall into section 0. "a\r" becomes "a\r\n" because the line
// feed is added after the row's own bytes, invalid UTF-8 passes through, and an empty section
// exports nothing, not even a line feed.
TEST(CompareSections, ExportTextEndsEveryRowWithALineFeedAndKeepsItsBytes) {
    auto sections = sectionsOf({"a\r", "b", std::string("\xff\xfe bad")}, {});
    EXPECT_EQ(sections[0].exportText(), std::string("a\r\nb\n\xff\xfe bad\n"));
    EXPECT_EQ(sections[1].exportText(), "");
}

// The results window as a user meets it.
class CompareResultsWindowTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { qtApplication(); }
    TempDir temp;
};

TEST_F(CompareResultsWindowTest, SummaryButtonsAndShownRowsFollowTheChosenSegment) {
    // Only "gone" is missing from the second list, which leaves section 1 empty and three rows in
    // section 2. The carriage return is there to compare what is drawn with what is copied.
    std::vector<CompareSection> sections = sectionsOf({"one\r", "two", "three", "gone"}, {"one\r", "two", "three"});
    CompareResultsWindow window("a.txt compared with b.log", sections);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.sectionControl()->count(), 4);
    EXPECT_EQ(window.sectionControl()->tabText(0), "Only in a.txt (1)");
    EXPECT_EQ(window.summaryLabel()->text(), "1 line");
    EXPECT_TRUE(window.copyButton()->isEnabled());
    EXPECT_FALSE(window.openButton()->isEnabled()) << "no one to open it";
    // Setting the handler enables the button at once, without another change of segment.
    window.setOnOpenAsDocument([](const CompareSection&) {});
    EXPECT_TRUE(window.openButton()->isEnabled());

    QTest::mouseClick(window.sectionControl(), Qt::LeftButton, {}, window.sectionControl()->tabRect(1).center());
    EXPECT_EQ(window.shownIndex(), 1);
    EXPECT_EQ(window.summaryLabel()->text(), "Nothing here.");
    // All three are disabled for an empty section, the open button too, although it now has a
    // handler.
    for (QPushButton* button : {window.copyButton(), window.saveButton(), window.openButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();

    QTest::mouseClick(window.sectionControl(), Qt::LeftButton, {}, window.sectionControl()->tabRect(2).center());
    EXPECT_EQ(window.summaryLabel()->text(), "3 lines");
    QAbstractItemModel* model = window.listView()->model();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), "one") << "carriage returns are not drawn";

    // Copy: every row, or the selected ones in ascending order.
    QTest::mouseClick(window.copyButton(), Qt::LeftButton);
    // Copying uses the row's real bytes: the carriage return the list leaves undrawn is on the
    // clipboard, followed by the added line feed.
    EXPECT_EQ(QApplication::clipboard()->text(), "one\r\ntwo\nthree\n");
    QTableView* list = window.listView();
    // The lower row is clicked first and the upper one added with Ctrl, so copying in click order
    // would give "three" before "one".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(2, 0)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(model->index(0, 0)).center());
    QTest::mouseClick(window.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "one\r\nthree\n");
}

// Escape and this desktop's Close chord close the window from wherever its focus is.
TEST_F(CompareResultsWindowTest, EscapeAndCtrlWCloseTheWindow) {
    std::vector<CompareSection> sections = sectionsOf({"one", "two"}, {"one"});
    for (auto chord : {QKeyCombination(Qt::Key_Escape), Qt::ControlModifier | Qt::Key_W}) {
        // A new window for each chord, since the one before it has been closed.
        CompareResultsWindow window("a.txt compared with b.log", sections);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The key goes to the list and not to the window, so the chord must work although a child
        // widget has the focus.
        window.listView()->setFocus();
        QTest::keyClick(window.listView(), chord.key(), chord.keyboardModifiers());
        EXPECT_FALSE(window.isVisible()) << QKeySequence(chord).toString().toStdString();
    }
}

// The Changes rows show a tab as room to the next stop, and a row longer than the window scrolls
// sideways rather than being cut: a change past the window's edge is seen.
TEST_F(CompareResultsWindowTest, TabsShowAsSpaceAndLongRowsScrollIntoView) {
    // The two lines differ only after 150 further characters, which puts the change beyond the
    // window's right edge.
    const std::string prefix = "msg\t0661903\tOpen " + std::string(150, 'x');
    std::vector<CompareSection> sections = sectionsOf({prefix + " first"}, {prefix + " second"});
    CompareResultsWindow window("a.txt compared with b.log", sections);
    window.showSection(3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableView* list = window.listView();
    QString removed;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (const QString text = list->model()->index(row, 0).data().toString(); text.startsWith("-msg")) removed = text;
    ASSERT_FALSE(removed.isEmpty());
    // Stops lie every eight columns and the '-' counts: "-msg" ends at column 4, so its tab fills
    // four, and "0661903" then ends at column 15, so the next tab fills one.
    EXPECT_TRUE(removed.startsWith("-msg    0661903 Open ")) << removed.toStdString();
    // The column must be at least as wide as the drawn text; otherwise the row would be shortened
    // and scrolling could not reveal its end.
    const int needed = QFontMetrics(list->font()).horizontalAdvance(removed);
    EXPECT_GE(list->horizontalHeader()->sectionSize(0), needed) << "the row is cut";
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->horizontalScrollBar()->maximum() > 0; }, deadline)) << "no way to the row's end";
}

TEST_F(CompareResultsWindowTest, EveryRowOfALargeSectionCanBeScrolledToAndShown) {
    std::vector<std::string> first, second;
    for (int i = 0; i < 20000; ++i) {
        first.push_back("line " + std::to_string(i));
        // Nine equal lines lie between two changes, more than three lines of context on each side
        // can join, so each change gets its own hunk. That makes about 18,000 rows.
        second.push_back(i % 10 == 0 ? "changed " + std::to_string(i) : first.back());
    }
    std::vector<CompareSection> sections = sectionsOf(first, second);
    CompareResultsWindow window("a.txt compared with b.log", sections);
    window.showSection(3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableView* list = window.listView();
    const int rows = static_cast<int>(sections[3].rowCount());
    ASSERT_EQ(list->model()->rowCount(), rows);
    const QRect top = list->visualRect(list->model()->index(0, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(top.center()));
    // The click gives the list the focus and a current row, from which Ctrl+End moves to the last
    // one.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, top.center());
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    const QModelIndex last = list->model()->index(rows - 1, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->viewport()->rect().contains(list->visualRect(last).center()); }, deadline));
    // Asks the other way round, from a point to a row, so the list's two mappings must agree even
    // this far down.
    EXPECT_EQ(list->indexAt(list->visualRect(last).center()), last);
    EXPECT_EQ(last.data().toString().toStdString(), texts(sections[3]).back());
}

TEST_F(CompareResultsWindowTest, SaveAsWritesTheShownSectionThroughThePanel) {
    std::vector<CompareSection> sections = sectionsOf({"x", "y"}, {"y"});
    CompareResultsWindow window("a.txt compared with b.log", sections);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string destination = (temp.path() / "chosen.txt").string();
    QString proposed;
    // The click on Save As returns only once its modal panel is closed, so the code that answers
    // the panel has to be queued before the click and runs in the panel's event loop.
    QTimer::singleShot(0, [&] {
        QTimer* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel) return;
            // Stopped before any typing, which processes events and could otherwise enter this
            // handler a second time.
            poll->stop();
            // Read before the name is replaced: the proposal is the section's suggested file name.
            proposed = QFileInfo(panel->selectedFiles().value(0)).fileName();
            panel->setDirectory(QString::fromStdString(temp.path().string()));
            // The object name of the line edit in Qt's own file dialog; a native dialog would have
            // no such child.
            auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            name->selectAll();
            QTest::keyClicks(name, "chosen.txt");
            // QFileDialog::accept() is protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(panel, "accept");
        });
        poll->start(20);
    });
    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    EXPECT_EQ(proposed, "Only in a.txt");
    EXPECT_EQ(TempDir::read(destination), "x\n");
    // A folder in the way: the failure is reported, nothing is written.
    EXPECT_FALSE(window.exportShownSection(temp.path().string()).empty());
}

// Runs the compare command on a launched window, with the cache folder moved below the test's own
// folder.
class CompareDocumentsTest : public LaunchedWindowTest {
protected:
    // The cache folder is changed before the base class sets up, so that what it launches already
    // sees the new value. The old value is copied to a string first, because setenv may invalidate
    // the pointer getenv returned.
    void SetUp() override {
        const char* cache = ::getenv("XDG_CACHE_HOME");
        if (cache) savedCache = cache;
        ::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
        LaunchedWindowTest::SetUp();
        command = std::make_unique<CompareDocumentsCommand>(*delegate);
    }
    void TearDown() override {
        // The command was built on the delegate, so it has to go before the base class takes the
        // window down.
        command.reset();
        LaunchedWindowTest::TearDown();
        if (savedCache) ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }

    // Returns once the view has its document, because loading may still be going on when
    // openDocuments() returns; an edit made earlier would have nothing to act on.
    std::shared_ptr<Document> open(const std::string& name, const std::string& text) {
        delegate->openDocuments({QString::fromStdString(temp.write(name, text))});
        auto document = delegate->sharedDocument(delegate->activeDocument());
        EXPECT_TRUE(document);
        EXPECT_TRUE(QTest::qWaitFor([&] { return document->view && document->view->document(); }, deadline));
        return document;
    }


    // Also stops when a test's alert handler has set answered, so an alert in place of a window
    // gives nullptr at once instead of using up the whole deadline.
    CompareResultsWindow* waitForResults() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !command->compareWindows().empty() || answered; }, deadline));
        return command->compareWindows().empty() ? nullptr : command->compareWindows().back().data();
    }

    // nullopt means the variable was not set, in which case TearDown removes it and does not leave
    // it empty.
    std::optional<std::string> savedCache;
    std::unique_ptr<CompareDocumentsCommand> command;
    // Set by the alert handlers in the tests. It has to be false again before another wait, or
    // that wait ends immediately.
    bool answered = false;
};

TEST_F(CompareDocumentsTest, TheSheetComparesTwoOpenDocumentsWithUnsavedEditsAndOpensASectionInAPrivateFolder) {
    auto first = open("before.txt", "keep\nmoved\nremoved\nlast\n");
    open("after.txt", "keep\nlast\nmoved\nadded\n");
    // An unsaved edit of the first document counts.
    first->view->document()->replace({0, 0}, byteView("edited "), std::nullopt);
    // The edit above went straight to the engine's document, so the view has to be told about it.
    first->view->documentWasEdited();

    command->showCompareDocuments();
    CompareDocumentsSheet* sheet = command->compareSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, deadline));
    // The active (second) document is first; the second pop-up wraps to the first document.
    EXPECT_EQ(sheet->firstPopUp()->currentText(), "after.txt");
    EXPECT_EQ(sheet->secondPopUp()->currentText(), "before.txt");
    // The lists keep the order in which the documents were opened, so 0 and 1 put before.txt first
    // and after.txt second.
    sheet->firstPopUp()->setCurrentIndex(0);
    sheet->secondPopUp()->setCurrentIndex(1);
    // Return in the pattern field is enough to start the comparison.
    QTest::keyClick(sheet->patternField(), Qt::Key_Return);

    CompareResultsWindow* window = waitForResults();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "before.txt compared with after.txt");
    EXPECT_FALSE(delegate->jobs().isBusy());
    const auto& sections = window->sections();
    // The set sections ignore order: "moved" changed its place and is in neither of them, while
    // "keep" no longer equals "edited keep" and shows up on the second side.
    EXPECT_EQ(texts(sections[0]), (std::vector<std::string>{"edited keep", "removed"}));
    EXPECT_EQ(texts(sections[1]), (std::vector<std::string>{"keep", "added"}));
    // The changes do respect order, so applying them to the edited text must rebuild after.txt
    // with "moved" in its new place.
    EXPECT_EQ(applyUnified({"edited keep", "moved", "removed", "last"}, sections[3]),
              (std::vector<std::string>{"keep", "last", "moved", "added"}));

    window->showSection(3);
    const std::size_t before = delegate->documents().size();
    QTest::mouseClick(window->openButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == before + 1; }, deadline));
    const fs::path opened = delegate->activeDocument()->url;
    EXPECT_EQ(opened.filename(), "before to after.diff");
    const fs::path folder = opened.parent_path();
    EXPECT_TRUE(folder.filename().string().starts_with("Quorvex-"));
    // Both sides are resolved first, as the temporary folder's path may itself contain links.
    EXPECT_EQ(fs::canonical(folder.parent_path()), fs::canonical(Paths::temporaryFolderPath()));
    struct stat status {};
    // lstat does not follow a link, so this describes the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    // Only the owner may enter the folder and, below, read or write the file, since both lie in a
    // temporary folder that other users may share.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(opened.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(TempDir::read(opened.string()), sections[3].exportText());

    // Copied now because sections refers into the window, which is closed next.
    const std::string exported = sections[3].exportText();
    // The folder outlives the results window: the document opened from it is edited and saved
    // there after the window closed.
    window->close();
    EXPECT_TRUE(command->compareWindows().empty());
    ASSERT_TRUE(fs::exists(opened)) << "a document shown from the folder keeps its file";
    DocumentView* view = delegate->activeDocument()->view;
    view->viewport()->setFocus();
    // Ctrl+Home puts the caret at the start, so the typed text lands before the exported text.
    QTest::keyClick(view->viewport(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(view->viewport(), "kept ");
    delegate->save(); // File > Save
    // Saving runs as a job, so the wait asks for two things: the job has ended and the document no
    // longer counts as edited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->jobs().isBusy() && !delegate->activeDocument()->hasUnsavedEdits(); }, deadline));
    EXPECT_EQ(TempDir::read(opened.string()), "kept " + exported);
}

TEST_F(CompareDocumentsTest, ListsOverTheLimitAreRefusedAndOneAtTheLimitIsCompared) {
    OtherLineList atLimit = namedList("at.txt", {"a"});
    // The limit is tested against this declared size and not the loaded lines, so a list of one
    // line can stand at the limit without any large data.
    atLimit.byteCount = CompareDocuments::largestList;
    OtherLineList over = namedList("over.txt", {"a"});
    // One byte over. The alert rounds both sizes to 268.4 MB, so the limit and the size read the
    // same.
    over.byteCount = CompareDocuments::largestList + 1;
    QString title, informative;
    // Sizes as the user's locale writes them.
    for (const auto& [locale, sizes] : {std::pair{english(), "268.4 MB. This one is 268.4 MB."},
                                        std::pair{german(), "268,4 MB. This one is 268,4 MB."}}) {
        ScopedLocale user(locale);
        // Registered before the comparison starts, because the texts are checked right after
        // runComparison() returns, without a wait.
        whenShown<QMessageBox>([&](QMessageBox& alert) {
            title = alert.text();
            informative = alert.informativeText();
            answered = true;
            alert.accept();
        });
        command->runComparison({atLimit, over, {}});
        EXPECT_EQ(title, "over.txt is too large to compare");
        EXPECT_EQ(informative, QStringLiteral("Comparing holds both documents in memory, so each is limited to ") + sizes);
    }
    EXPECT_TRUE(command->compareWindows().empty());

    // Still true from the alerts above; left so, waitForResults() would return before the window
    // appears.
    answered = false;
    command->runComparison({atLimit, atLimit, {}});
    EXPECT_TRUE(waitForResults());
}

TEST_F(CompareDocumentsTest, FailuresEndInTheirAlertAndCancelShowsNothing) {
    struct Case {
        OtherLineList first;
        LineMatchOptions options;
        QString message, informative;
    };
    // Making the list does not open the file; the failure comes when the lines are loaded, hence
    // during the run.
    OtherLineList unreadable = OtherLineList::file((temp.path() / "missing.txt").string());
    LineMatchOptions badPattern;
    // An unclosed group, which no regular expression engine can compile.
    badPattern.keyPattern = "(";
    for (const Case& c : {Case{unreadable, {}, "The other list could not be read", "“missing.txt” could not be opened."},
                          Case{namedList("a", {"x"}), badPattern, "That pattern is not a valid regular expression",
                               "“(” could not be understood."}}) {
        QString message, informative;
        answered = false;
        whenShown<QMessageBox>([&](QMessageBox& alert) {
            message = alert.text();
            informative = alert.informativeText();
            answered = true;
            alert.accept();
        });
        command->runComparison({c.first, namedList("b", {"y"}), c.options});
        // These failures arise within the run and not before it, so the alert may come after
        // runComparison() has returned.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, deadline));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(informative, c.informative);
        EXPECT_TRUE(command->compareWindows().empty());
    }

    // Cancel while the first list loads: the run ends without a window.
    auto release = std::make_shared<std::atomic<bool>>(false);
    OtherLineList slow = namedList("slow", {"x"});
    // The original loader is kept aside and captured by value, so that the replacement calls it
    // and not itself.
    auto load = slow.loadLines;
    // Holds the run in its loading step until the test lets go, so that Cancel is certain to
    // arrive in time. The flag is shared, so the worker can still read it should it outlive this
    // function.
    slow.loadLines = [release, load] {
        while (!*release) std::this_thread::yield();
        return load();
    };
    command->runComparison({slow, namedList("b", {"y"}), {}});
    SaveProgressSheet* progress = delegate->jobs().sheet();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->titleLabel()->text(), "Comparing slow with b…");
    // Cancelled before the loader is released; the other way round, the comparison could finish
    // first and show its window.
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->jobs().isBusy(); }, deadline));
    // Runs the events still queued, so a window that was already on its way would show up in the
    // check below.
    QTest::qWait(0);
    EXPECT_TRUE(command->compareWindows().empty());
}

// A section saved over an open document's file that another program changed a moment ago: the
// changed-on-disk alert, as Save shows it, and the other program's text stays.
TEST_F(CompareDocumentsTest, SavingASectionOverADocumentChangedOnDiskShowsTheConflict) {
    auto first = open("before.txt", "keep\nmoved\n");
    open("after.txt", "keep\n");
    first->view->document()->replace({0, 0}, byteView("edited "), std::nullopt);
    first->view->documentWasEdited();
    // Shows the results directly, without the sheet. The request's lists are empty because the
    // sections are already made and only the names are needed.
    CompareResultsWindow* window = command->showCompareResults(
        sectionsOf({"keep", "moved"}, {"keep"}), {namedList("before.txt", {}), namedList("after.txt", {}), {}});
    ASSERT_TRUE(window);
    const std::string path = first->url;
    // The other program writes a new file and renames it over the old one. The temporary stream is
    // closed at the end of this statement, so the text is complete before the rename.
    std::ofstream(path + ".new") << "another program's text\n";
    fs::rename(path + ".new", path);
    // Set up before the click, as the panel blocks it; the handler for the panel's question about
    // replacing is in turn set up before a file is chosen.
    whenShown<QFileDialog>([&](QFileDialog& panel) {
        // The panel asks before it lets the user choose a file that exists.
        whenShown<QMessageBox>([&](QMessageBox& replace) {
            if (QAbstractButton* yes = replace.button(QMessageBox::Yes)) yes->click();
        });
        chooseInSavePanel(&panel, path);
    });
    QTest::mouseClick(window->saveButton(), Qt::LeftButton);
    QMessageBox* conflict = sheetTitled("before.txt changed on disk");
    ASSERT_TRUE(conflict);
    // Checked while the alert is still open: nothing may be written before the user has decided.
    EXPECT_EQ(TempDir::read(path), "another program's text\n");
    conflict->reject();
    window->close();
}

// A folder of an earlier run may hold a document that was saved there: launching leaves it.
TEST_F(CompareDocumentsTest, LaunchingLeavesTheExportFoldersOfEarlierRuns) {
    const fs::path folder = Paths::temporaryFolder() / "Quorvex-EARLIER";
    fs::create_directories(folder);
    const std::string saved = (folder / "In both a and b.txt").string();
    std::ofstream(saved) << "saved by the user";
    // Set after the file is written, since creating a file in a folder renews the folder's time.
    // Two days make it old enough to look abandoned.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // The launch's background housekeeping has run once an old add-buffer leftover is gone.
    const fs::path leftover = AddBuffer::defaultSpillDirectory() / "leftover";
    fs::create_directories(leftover.parent_path());
    std::ofstream(leftover) << "x";
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    delegate->finishLaunching();
    // The leftover's removal serves as the signal that housekeeping ran; without it, the last
    // check could pass simply because nothing had happened yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(leftover); }, deadline));
    QTest::qWait(0);
    EXPECT_EQ(TempDir::read(saved), "saved by the user");
}

} // namespace
