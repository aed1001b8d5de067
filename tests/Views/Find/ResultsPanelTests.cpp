/*
 * Drives the find results panel through the find bar and its controller: text is opened, a search
 * runs, and the tests read back rows, title, current match and scroll position. A search ends some
 * time after the call that starts it, so the tests that run one wait for it before they look at
 * the results. The title and excerpt tests run no search: they hand counts to the panel, or byte
 * ranges to the row builder, directly. The last test checks the regex reference card, first built
 * on its own and then opened as a popover.
 */
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QScrollBar>

#include "Views/Find/FindSupport.hpp"
#include "Views/Find/SearchResultsList.hpp"
#include "Views/Find/RegexReferencePopover.hpp"

namespace quorvex::testing {
namespace {

class ResultsPanelTest : public FindFixture {
protected:
    SearchResultsList* list() { return panel().listView(); }
    // Fetches the row record through the model's own role. An invalid value becomes nullopt, so
    // callers may dereference the result only for rows they know to exist.
    std::optional<SearchResultRow> rowAt(int row) {
        QVariant value = panel().model().data(panel().model().index(row), SearchResultsModel::rowRole);
        if (!value.isValid()) return std::nullopt;
        return value.value<SearchResultRow>();
    }
    // Groups digits by the default locale, so the expected titles do not depend on one country's
    // separator.
    static QString grouped(int64_t count) { return QLocale().toString(qlonglong(count)); }
};

TEST_F(ResultsPanelTest, AMillionMatchesScrollSelectAndFollowTheCurrentMatch) {
    std::string text;
    text.reserve(2'000'000);
    // Two bytes a line make 2,000,000 bytes, under the 4,194,304 of 4 MiB. The match of line n,
    // counted from 0, is byte 2n.
    for (int line = 0; line < 1'000'000; ++line) text += "a\n";
    open(text);
    controller().showFindBar(false);
    bar().showAllMatchesItem()->trigger();
    EXPECT_TRUE(controller().isResultsVisible());
    EXPECT_TRUE(bar().showAllMatchesItem()->isChecked());
    EXPECT_TRUE(panel().isVisible());
    controller().startSearch("a", true, false);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(panel().rowCount(), 1'000'000) << "a document under 4 MiB lists every match";
    EXPECT_EQ(panel().title(), grouped(1'000'000) + " matches");

    // Rows are built when shown: the last one reads its own line.
    list()->scrollToBottom();
    // Pending layout and scroll events run here, so the position read next is settled.
    QApplication::processEvents();
    EXPECT_EQ(list()->verticalScrollBar()->value(), list()->verticalScrollBar()->maximum());
    EXPECT_EQ(rowAt(999'999)->lineNumber, 1'000'000);

    // Choosing a row makes its match current and moves the text there.
    QModelIndex chosen = panel().model().index(500'000);
    // The row must be on screen before its rectangle is asked for, since the click is aimed at the
    // middle of that rectangle in the viewport.
    list()->scrollTo(chosen);
    QApplication::processEvents();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(chosen).center());
    EXPECT_EQ(controller().currentMatchIndex(), 500'000);
    // The match index counts from 0, the status text from 1 and without digit grouping.
    EXPECT_EQ(status(), "500001 of 1000000");
    double scroll = window->viewport.model().scrollRow();
    // There is one match a line, so match 500,000 is on row 500,000, which has to lie between the
    // first row on screen and one page below it.
    EXPECT_LE(scroll, 500'000);
    EXPECT_GE(scroll + double(window->viewport.model().rowsPerPage()), 500'000);

    // Moving in the text selects the row without choosing it again: the panel does not call back.
    int calledBack = 0;
    // The old callback is copied into the wrapper before the assignment replaces it. If the
    // wrapper read it from the panel when called, it would find itself and recurse without end.
    panel().onSelect = [&, choose = panel().onSelect](int64_t index) {
        ++calledBack;
        choose(index);
    };
    QTest::mouseClick(bar().nextButton(), Qt::LeftButton);
    EXPECT_EQ(list()->selectionModel()->selectedRows().front().row(), 500'001);
    EXPECT_EQ(controller().currentMatchIndex(), 500'001);
    EXPECT_EQ(calledBack, 0);

    // Closing the panel turns the menu item off.
    QTest::mouseClick(panel().closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(bar().showAllMatchesItem()->isChecked());
}

TEST_F(ResultsPanelTest, ClicksAndKeysChooseRowsWhereverTheListIsScrolled) {
    std::string text;
    for (int line = 0; line < 1000; ++line) text += "a\n";
    open(text);
    controller().toggleSearchResults();
    controller().startSearch("a", true, false);
    ASSERT_TRUE(eventually([&] { return searchFinished() && panel().rowCount() == 1000; }));
    const int page = list()->rowsPerPage();
    ASSERT_GT(page, 2);
    // The scroll bar counts whole rows: its maximum is the first row of the last page.
    ASSERT_EQ(list()->verticalScrollBar()->maximum(), 1000 - page) << "the last row can come fully into view";

    list()->verticalScrollBar()->setValue(500);
    const int height = list()->rowHeight();
    // Aims at the middle of the third row on screen. With row 500 at the top that is 500 + 2 =
    // 502, which a handler that ignored the scroll position would report as 2.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(10, 2 * height + height / 2));
    EXPECT_EQ(controller().currentMatchIndex(), 502);

    struct Step { Qt::Key key; int row; };
    // Each step starts from the row the one before it left, so their order matters. The walk
    // starts at 502 and tries both ends: Down on row 999 and Up on row 0 stay where they are. The
    // first Page Down expects 502 + page, which needs a page of at most 497 rows.
    const Step steps[] = {
        {Qt::Key_Down, 503}, {Qt::Key_Up, 502},         {Qt::Key_PageDown, 502 + page},
        {Qt::Key_End, 999},  {Qt::Key_Down, 999},       {Qt::Key_Home, 0},
        {Qt::Key_Up, 0},     {Qt::Key_PageDown, page},  {Qt::Key_PageUp, 0},
    };
    for (const Step& step : steps) {
        QTest::keyClick(list(), step.key);
        SCOPED_TRACE(::testing::Message() << "key " << int(step.key));
        EXPECT_EQ(controller().currentMatchIndex(), step.row);
        // Exactly one selected row is also what makes the front() call below valid.
        ASSERT_EQ(list()->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(list()->selectionModel()->selectedRows().front().row(), step.row);
        int first = list()->firstVisibleRow();
        EXPECT_TRUE(first <= step.row && step.row < first + page) << "the chosen row is in view";
    }
}

TEST_F(ResultsPanelTest, ALargeDocumentListsTheFirstHundredThousandOfACappedSearch) {
    // At three bytes a line the loop stops at 1,833,334 lines and 5,500,002 bytes. That is more
    // than 4 MiB, so rows are limited to 100,000, and more matches than the 1,000,000 at which the
    // count stops, shown as a plus sign in the title.
    std::string text;
    text.reserve(6'000'000);
    while (text.size() < 5'500'000) text += "ab\n";
    open(text);
    controller().toggleSearchResults();
    EXPECT_TRUE(bar().isVisible()) << "the results command shows the find bar too";
    controller().startSearch("b", true, false);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(panel().rowCount(), 100'000);
    EXPECT_EQ(panel().title(), "First " + grouped(100'000) + " of " + grouped(1'000'000) + "+ matches");
}

// Feeds counts straight into the panel. An unfinished search ends its title in an ellipsis, and
// one match takes the singular. All cases pass truncated as false; the plus sign of a capped count
// is checked by the large document above.
TEST_F(ResultsPanelTest, TitlesFollowTheSearch) {
    struct Case {
        int64_t count;
        bool complete, truncated;
        int64_t limit;
        QString title;
    };
    const int64_t unlimited = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {0, true, false, unlimited, "No matches"},
        {0, false, false, unlimited, "Searching…"},
        {1, true, false, unlimited, "1 match"},
        {1, false, false, unlimited, "1 match…"},
        {120, true, false, unlimited, "120 matches"},
        {250'000, true, false, 100'000, "First " + grouped(100'000) + " of " + grouped(250'000) + " matches"},
    };
    for (const Case& each : cases) {
        // The limit is set before update, as both the title and the row count depend on it:
        // 250,000 matches under a limit of 100,000 give 100,000 rows.
        panel().rowLimit = each.limit;
        panel().update(each.count, each.complete, each.truncated);
        EXPECT_EQ(panel().title(), each.title);
        EXPECT_EQ(panel().rowCount(), std::min(each.count, each.limit));
    }
}

TEST_F(ResultsPanelTest, ExcerptsKeepToTheMatchLineAndMarkWhatTheyCut) {
    std::string longLine = std::string(500, 'x') + "MATCH" + std::string(495, 'y') + "\n";
    // 80 bytes before the match falls on the second byte of the "é".
    std::string cutCharacter = std::string(50, 'z') + "\xC3\xA9" + std::string(79, 'f') + "HIT\n";
    struct Case {
        const char* name;
        std::string contents;
        ByteRange match;
        QString text;
        int location, length;
    };
    const Case cases[] = {
        {"middle of a long line", longLine, {500, 505},
         "…" + QString(80, 'x') + "MATCH" + QString(195, 'y') + "…", 81, 5},
        // A row ends before its line break.
        {"start of a short line", "first\nMATCH here\n", {6, 11}, "MATCH here", 0, 5},
        {"cut inside a character", cutCharacter, {131, 134},
         "…" + QString::fromUtf8("\xC3\xA9") + QString(79, 'f') + "HIT", 81, 3},
        {"line ending in CR LF", "one\r\ntwo MATCH\r\n", {9, 14}, "two MATCH", 4, 5},
        {"match reaching into the next line", "ab\ncd\n", {1, 4}, "ab⏎c", 1, 3},
    };
    for (const Case& each : cases) {
        auto document = open(each.contents);
        auto row = SearchResultRow::make(each.match, *document, TextEncoding::utf8);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(row) << each.name;
        EXPECT_EQ(row->text, each.text) << each.name;
        EXPECT_EQ(row->matchLocation, each.location) << each.name;
        EXPECT_EQ(row->matchLength, each.length) << each.name;
    }
    auto document = open("one\ntwo\n");
    EXPECT_EQ(SearchResultRow::make({4, 7}, *document, TextEncoding::utf8)->lineNumber, 2);
    // The text is 8 bytes long, so offset 8 is already behind its last byte.
    EXPECT_FALSE(SearchResultRow::make({8, 9}, *document, TextEncoding::utf8)) << "a match past the end has no row";
}

TEST_F(ResultsPanelTest, TheReferenceCardListsTheSyntaxInOneColumn) {
    std::unique_ptr<QWidget> card(RegexReferencePopover::makeCard());
    auto* title = card->findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Regular Expressions");
    QList<QLabel*> syntax = card->findChildren<QLabel*>("syntax");
    QList<QLabel*> meanings = card->findChildren<QLabel*>("meaning");
    // The fixed indexes used below, up to 20, are valid only once both counts are known to be 21.
    ASSERT_EQ(syntax.size(), 21);
    ASSERT_EQ(meanings.size(), 21);
    EXPECT_EQ(syntax[2]->text(), "[abc]  [^abc]  [a-z]");
    EXPECT_EQ(syntax[14]->text(), "\\.  \\(  \\\\");
    EXPECT_EQ(meanings[20]->text(), "in the replacement: the whole match");
    // A label narrower than its size hint would cut its text, so the laid-out width is compared
    // with the hint.
    for (QLabel* label : meanings) EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString() << " is cut";
    for (QLabel* label : syntax) {
        EXPECT_EQ(label->x(), syntax[0]->x()) << label->text().toStdString();
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString() << " is cut";
        EXPECT_LE(label->geometry().bottom(), card->height());
    }
    EXPECT_LT(syntax[0]->y(), syntax[20]->y()) << "rows run downwards in list order";

    // The options menu opens it under the search field; Escape closes it.
    controller().showFindBar(false);
    bar().referenceItem()->trigger();
    QFrame* popover = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "regexReference" && top->isVisible()) popover = static_cast<QFrame*>(top);
        return popover != nullptr;
    }));
    // The pointer turns null if the popover is deleted on closing, so the check holds whether
    // Escape hides the widget or destroys it.
    QPointer<QFrame> shown(popover);
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !shown || !shown->isVisible(); }));
}

} // namespace
} // namespace quorvex::testing
