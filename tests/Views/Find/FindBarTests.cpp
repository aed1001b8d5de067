#include <QAction>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include "Search/RegexDiagnostics.hpp"
#include "Support/ShownTitle.hpp"
#include "Support/ScopedLocale.hpp"
#include "Support/TestFonts.hpp"
#include "Views/Find/FindBarLayout.hpp"
#include "Views/Find/FindSupport.hpp"

namespace quorvex::testing {
namespace {

class FindBarTest : public FindFixture {};

TEST_F(FindBarTest, ANewBarSearchesCaseSensitivelyWithTheReplaceRowHidden) {
    EXPECT_TRUE(bar().matchCase());
    EXPECT_FALSE(bar().regularExpression());
    EXPECT_FALSE(bar().dotMatchesNewline());
    EXPECT_FALSE(bar().showAllMatchesItem()->isChecked());
    EXPECT_FALSE(bar().isVisible());
    controller().showFindBar(false);
    EXPECT_TRUE(bar().isVisible());
    EXPECT_FALSE(bar().replacementField()->isVisible());
    // The system font's heights, or more for a larger interface font.
    const int findRow = bar().height();
    EXPECT_EQ(findRow, bar().preferredHeight());
    EXPECT_GE(findRow, FindBar::findHeight);
    controller().showFindBar(true);
    EXPECT_TRUE(bar().replacementField()->isVisible());
    EXPECT_TRUE(bar().replaceAllButton()->isVisible());
    EXPECT_EQ(bar().height(), 2 * findRow);
    EXPECT_GE(bar().height(), FindBar::findAndReplaceHeight);
    // The fields (with the options button in front) share one width, set by the replace row;
    // with less room than 120 for them they take a line of their own (the next test).
    bar().resize(800, bar().height());
    EXPECT_EQ(bar().optionsButton()->width() + bar().searchField()->width(), 458);
    EXPECT_EQ(bar().replacementField()->geometry().right(), bar().searchField()->geometry().right());
    QStringList titles;
    for (QAction* item : bar().optionsMenu()->actions())
        if (!item->isSeparator()) titles << item->text();
    EXPECT_EQ(titles.mid(0, 8), (QStringList{"Match Case", "Regular Expression", "Dot Matches Newline",
                                             "Regular Expression Reference", "Show All Matches", "Saved Patterns",
                                             "Save Pattern…", "Manage Saved Patterns…"}));
}

// However narrow the bar and whatever the interface font, no control is drawn over another, each
// shows its text whole (a status cut with "…" keeps it in its tooltip) and lies inside the bar:
// with too little room for one line a row, each field takes a line of its own, its status and
// buttons follow on lines below, and the bar grows to hold them.
TEST_F(FindBarTest, NoControlIsDrawnOverAnotherAtAnyWidthOrFont) {
    ASSERT_EQ(TestFonts::load().size(), 3);
    controller().showFindBar(true);
    bar().showStatus(QStringLiteral("12 of 624"));
    bar().showReplaceStatus(QStringLiteral("624 replaced"));
    const QFont interface = bar().searchField()->font();
    const int oneLineHeight = bar().height();
    QFont proportional(TestFonts::proportional);
    for (const QFont& font : {interface, (proportional.setPixelSize(11), proportional), (proportional.setPixelSize(18), proportional)}) {
        for (QWidget* control : bar().findChildren<QWidget*>()) control->setFont(font);
        for (const bool replacing : {true, false}) {
            controller().showFindBar(replacing);
            for (const int asked : {900, 640, 480, 360, 239, 180}) {
                window->resize(asked, 500);
                // A window narrower than the bar needs is held at that width.
                const int width = std::max(asked, bar().minimumSizeHint().width());
                ASSERT_TRUE(eventually([&] { return bar().width() == width && bar().height() == bar().preferredHeight(); }))
                    << width << " wide: the bar is " << bar().width() << " by " << bar().height() << ", wants " << bar().preferredHeight();
                EXPECT_GE(bar().searchField()->width(), 80) << width << " wide: the field has no room to type in";
                const QStringList faults = findBarFaults(bar());
                EXPECT_TRUE(faults.isEmpty()) << font.family().toStdString() << " " << QFontInfo(font).pixelSize() << " px, "
                                              << width << " wide:\n  " << faults.join("\n  ").toStdString();
            }
        }
    }
    // Back to the interface font and a wide window: one line a row again.
    for (QWidget* control : bar().findChildren<QWidget*>()) control->setFont(interface);
    controller().showFindBar(true);
    window->resize(900, 500);
    EXPECT_TRUE(eventually([&] { return bar().height() == oneLineHeight; }));
}

TEST_F(FindBarTest, TypingSearchesAfterAPauseAndNeverShowsAStaleQuery) {
    open("alpha alps alpine\nalpaca al\n");
    controller().showFindBar(false);
    type("al");
    EXPECT_TRUE(controller().isLiveSearchPending()) << "typing waits for a pause";
    EXPECT_EQ(controller().searchScan(), nullptr);
    type("p");
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(controller().currentQuery(), "alp") << "only the query in the field is searched";
    EXPECT_EQ(status(), "4") << "a live search counts without making a match current";
    EXPECT_EQ(controller().currentMatchIndex(), -1);
    EXPECT_EQ(window->viewport.model().searchScan, controller().searchScan()) << "the viewport highlights the matches";

    // A newer query takes over at once: the older scan's reports are dropped.
    controller().startSearch("alpha", true, false);
    auto older = controller().searchScan();
    controller().startSearch("al", true, false);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_NE(older, controller().searchScan());
    EXPECT_EQ(status(), "5");

    bar().searchField()->clear();
    EXPECT_EQ(controller().searchScan(), nullptr);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(window->viewport.model().searchScan, nullptr);
}

TEST_F(FindBarTest, ReturnJumpsThenStepsAndWrapsBothWays) {
    std::string text;
    for (int line = 0; line < 300; ++line) text += line % 100 == 0 ? "needle here\n" : "hay\n";
    open(text);
    search("needle");
    EXPECT_EQ(status(), "1 of 3");
    EXPECT_EQ(*window->viewport.model().currentMatchOffset, *controller().searchScan()->matchOffset(0));
    pressReturn();
    EXPECT_EQ(status(), "2 of 3");
    // The second match is on line 101: scrolled to about a third of a page above it.
    int64_t rows = window->viewport.model().rowsPerPage();
    EXPECT_NEAR(window->viewport.model().scrollRow(), 100 - double(rows) / 3, 1.0);
    pressReturn(Qt::ShiftModifier);
    EXPECT_EQ(status(), "1 of 3");
    QTest::mouseClick(bar().previousButton(), Qt::LeftButton);
    EXPECT_EQ(status(), "3 of 3") << "previous from the first goes to the last";
    QTest::mouseClick(bar().nextButton(), Qt::LeftButton);
    EXPECT_EQ(status(), "1 of 3") << "next after the last goes to the first";

    // Toggling an option no longer fits the running scan: a new search jumps to its first match.
    controller().findNext();
    clickOption(bar().matchCaseItem());
    EXPECT_FALSE(bar().matchCase());
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "1 of 3");
    EXPECT_FALSE(controller().searchScan()->caseSensitive());
}

// A match far right of the window's edge is scrolled into sight, and one at a line's start back.
TEST_F(FindBarTest, StepsScrollSidewaysToAMatchBeyondTheEdge) {
    open("foo " + std::string(400, 'x') + " foo\n");
    ViewportModel& model = window->viewport.model();
    auto matchInSight = [&] {
        const int64_t at = *model.currentMatchOffset;
        const double x = model.caretX(at, model.visualRow(at)) - model.horizontalOffset();
        return x >= 0 && x <= model.textAreaWidth();
    };
    search("foo");
    ASSERT_EQ(status(), "1 of 2");
    EXPECT_TRUE(matchInSight());
    pressReturn(Qt::ShiftModifier);
    ASSERT_EQ(status(), "2 of 2");
    EXPECT_TRUE(matchInSight()) << model.horizontalOffset();
    pressReturn();
    ASSERT_EQ(status(), "1 of 2");
    EXPECT_TRUE(matchInSight()) << model.horizontalOffset();
}

TEST_F(FindBarTest, PreviousWithoutACurrentMatchGoesToTheLast) {
    open("x one x two x\n");
    controller().showFindBar(false);
    type("x");
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "3");
    controller().findPrevious();
    EXPECT_EQ(status(), "3 of 3");
    bar().searchField()->setText("absent");
    pressReturn();
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "Not found");
    controller().findNext();
    EXPECT_EQ(controller().currentMatchIndex(), -1);
}

TEST_F(FindBarTest, AnInvalidPatternShowsItsDiagnosisInRedUntilItIsMended) {
    open("f(x) and f(y)\n");
    controller().showFindBar(false);
    clickOption(bar().regularExpressionItem());
    type("f(");
    QString expected = QString::fromStdString(*RegexDiagnostics::problem("f(", RegexOptions{}.engineFlags()));
    EXPECT_EQ(status(), expected);
    EXPECT_TRUE(bar().statusShowsProblem());
    EXPECT_EQ(bar().statusLabel()->toolTip(), expected);
    // Drawn in red: the label's own pixels hold strongly red ones.
    auto redPixels = [&] {
        const QImage drawn = bar().statusLabel()->grab().toImage();
        int red = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor colour = drawn.pixelColor(x, y);
                red += colour.red() > 150 && colour.green() < 100 && colour.blue() < 100;
            }
        return red;
    };
    EXPECT_GT(redPixels(), 10);
    EXPECT_EQ(window->viewport.model().searchScan, nullptr) << "highlights are cleared";
    EXPECT_FALSE(controller().isLiveSearchPending());
    pressReturn();
    EXPECT_TRUE(bar().statusShowsProblem()) << "Return does not search a broken pattern";

    type(".");
    EXPECT_TRUE(bar().statusShowsProblem());
    type(")");
    EXPECT_FALSE(bar().statusShowsProblem()) << "the first valid change clears the red status";
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(redPixels(), 0);
}

TEST_F(FindBarTest, MatchesAreFoundInLinesThatAreNotValidUTF8) {
    open("ok line\nbad \xFF\xFE ERROR here\n\xC3 ERROR\n");
    search("ERROR");
    EXPECT_EQ(status(), "1 of 2");
    EXPECT_EQ(*controller().searchScan()->matchOffset(0), 15);
    EXPECT_EQ(*controller().searchScan()->matchOffset(1), 28);
}

TEST_F(FindBarTest, AQueryTheEncodingCannotWriteFindsNothingAndSaysNothing) {
    open("caf\xE9\n", true, TextEncoding::windows1252);
    search("é");
    EXPECT_EQ(status(), "1 of 1") << "the query is encoded in the document's encoding";
    controller().showFindBar(false);
    bar().searchField()->setText("€uro✓");
    pressReturn();
    EXPECT_EQ(controller().searchScan(), nullptr);
    EXPECT_EQ(status(), "");
}

TEST_F(FindBarTest, AMatchAcrossTheScanWindowBorderOfAnEditedDocumentIsFound) {
    // Edited documents are searched window by window; a match may straddle two windows.
    std::string text(std::size_t(FindController::scanWindow + 64), 'x');
    for (std::size_t at = 100; at < text.size(); at += 100) text[at] = '\n';
    text.replace(std::size_t(FindController::scanWindow - 5), 6, "NEEDLE");
    text.replace(20, 6, "NEEDLE");
    auto document = open(text);
    document->replace({0, 0}, byteView("y"), std::nullopt);
    controller().showFindBar(false);
    type("NEEDLE");
    EXPECT_FALSE(controller().isLiveSearchPending()) << "documents above 64 MiB search on Return only";
    pressReturn();
    ASSERT_TRUE(eventually([&] { return searchFinished(); }, std::chrono::seconds(120)));
    ASSERT_EQ(controller().searchScan()->matchCount(), 2);
    EXPECT_EQ(*controller().searchScan()->matchOffset(1), FindController::scanWindow - 4);
    EXPECT_EQ(status(), "1 of 2");
    // A large document's first match may be shown from a quicker probe; the search takes over.
    EXPECT_EQ(window->viewport.model().searchScan, controller().searchScan());
    EXPECT_EQ(window->viewport.model().currentMatchOffset, 21);

    // Here only Return searches, yet a pattern typed whole again loses its red diagnosis at once.
    clickOption(bar().regularExpressionItem());
    bar().searchField()->selectAll();
    type("NEE[D");
    EXPECT_TRUE(bar().statusShowsProblem());
    type("]");
    EXPECT_FALSE(bar().statusShowsProblem()) << status().toStdString();
    EXPECT_EQ(status(), "");
    EXPECT_EQ(bar().statusLabel()->text(), "");
}

// Above 64 MiB only Return searches: a query typed over the counted one shows no count until
// then, nor the old query's highlights or results, and Return counts it.
TEST_F(FindBarTest, AboveTheLiveSearchLimitATypedQueryNeverShowsAnotherQuerysCount) {
    std::string text(std::size_t(FindController::liveSearchLimit + 64), 'x');
    for (std::size_t at = 100; at < text.size(); at += 100) text[at] = '\n';
    text.replace(1000, 6, "NEEDLE");
    text.replace(5000, 7, "NEEDLES");
    open(text);
    controller().showFindBar(false);
    type("NEEDLE");
    pressReturn();
    ASSERT_TRUE(eventually([&] { return searchFinished(); }, std::chrono::seconds(120)));
    EXPECT_EQ(status(), "1 of 2");
    controller().toggleSearchResults();
    ASSERT_EQ(panel().rowCount(), 2);

    QTest::keyClick(bar().searchField(), Qt::Key_A, Qt::ControlModifier);
    type("NEEDLES");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(window->viewport.model().searchScan, nullptr);
    EXPECT_EQ(panel().rowCount(), 0);
    pressReturn();
    ASSERT_TRUE(eventually([&] { return searchFinished(); }, std::chrono::seconds(120)));
    EXPECT_EQ(status(), "1 of 1");
    // Back to the first query: its count went with it and comes again only on Return.
    QTest::keyClick(bar().searchField(), Qt::Key_Backspace);
    EXPECT_EQ(status(), "");
}

TEST_F(FindBarTest, ALargeDocumentCapsItsMatchesAndSaysSo) {
    // The match status is plain digits, also where the user's locale groups them.
    ScopedLocale user(german());
    std::string text;
    text.reserve(6'000'000);
    while (text.size() < 5'500'000) text += "ab\n";
    open(text);
    search("a");
    EXPECT_TRUE(controller().searchScan()->isCapped());
    EXPECT_EQ(status(), "1 of 1000000+");
    controller().showFindBar(false);
    bar().searchField()->setText("b");
    clickOption(bar().matchCaseItem()); // a new search without a jump
    controller().startSearch("b", true, false);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "1000000+");
}

TEST_F(FindBarTest, EditsStopTheSearchAndRunItAgainAfterAPause) {
    auto document = open("one two one\n");
    search("one");
    EXPECT_EQ(status(), "1 of 2");
    document->replace({4, 7}, byteView("one"), std::nullopt);
    controller().documentWasEdited();
    EXPECT_EQ(status(), "…");
    EXPECT_EQ(window->viewport.model().searchScan, nullptr);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(status(), "3");
}

TEST_F(FindBarTest, KeysOfTheFieldsCloseTheBarAndMoveBetweenThem) {
    open("text\n");
    controller().showFindBar(false);
    QTest::keyClick(bar().searchField(), Qt::Key_Tab);
    EXPECT_FALSE(bar().replacementField()->hasFocus()) << "find mode leaves Tab to the window";
    controller().showFindBar(true);
    bar().replacementField()->setText("new");
    bar().searchField()->setFocus();
    QTest::keyClick(bar().searchField(), Qt::Key_Tab);
    EXPECT_TRUE(bar().replacementField()->hasFocus());
    EXPECT_EQ(bar().replacementField()->selectedText(), "new");
    QTest::keyClick(bar().replacementField(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(bar().searchField()->hasFocus());
    search("text");
    QTest::keyClick(bar().searchField(), Qt::Key_Escape);
    EXPECT_FALSE(bar().isVisible());
    EXPECT_FALSE(controller().isFindBarVisible());
    EXPECT_EQ(controller().searchScan(), nullptr) << "closing the bar ends the search";
    EXPECT_TRUE(window->viewport.hasFocus());

    // A query typed and escaped before the pause never searches behind the hidden bar.
    controller().showFindBar(false);
    type("x");
    ASSERT_TRUE(controller().isLiveSearchPending());
    QTest::keyClick(bar().searchField(), Qt::Key_Escape);
    EXPECT_FALSE(controller().isLiveSearchPending());
    EXPECT_EQ(controller().searchScan(), nullptr);
}

TEST_F(FindBarTest, SampleTextKeepsWholeLinesWithinItsLimits) {
    struct Case {
        std::string contents;
        std::optional<std::string> sample;
    };
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line " + std::to_string(i) + "\n";
    std::string longFirst(2000, 'q');
    const Case cases[] = {
        {"a\nb\nc\nd\ne", "a\nb\nc\nd\ne"},
        {forty, "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11"},
        {longFirst + "\nrest", std::string(1500, 'q')},
        {"", std::nullopt},
    };
    for (const Case& each : cases) {
        open(each.contents);
        EXPECT_EQ(controller().sampleText(1500, 12), each.sample) << each.contents.substr(0, 20);
    }
}

TEST_F(FindBarTest, SavedPatternsFillTheBarAndSearch) {
    open("id=12 id=345\n");
    SavedPattern digits{UUID::random(), "Numbers", "[0-9]+", "#", true, true, "digits"};
    ASSERT_FALSE(library->add(digits));
    QMenu* saved = bar().savedPatternsMenu();
    ASSERT_EQ(saved->actions().size(), 1);
    EXPECT_EQ(saved->actions()[0]->text(), "Numbers");
    EXPECT_EQ(saved->actions()[0]->toolTip(), "[0-9]+ — digits");
    controller().usePattern(digits);
    ASSERT_TRUE(eventually([&] { return searchFinished(); }));
    EXPECT_EQ(bar().mode(), FindBar::Mode::findAndReplace) << "a pattern with a replacement shows the replace row";
    EXPECT_TRUE(bar().regularExpression());
    EXPECT_EQ(bar().replacementField()->text(), "#");
    EXPECT_EQ(status(), "1 of 2");
    EXPECT_EQ(bar().currentPattern()->pattern, "[0-9]+");

    // Choosing it from the bar's own submenu leaves Dot Matches Newline as it was.
    bar().dotMatchesNewlineItem()->setChecked(true);
    bar().regularExpressionItem()->setChecked(false);
    bar().searchField()->setText("other");
    saved->actions()[0]->trigger();
    EXPECT_EQ(bar().searchField()->text(), "[0-9]+");
    EXPECT_TRUE(bar().regularExpression());
    EXPECT_TRUE(bar().dotMatchesNewline());
}

TEST_F(FindBarTest, SavingAPatternAsksForANameAndTrimsIt) {
    open("text\n");
    controller().showFindBar(true);
    bar().promptToSavePattern(); // an empty query cannot be saved: nothing opens
    EXPECT_TRUE(library->patterns().empty());

    struct Case {
        QString typed;
        std::string stored;
    };
    const Case cases[] = {{"  Errors\t", "Errors"}, {"   ", "ERROR"}};
    for (const Case& each : cases) {
        bar().searchField()->setText("ERROR");
        bar().replacementField()->setText("E");
        QString informative;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(eventually([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
            auto* sheet = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            informative = sheet->informativeText();
            sheet->findChild<QLineEdit*>("patternName")->setText(each.typed);
            for (QAbstractButton* button : sheet->buttons())
                if (shownTitle(button->text()) == "Save") button->click();
        });
        bar().promptToSavePattern();
        EXPECT_EQ(informative, "A name for “ERROR”, to find it in the Saved Patterns menu.");
        ASSERT_FALSE(library->patterns().empty());
        const SavedPattern& stored = library->patterns().back();
        EXPECT_EQ(stored.name, each.stored) << "only spaces keep the suggested name";
        EXPECT_EQ(stored.replacement, "E");
        EXPECT_TRUE(stored.isCaseSensitive);
    }
    EXPECT_EQ(bar().savedPatternsMenu()->actions().size(), 2) << "the submenu follows the library";
}

} // namespace
} // namespace quorvex::testing
