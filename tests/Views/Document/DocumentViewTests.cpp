#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "Views/Document/ShownDocumentView.hpp"
#include "Engine/EditedDocument.hpp"
#include "Search/EditModel.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Find/SearchResultsPanel.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Document/StatusBar.hpp"
#include "Views/Document/StatusBarText.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Support/ScopedLocale.hpp"

namespace quorvex::testing {
namespace {

std::string numbered(int lines) {
    std::string text;
    for (int line = 1; line <= lines; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

// Status texts

TEST_F(DocumentFixture, StatusTextsSayWhereTheCaretIsAndWhatIsSelected) {
    // Line 2 is "second\n" at 6 ... 13; line 3 is 3,000 bytes, wrapped into several rows.
    auto document = makeDocument("first\nsecond\n" + std::string(3000, 'x') + "\nlast");
    const int64_t third = 13;
    struct Case {
        std::optional<TextSelection> selection;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {TextSelection::caret(0), "Ln 1  \u00B7  Offset 0"},
        {TextSelection::caret(8), "Ln 2  \u00B7  Offset 8"},
        {TextSelection{8, 9}, "Ln 2  \u00B7  Offset 9  \u00B7  1 byte, 1 line selected"},
        // A whole line with its line feed is one line; the caret side is the active offset.
        {TextSelection{13, 6}, "Ln 2  \u00B7  Offset 6  \u00B7  7 bytes, 1 line selected"},
        {TextSelection{0, 14}, "Ln 3  \u00B7  Offset 14  \u00B7  14 bytes, 3 lines selected"},
        // Within one long wrapped line: still one line, far into it; counts are grouped as the
        // user's locale groups them.
        {TextSelection{third + 10, third + 2500}, "Ln 3  \u00B7  Offset " + QLocale().toString(2513).toStdString() +
                                                      "  \u00B7  " + QLocale().toString(2490).toStdString() +
                                                      " bytes, 1 line selected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusBarText::left(document.get(), c.selection), c.expected) << c.expected;

    auto empty = makeDocument("", "empty.txt");
    EXPECT_EQ(StatusBarText::left(empty.get(), TextSelection::caret(0)), "");
    EXPECT_EQ(StatusBarText::left(nullptr, TextSelection::caret(0)), "");
}

TEST_F(DocumentFixture, StatusCountsAreWrittenAsTheUsersLocaleWritesThem) {
    auto document = makeDocument(std::string(3000, 'x') + "\n" + std::string(2000, '\n'));
    for (auto [locale, expected] :
         {std::pair{english(), "Ln 1,001  \u00B7  Offset 4,000  \u00B7  1,500 bytes, 1,000 lines selected"},
          std::pair{german(), "Ln 1.001  \u00B7  Offset 4.000  \u00B7  1.500 bytes, 1.000 lines selected"}}) {
        ScopedLocale user(locale);
        EXPECT_EQ(StatusBarText::left(document.get(), TextSelection{2500, 4000}), expected);
    }
}

TEST(StatusBarText, RightTextJoinsFollowingTableModeAndFormat) {
    FileFormat lf{"UTF-8", "LF", TextEncoding::utf8};
    FileFormat noBreak{"Windows-1252", "—", TextEncoding::windows1252};
    struct Case {
        std::optional<FileFormat> format;
        bool table, following;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, false, false, ""},
        {lf, false, false, "LF  \u00B7  UTF-8"},
        {noBreak, false, false, "Windows-1252"},
        {std::nullopt, true, true, "Following  \u00B7  CSV"},
        {lf, true, true, "Following  \u00B7  CSV  \u00B7  LF  \u00B7  UTF-8"},
        {std::nullopt, false, true, "Following"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusBarText::right(c.format, c.table, c.following), c.expected);
}

// The view as a user meets it.

class DocumentViewTest : public ShownDocumentView {
protected:
    std::string left() { return view->statusBar()->leftLabel()->text().toStdString(); }
    std::string right() { return view->statusBar()->rightLabel()->text().toStdString(); }

    // Clicks the scroller's part of the given kind, as a user does.
    void clickScroller(QStyle::SubControl part) {
        QScrollBar* bar = view->scroller();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        QRect rect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
        QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
    }

};

TEST_F(DocumentViewTest, AnEmptyFileHasOneRowADisabledScrollerAndNoCaretText) {
    open("");
    EXPECT_EQ(model().totalRows(), 1);
    EXPECT_FALSE(view->scroller()->isEnabled());
    EXPECT_EQ(view->scroller()->maximum(), 0);
    EXPECT_EQ(left(), "");
    EXPECT_EQ(right(), "UTF-8"); // no line break: the encoding alone
}

TEST_F(DocumentViewTest, TheScrollerFollowsTheViewportAndMovesItByPagesLinesAndTheKnob) {
    // Few enough rows that the groove above the knob stays wide enough to click, below the format bar.
    open(numbered(500));
    ASSERT_TRUE(eventually([&] { return view->scroller()->isEnabled(); }));
    const double page = double(model().rowsPerPage() - 1);
    QScrollBar* bar = view->scroller();
    // The knob is as long, relative to the groove, as a page is to the document.
    double proportion = double(bar->pageStep()) / double(bar->maximum() + bar->pageStep());
    EXPECT_NEAR(proportion, double(model().rowsPerPage()) / 501.0, 1e-3);

    clickScroller(QStyle::SC_ScrollBarAddPage);
    EXPECT_DOUBLE_EQ(model().scrollRow(), page);
    clickScroller(QStyle::SC_ScrollBarAddLine);
    EXPECT_DOUBLE_EQ(model().scrollRow(), page + 1);
    clickScroller(QStyle::SC_ScrollBarSubPage);
    EXPECT_DOUBLE_EQ(model().scrollRow(), 1);

    // Keys in the viewport move the knob with the text.
    view->viewport()->setFocus();
    QTest::keyClick(view->viewport(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(model().scrollRow(), model().maxScrollRow());
    EXPECT_EQ(bar->value(), bar->maximum());

    // Dragging the knob to the top and back to the very end puts the last page in sight, not a
    // row past it.
    bar->setSliderDown(true);
    bar->setSliderPosition(0);
    EXPECT_DOUBLE_EQ(model().scrollRow(), 0);
    bar->setSliderPosition(bar->maximum());
    bar->setSliderDown(false);
    EXPECT_DOUBLE_EQ(model().scrollRow(), model().maxScrollRow());
}

// A line wider than the window: the caret keeps in sight sideways as it moves, Shift and the wheel
// scroll sideways, and the sideways bar covers the widest row drawn.
TEST_F(DocumentViewTest, ALineWiderThanTheWindowCanBeReadToItsEnd) {
    open(std::string(600, 'x') + "\nshort\n");
    ViewportView* viewport = view->viewport();
    viewport->setFocus();
    model().setSelection(TextSelection::caret(0));
    QScrollBar* sideways = view->sidewaysScroller();
    auto caretInSight = [&] {
        const int64_t caret = model().selection()->activeOffset;
        const double x = model().caretX(caret, model().visualRow(caret)) - model().horizontalOffset();
        return x >= 0 && x <= model().textAreaWidth();
    };
    for (int i = 0; i < 200; ++i) QTest::keyClick(viewport, Qt::Key_Right);
    EXPECT_EQ(model().selection()->activeOffset, 200);
    EXPECT_TRUE(caretInSight()) << model().horizontalOffset();
    EXPECT_GT(model().horizontalOffset(), 0);
    QTest::keyClick(viewport, Qt::Key_End);
    EXPECT_TRUE(caretInSight());
    ASSERT_TRUE(eventually([&] { return sideways->isVisible(); }));
    EXPECT_EQ(sideways->maximum(), int(std::ceil(model().widestDrawnRowWidth() - model().textAreaWidth())));
    EXPECT_EQ(sideways->value(), int(std::lround(model().horizontalOffset())));
    QTest::keyClick(viewport, Qt::Key_Home);
    EXPECT_TRUE(caretInSight());
    EXPECT_EQ(model().horizontalOffset(), 0);

    // Shift and the wheel: sideways; the wheel alone: up and down.
    const QPointF inside(50, 10);
    auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(inside, viewport->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    wheel(Qt::ShiftModifier);
    EXPECT_GT(model().horizontalOffset(), 0);
    EXPECT_EQ(model().scrollRow(), 0);
    EXPECT_TRUE(eventually([&] { return sideways->value() == int(std::lround(model().horizontalOffset())); }));

    // The bar moves the text too.
    sideways->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(model().horizontalOffset(), 0);
}

// Up, Down and the page keys keep the caret in sight sideways too, wherever their column lands.
TEST_F(DocumentViewTest, VerticalMovesKeepTheCaretInSightSideways) {
    open(std::string(600, 'x') + "\nshort\n" + std::string(600, 'y') + "\n");
    ViewportView* viewport = view->viewport();
    viewport->setFocus();
    model().setSelection(TextSelection::caret(0));
    const std::pair<Qt::Key, int64_t> steps[] = {
        {Qt::Key_End, 600}, {Qt::Key_Down, 606}, {Qt::Key_Down, 1207}, {Qt::Key_Up, 606},
        {Qt::Key_PageUp, 600}, {Qt::Key_PageDown, 1208},
    };
    for (const auto& [key, caret] : steps) {
        QTest::keyClick(viewport, key);
        ASSERT_EQ(model().selection()->activeOffset, caret) << QKeySequence(key).toString().toStdString();
        const double x = model().caretX(caret, model().visualRow(caret)) - model().horizontalOffset();
        EXPECT_TRUE(x >= 0 && x <= model().textAreaWidth())
            << QKeySequence(key).toString().toStdString() << ": caret at " << x << " of " << model().textAreaWidth();
    }
}

TEST_F(DocumentViewTest, TheStatusBarFollowsTheCaretFormatLanguageAndFollowMode) {
    open("alpha\r\nbeta\r\ngamma\r\n", "query.sql");
    view->viewport()->setFocus();
    QTest::keyClick(view->viewport(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view->viewport(), Qt::Key_Down);
    EXPECT_EQ(left(), "Ln 2  \u00B7  Offset 7");
    QTest::keyClick(view->viewport(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(left(), "Ln 2  \u00B7  Offset 11  \u00B7  4 bytes, 1 line selected");
    EXPECT_EQ(right(), "CRLF  \u00B7  UTF-8");
    EXPECT_EQ(view->statusBar()->languageButton()->text(), "SQL");
    view->setFollowing(true);
    EXPECT_EQ(right(), "Following  \u00B7  CRLF  \u00B7  UTF-8");

    // The format decides editability, encoding and what a typed line break becomes.
    EXPECT_TRUE(view->document()->isEditable());
    EXPECT_EQ(view->document()->newlineBytes(), (Bytes{0x0D, 0x0A}));
    view->setFileFormat(FileFormat{"UTF-8", "CR", TextEncoding::utf8});
    EXPECT_EQ(view->document()->newlineBytes(), (Bytes{0x0A}));
    view->setFileFormat(std::nullopt);
    EXPECT_FALSE(view->document()->isEditable());
    EXPECT_EQ(right(), "Following");
}

TEST_F(DocumentViewTest, AnEditIsReportedAndCountsAsUnsavedUntilTheFileIsLoadedAgain) {
    auto file = open("abc\n");
    int reported = 0;
    view->onEdit = [&] { ++reported; };
    EXPECT_FALSE(view->hasUnsavedEdits());
    view->document()->replace({0, 0}, byteView(std::string_view("x")), std::nullopt);
    model().onEdit();
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE(view->hasUnsavedEdits());
    // Undo does not make the document unedited.
    view->document()->undoStack().undo(*view->document());
    EXPECT_TRUE(view->hasUnsavedEdits());
    view->load(file, indexOf(*file));
    EXPECT_FALSE(view->hasUnsavedEdits());
}

// Each keystroke searches again after a pause; meanwhile the results list stays as it was drawn
// instead of reading "No matches" over an empty list.
TEST_F(DocumentViewTest, TypingWithTheResultsShownKeepsTheListUntilTheSearchRunsAgain) {
    open("one two one\nthree one\n");
    view->showFindBar(false);
    auto* bar = static_cast<FindBar*>(view->findBar());
    QTest::keyClicks(bar->searchField(), "one");
    QTest::keyClick(bar->searchField(), Qt::Key_Return);
    view->toggleSearchResults();
    SearchResultsPanel& panel = view->find().resultsPanel();
    ASSERT_TRUE(eventually([&] { return panel.title() == "3 matches" && !view->find().isLiveSearchPending(); }));
    const QImage listed = panel.grab().toImage();

    view->viewport()->setFocus();
    QTest::keyClick(view->viewport(), Qt::Key_End, Qt::ControlModifier);
    for (const char key : std::string(" one")) {
        QTest::keyClick(view->viewport(), key);
        EXPECT_TRUE(view->find().isRefreshPending());
        EXPECT_EQ(panel.title(), "3 matches");
        EXPECT_TRUE(panel.grab().toImage() == listed) << "the list changed at " << key;
    }
    ASSERT_TRUE(eventually([&] { return panel.title() == "4 matches"; })) << panel.title().toStdString();
    EXPECT_EQ(panel.rowCount(), 4);
    EXPECT_FALSE(panel.grab().toImage() == listed);
}

// "3 replaced" stays while the replacements are in the text, through later typing and its undo,
// and goes once Ctrl+Z takes the replacements back.
TEST_F(DocumentViewTest, TheReplacedCountGoesWhenTheReplaceAllIsUndone) {
    open("one two one\nthree one\n");
    view->showFindBar(true);
    FindBar& bar = view->find().findBar();
    QTest::keyClicks(bar.searchField(), "one");
    QTest::keyClicks(bar.replacementField(), "1");
    QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return bar.replaceStatusText() == "3 replaced"; })) << bar.replaceStatusText().toStdString();
    ASSERT_EQ(shownText(), "1 two 1\nthree 1\n");

    ViewportView* viewport = view->viewport();
    viewport->setFocus();
    QTest::keyClick(viewport, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(viewport, Qt::Key_X);
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(shownText(), "1 two 1\nthree 1\n");
    EXPECT_EQ(bar.replaceStatusText(), "3 replaced") << "undoing the typing took the count";
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(shownText(), "one two one\nthree one\n");
    EXPECT_EQ(bar.replaceStatusText(), "");
}

TEST_F(DocumentViewTest, BarsAndPanelsTakeTheirPlacesAroundTheText) {
    open(numbered(10));
    auto* pane = new QLabel("info");
    pane->setFixedWidth(180);
    // The view has its own format bar, find bar and results panel, the last two hidden until
    // asked for.
    view->setSidePane(pane);
    QWidget* format = view->formatBar();
    QWidget* find = view->findBar();
    QWidget* results = view->bottomPanel();
    ASSERT_TRUE(find && results);
    EXPECT_FALSE(find->isVisible());
    view->toggleSearchResults(); // shows the find bar too
    auto top = [&](QWidget* widget) { return widget->mapTo(view.get(), QPoint(0, 0)).y(); };
    // The bars are as high as they say (more than the system font's heights where the interface
    // font's text needs it); each starts where the one above ends.
    auto barsStacked = [&] {
        return format->height() == view->formatBar()->preferredHeight() && find->height() == view->find().findBar().preferredHeight() &&
               top(find) == format->height() && top(view->viewport()) == format->height() + find->height();
    };
    ASSERT_TRUE(eventually([&] { return barsStacked() && pane->x() > 0; }));
    EXPECT_EQ(top(format), 0);
    EXPECT_GE(format->height(), FormatBar::textHeight);
    EXPECT_GE(find->height(), FindBar::findHeight);
    EXPECT_EQ(top(results) + results->height(), top(view->statusBar()));
    EXPECT_EQ(results->height(), SearchResultsPanel::panelHeight);
    EXPECT_EQ(top(view->statusBar()) + view->statusBar()->QWidget::height(), view->height());
    EXPECT_EQ(pane->mapTo(view.get(), QPoint(0, 0)).x(), view->width() - 180);
    EXPECT_EQ(view->statusBar()->width(), view->width() - 180);

    // A hidden bar takes no room.
    view->hideFindBar();
    ASSERT_TRUE(eventually([&] { return top(view->viewport()) == format->height(); }));
    EXPECT_FALSE(results->isVisible());
    EXPECT_EQ(view->findBar(), find);
    EXPECT_EQ(view->textArea()->currentIndex(), 0);
}

} // namespace
} // namespace quorvex::testing
