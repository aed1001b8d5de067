#include <gtest/gtest.h>

#include <QClipboard>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QTest>

#include <limits>
#include <string>
#include <vector>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVDialect.hpp"
#include "Views/EditingSupport.hpp"
#include "Platform/UTF8.hpp"
#include "Views/Viewport/QtRowMeasurer.hpp"
#include "Views/Viewport/ViewportFrame.hpp"

namespace quorvex::testing {
namespace {

class MouseTest : public EditingTest {
protected:
    // The middle of the character at a byte offset, in view coordinates.
    QPointF pointOf(int64_t offset) {
        VisualRow row = model().visualRow(offset);
        double x = model().textOriginX() - model().horizontalOffset() + model().caretX(offset, row) + 1;
        double y = model().headerOffset() + (double(row.value) - model().scrollRow() + 0.5) * model().metrics().lineHeight;
        return {x, y};
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        if (type == QEvent::MouseMove) held = pressed_;
        QMouseEvent event(type, at, view().mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        event.setTimestamp(time_);
        QApplication::sendEvent(&view(), &event);
    }

    // count clicks in quick succession, the second arriving as a double click as the platform sends it.
    void click(QPointF at, int count = 1, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        time_ += 10'000; // far from any earlier click
        for (int i = 1; i <= count; ++i) {
            time_ += 50;
            send(i == 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, button, modifiers);
            time_ += 20;
            send(QEvent::MouseButtonRelease, at, button, modifiers);
        }
    }

    void press(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        time_ += 10'000;
        pressed_ = button;
        send(QEvent::MouseButtonPress, at, button, modifiers);
    }
    // A double click held down.
    void pressTwice(QPointF at) {
        click(at);
        time_ += 50;
        pressed_ = Qt::LeftButton;
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::NoModifier);
    }
    void drag(QPointF to) { send(QEvent::MouseMove, to, Qt::NoButton, Qt::NoModifier); }
    void release(QPointF at) {
        send(QEvent::MouseButtonRelease, at, pressed_, Qt::NoModifier);
        pressed_ = Qt::NoButton;
    }

    ulong time_ = 1'000'000;
    Qt::MouseButton pressed_ = Qt::NoButton;
};

TEST_F(MouseTest, ClicksSelectACaretAWordOrALine) {
    const std::string text = "alpha_1 beta,,; \xC3\xA9t\xC3\xA9 x\tcafe  \nsecond line\nlast";
    open(text);
    struct Case {
        const char* name;
        int64_t at;
        int clicks;
        ByteRange selected;
    } cases[] = {
        {"a click places the caret", 3, 1, {3, 3}},
        {"letters, underscore and digits are one word", 3, 2, {0, 7}},
        {"punctuation runs together", 13, 2, {12, 15}},
        {"accented letters are word characters", 16, 2, {16, 21}},
        {"a tab is a blank", 23, 2, {23, 24}},
        {"spaces run together", 28, 2, {28, 30}},
        {"a triple click takes the line with its LF", 9, 3, {0, 31}},
        {"the last line has no LF", 45, 3, {43, 47}},
    };
    for (const Case& c : cases) {
        click(pointOf(c.at), c.clicks);
        ASSERT_TRUE(model().selection()) << c.name;
        EXPECT_EQ(model().selection()->range(), c.selected) << c.name;
    }
    // Shift-click starts anew instead of extending.
    click(pointOf(3), 1, Qt::ShiftModifier);
    EXPECT_EQ(model().selection(), TextSelection::caret(3));
}

TEST_F(MouseTest, DoubleClickGrowthIsBoundedAndEndsOnCharacterBoundaries) {
    auto letters = open(std::string(30'000, 'w'));
    view().editor().wordRange(0); // warms the layout
    EXPECT_EQ(view().editor().wordRange(15'000), (ByteRange{5'000, 25'000}));
    std::string euros;
    for (int i = 0; i < 20'000; ++i) euros += "\xE2\x82\xAC";
    open(euros);
    ByteRange word = view().editor().wordRange(30'000);
    EXPECT_EQ(word, (ByteRange{20'001, 40'002})); // the reach ends inside a character: both ends move on
    EXPECT_EQ(word.lowerBound % 3, 0);
}

TEST_F(MouseTest, DraggingExtendsByTheFirstClicksUnitAndAutoscrolls) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + " other\n";
    open(text);
    // Double-click on "other" of line 2, drag up into line 1: whole words, the first one kept.
    const int64_t line1 = int64_t(text.find("word1 ")), line2 = int64_t(text.find("word2 "));
    pressTwice(pointOf(line2 + 8));
    drag(pointOf(line1 + 2));
    EXPECT_EQ(model().selection(), (TextSelection{line1, line2 + 11}));
    release(pointOf(line1 + 2));

    // Held 40 points below the view the selection scrolls on by itself until released.
    press(pointOf(0));
    drag(QPointF(50, view().height() + 40));
    EXPECT_TRUE(view().isAutoscrolling());
    ASSERT_TRUE(eventually([&] { return model().scrollRow() >= 20; }));
    release(QPointF(50, view().height() + 40));
    // The ticking timer is stopped, so no tick can come later; what was already queued runs here.
    EXPECT_FALSE(view().isAutoscrolling());
    const double stopped = model().scrollRow();
    EXPECT_GT(model().selection()->activeOffset, int64_t(text.find("word20 ")));
    QApplication::processEvents();
    EXPECT_EQ(model().scrollRow(), stopped);
}

TEST_F(MouseTest, RectanglesSelectSlicesOverShortLinesAndTabsAndDeleteAsOneStep) {
    auto document = open("0123456789\n01\n0123456789\n\tabcdefgh\nrest\n");
    const double cell = model().metrics().characterWidth;
    // Alt-drag from row 0 at x 0 to row 2 at 5 characters.
    press(QPointF(model().textOriginX() + 0.1, pointOf(0).y()), Qt::AltModifier);
    drag(QPointF(model().textOriginX() + 5 * cell + 0.1, pointOf(15).y()));
    release(QPointF(model().textOriginX() + 5 * cell + 0.1, pointOf(15).y()));
    ASSERT_TRUE(model().columnSelection);
    EXPECT_EQ(view().editor().columnSelectionSlices(), (std::vector<ByteRange>{{0, 5}, {11, 13}, {14, 19}}));
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "01234\n01\n01234");
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(contents(*document), "56789\n\n56789\n\tabcdefgh\nrest\n");
    EXPECT_EQ(model().selection(), TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "0123456789\n01\n0123456789\n\tabcdefgh\nrest\n");

    // Shift+Alt+Down from a caret: a zero-width rectangle; Shift+Right widens it. Over the tab
    // the slice never splits a character.
    model().setSelection(TextSelection::caret(int64_t(std::string("0123456789\n01\n").size() + 1)));
    QTest::keyClick(&view(), Qt::Key_Down, Qt::ShiftModifier | Qt::AltModifier);
    QTest::keyClick(&view(), Qt::Key_Down, Qt::ShiftModifier | Qt::AltModifier);
    ASSERT_TRUE(model().columnSelection);
    EXPECT_EQ(model().columnSelection->anchorRow, 2);
    EXPECT_EQ(model().columnSelection->activeRow, 4);
    // Drawn as the caret is, on each of its rows, not as a selection.
    int bars = 0;
    for (const FrameRow& row : ViewportFrame::build(model()).rows) {
        EXPECT_TRUE(row.selection.empty());
        if (!row.caretBar) continue;
        ++bars;
        EXPECT_EQ(row.caretBar->width, 1);
        EXPECT_LT(row.caretBar->height, model().metrics().lineHeight);
    }
    EXPECT_EQ(bars, 3);
    for (int i = 0; i < 3; ++i) QTest::keyClick(&view(), Qt::Key_Right, Qt::ShiftModifier);
    for (ByteRange slice : view().editor().columnSelectionSlices()) {
        EXPECT_LE(slice.lowerBound, slice.upperBound);
    }
    QTest::keyClick(&view(), Qt::Key_Delete);
    std::string after = contents(*document);
    EXPECT_EQ(after.substr(0, 15), "0123456789\n01\n0");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "0123456789\n01\n0123456789\n\tabcdefgh\nrest\n");

    // The middle button draws a rectangle too; a plain click ends it.
    press(pointOf(1), Qt::NoModifier, Qt::MiddleButton);
    drag(pointOf(12));
    release(pointOf(12));
    EXPECT_TRUE(model().columnSelection);
    click(pointOf(2));
    EXPECT_FALSE(model().columnSelection);
    EXPECT_EQ(beeps, 0);
}

TEST_F(MouseTest, WithoutADocumentRectangleKeysBeep) {
    QTest::keyClick(&view(), Qt::Key_Up, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(beeps, 1);
}

TEST_F(MouseTest, TableDividersHeadersAndTheContextMenu) {
    auto document = open("name,qty & co\nabc,1\nd\n");
    CSVDialect dialect;
    dialect.hasHeaderRow = true;
    model().setCSVRendering(dialect, CSVColumnLayout{{5, 5}});
    int resized = 0;
    std::vector<std::pair<int, std::optional<bool>>> sorts;
    model().onCSVColumnResize = [&] { ++resized; };
    model().onCSVSortRequest = [&](int column, std::optional<bool> descending) { sorts.push_back({column, descending}); };
    const double cell = model().metrics().characterWidth, band = model().metrics().lineHeight / 2;
    const double divider = model().csvDividerPositions()[0];
    EXPECT_EQ(view().cursorShapeAt(QPointF(divider, band)), Qt::SizeHorCursor);
    EXPECT_EQ(view().cursorShapeAt(QPointF(2, 50)), Qt::ArrowCursor);
    EXPECT_EQ(view().cursorShapeAt(pointOf(15)), Qt::IBeamCursor);

    // Dragging a divider 3.4 characters to the right widens its column by 3, told once.
    press(QPointF(divider, band));
    drag(QPointF(divider + 3.4 * cell, band));
    release(QPointF(divider + 3.4 * cell, band));
    EXPECT_EQ(model().table().columnLayout()->columnWidths[0], 8);
    EXPECT_EQ(resized, 1);
    EXPECT_FALSE(model().selection());
    click(QPointF(model().csvDividerPositions()[0], band), 2); // back to its measured width
    EXPECT_EQ(model().table().columnLayout()->columnWidths[0], 5);

    // A header cell asks to sort; the context menu offers both orders and the clipboard items.
    click(QPointF(model().csvDividerPositions()[0] + 2 * cell, band));
    auto menu = view().makeContextMenu(pointOf(18));
    EXPECT_EQ(model().selection(), TextSelection::caret(18)); // moved to the clicked cell
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles.mid(0, 2), (QStringList{QString::fromUtf16(u"Sort Ascending by \u201Cqty && co\u201D"),
                                             QString::fromUtf16(u"Sort Descending by \u201Cqty && co\u201D")}));
    EXPECT_TRUE(titles.contains("Paste"));
    EXPECT_TRUE(titles.contains("Delete Row"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(sorts, (std::vector<std::pair<int, std::optional<bool>>>{{1, std::nullopt}, {1, true}}));
    for (QAction* action : menu->actions()) {
        if (action->text() == "Copy") { EXPECT_FALSE(action->isEnabled()); }
        if (action->text() == "Add Row Below") action->trigger();
    }
    EXPECT_EQ(contents(*document), "name,qty & co\nabc,1\n,\nd\n");
}

// Right-to-left words inside a row: a character is drawn where its glyphs are, which the ends of a
// range of characters do not tell.
class RightToLeftWordsTest : public MouseTest {
protected:
    struct Drawn {
        double left = 0, right = 0; // where its glyphs are, in view coordinates
        int64_t byte = 0, bytes = 0;
        bool rightToLeft = false;
    };

    // The characters of a laid-out line other than spaces, placed at originX, with the byte offsets
    // they have from firstByte on.
    static std::vector<Drawn> drawnCharacters(const QTextLayout& layout, double originX, int64_t firstByte) {
        std::vector<Drawn> found;
        const QString text = layout.text();
        int64_t byte = firstByte;
        for (int i = 0; i < text.size(); ++i) {
            const std::string utf8 = text.mid(i, 1).toStdString();
            const int64_t bytes = int64_t(utf8.size());
            if (text[i] != u' ') {
                Drawn drawn{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), byte, bytes,
                            text[i].direction() == QChar::DirR || text[i].direction() == QChar::DirAL};
                for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(i, 1)) {
                    const QList<QPointF> places = run.positions();
                    const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
                    for (qsizetype g = 0; g < places.size(); ++g) {
                        drawn.left = std::min(drawn.left, originX + places[g].x());
                        drawn.right = std::max(drawn.right, originX + places[g].x() + advances[g].x());
                    }
                }
                found.push_back(drawn);
            }
            byte += bytes;
        }
        return found;
    }

    double rowY(int64_t offset) { return pointOf(offset).y(); }

    // The highlight covers the middle of every selected character's glyphs and of no other.
    void expectHighlighted(const std::vector<Drawn>& characters, ByteRange selected) {
        model().setSelection(TextSelection{selected.lowerBound, selected.upperBound});
        const auto rows = ViewportFrame::build(model()).rows;
        const FrameRow& row = rows[size_t(model().visualRow(selected.lowerBound).value - int64_t(model().scrollRow()))];
        for (const Drawn& each : characters) {
            const double middle = (each.left + each.right) / 2;
            const bool lit = std::any_of(row.selection.begin(), row.selection.end(),
                                         [&](const FrameRect& r) { return middle > r.x && middle < r.x + r.width; });
            EXPECT_EQ(lit, selected.contains(each.byte)) << "character at byte " << each.byte;
        }
    }

    // A click on a character's leading half puts the caret before it, on its trailing half after it.
    void expectClicksLand(const std::vector<Drawn>& characters, double y) {
        for (const Drawn& each : characters) {
            const double width = each.right - each.left;
            click(QPointF(each.left + width / 4, y));
            EXPECT_EQ(caret(), each.rightToLeft ? each.byte + each.bytes : each.byte) << "left of byte " << each.byte;
            click(QPointF(each.right - width / 4, y));
            EXPECT_EQ(caret(), each.rightToLeft ? each.byte : each.byte + each.bytes) << "right of byte " << each.byte;
        }
    }
};

TEST_F(RightToLeftWordsTest, TheHighlightAndClicksLandOnTheCharactersOfARow) {
    const std::string row = "ab \u05E9\u05DC\u05D5\u05DD cd";
    open(row + "\nx\n");
    const double origin = model().textOriginX() - model().horizontalOffset();
    const auto characters = drawnCharacters(view().measurer().layout(UTF8::toUTF16(byteView(row))), origin, 0);
    ASSERT_EQ(characters.size(), 8u);
    // The word's first two letters, its last two, and from the Latin word into the Hebrew one.
    for (ByteRange selected : {ByteRange{3, 7}, ByteRange{7, 11}, ByteRange{1, 5}, ByteRange{5, 14}}) expectHighlighted(characters, selected);
    model().setSelection(TextSelection{3, 7});
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u05E9\u05DC"));
    expectClicksLand(characters, rowY(0));
}

TEST_F(RightToLeftWordsTest, TheHighlightAndClicksLandOnTheCharactersOfTableCells) {
    // A cell that reads left to right with a Hebrew word in it, and one that reads right to left.
    const std::u16string mixed = u"ab \u05E9\u05DC\u05D5\u05DD cd", hebrew = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
    open("x," + UTF8::fromUTF16(mixed) + "," + UTF8::fromUTF16(hebrew) + "\ny\n");
    model().setCSVRendering(CSVDialect{}, CSVColumnLayout{{1, 12, 12}});
    const double characterWidth = model().metrics().characterWidth;
    const double origin = model().textOriginX() - model().horizontalOffset();
    const int64_t mixedStart = 2, hebrewStart = mixedStart + int64_t(UTF8::fromUTF16(mixed).size()) + 1;
    const auto inMixed = drawnCharacters(view().measurer().cellLayout(mixed, false), origin + characterWidth * 3, mixedStart);
    const auto inHebrew = drawnCharacters(view().measurer().cellLayout(hebrew, false), origin + characterWidth * 17, hebrewStart);
    ASSERT_EQ(inMixed.size(), 8u);
    ASSERT_EQ(inHebrew.size(), 8u);
    for (ByteRange selected : {ByteRange{5, 9}, ByteRange{9, 13}, ByteRange{3, 7}}) expectHighlighted(inMixed, selected);
    for (ByteRange selected : {ByteRange{hebrewStart, hebrewStart + 4}, ByteRange{hebrewStart + 6, hebrewStart + 13}})
        expectHighlighted(inHebrew, selected);
    expectClicksLand(inMixed, rowY(0));
    expectClicksLand(inHebrew, rowY(0));
}

// Input methods

class InputMethodTest : public MouseTest {
protected:
    void composing(const QString& preedit, int cursor) {
        QInputMethodEvent event(preedit, {{QInputMethodEvent::Cursor, cursor, 1, QVariant()}});
        QApplication::sendEvent(&view(), &event);
    }
    void committing(const QString& text, int replacementStart = 0, int replacementLength = 0) {
        QInputMethodEvent event;
        event.setCommitString(text, replacementStart, replacementLength);
        QApplication::sendEvent(&view(), &event);
    }
    void cancelling() {
        QInputMethodEvent event;
        QApplication::sendEvent(&view(), &event);
    }
};

TEST_F(InputMethodTest, AComposingSequenceIsMarkedTextUntilCommitted) {
    auto document = open("ab");
    model().setSelection(TextSelection::caret(1));
    EXPECT_TRUE(view().testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(view().inputMethodQuery(Qt::ImEnabled).toBool());
    composing("k", 1);
    EXPECT_EQ(contents(*document), "akb");
    EXPECT_EQ(model().markedByteRange, (ByteRange{1, 2}));
    composing(QString::fromUtf16(u"\u304B"), 1); // ka
    composing(QString::fromUtf16(u"\u304Bn"), 2);
    composing(QString::fromUtf16(u"\u304B\u3093"), 2); // kan
    EXPECT_EQ(contents(*document), "a\xE3\x81\x8B\xE3\x82\x93" "b");
    EXPECT_EQ(model().markedByteRange, (ByteRange{1, 7}));
    EXPECT_EQ(model().selection(), TextSelection::caret(7));
    // While composing, keys belong to the input method.
    QTest::keyClick(&view(), Qt::Key_Left);
    EXPECT_EQ(model().selection(), TextSelection::caret(7));
    committing(QString::fromUtf16(u"\u6F22")); // the chosen candidate
    EXPECT_EQ(contents(*document), "a\xE6\xBC\xA2" "b");
    EXPECT_FALSE(model().markedByteRange);
    EXPECT_EQ(model().selection(), TextSelection::caret(4));
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "ab");

    // Cancelling removes the composition.
    model().setSelection(TextSelection::caret(2));
    composing("x", 1);
    cancelling();
    EXPECT_EQ(contents(*document), "ab");
    EXPECT_FALSE(model().markedByteRange);

    // A click ends the composition with its text in place and the caret after it.
    composing("yz", 2);
    click(pointOf(0));
    EXPECT_EQ(contents(*document), "abyz");
    EXPECT_EQ(model().selection(), TextSelection::caret(4));
    EXPECT_FALSE(model().markedByteRange);
    EXPECT_EQ(beeps, 0);
}

TEST_F(InputMethodTest, TextTheEncodingCannotHoldRemovesOnlyTheComposition) {
    auto document = open("ab", true, TextEncoding::windows1252);
    model().setSelection(TextSelection::caret(2));
    committing("c");
    composing(QString::fromUtf16(u"\u6F22"), 1); // shown as nothing
    EXPECT_EQ(contents(*document), "abc");
    // The commit also asks to replace the "c" committed before; that text stays.
    committing(QString::fromUtf16(u"\u6F22"), -1, 1);
    EXPECT_EQ(contents(*document), "abc");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(unrepresentable, std::vector<std::u16string>{u"\u6F22"});
    EXPECT_FALSE(model().markedByteRange);
    // A replacement range that the encoding can hold replaces exactly those bytes.
    committing(QString::fromUtf16(u"\u00E9"), -2, 1);
    EXPECT_EQ(contents(*document), "a\xE9" "c");
}

TEST_F(InputMethodTest, PositionsCountFromAnAnchorNearTheCaret) {
    std::string line(5000, 'a');
    line += "\xF0\x9F\x98\x80z\n";
    open(line);
    model().setSelection(TextSelection::caret(5000));
    ASSERT_EQ(view().editor().inputAnchor(), 4096);
    EXPECT_EQ(view().inputMethodQuery(Qt::ImCursorPosition).toInt(), 904);
    const QString around = view().inputMethodQuery(Qt::ImSurroundingText).toString();
    EXPECT_EQ(around.mid(904), QString::fromUtf16(u"\U0001F600z"));
    // A location inside the surrogate pair maps to the end of the emoji.
    EXPECT_EQ(view().editor().byteOffset(905, 4096), 5004);
    const QRectF rect = view().inputMethodQuery(Qt::ImCursorRectangle).toRectF();
    QPointF expected = pointOf(5000);
    EXPECT_NEAR(rect.left(), expected.x() - 1, 0.5);
    EXPECT_NEAR(rect.center().y(), expected.y(), 0.5);
    EXPECT_EQ(rect.height(), model().metrics().lineHeight);
    // Above the anchor's block there is no character index.
    EXPECT_EQ(view().editor().characterIndex(pointOf(10).x(), pointOf(10).y()), InputRange::notFound);
    open("read only", false);
    EXPECT_FALSE(view().inputMethodQuery(Qt::ImEnabled).toBool());
}

} // namespace
} // namespace quorvex::testing
