/*
 * Builds viewport frames from a small in-memory document and checks the drawing data that comes
 * out: row text and positions, gutter labels, caret, selection and match rectangles, tab arrows,
 * invisible marks and syntax colours. In most tests show() loads a document into the fixture's
 * model, setters put the model in the wanted state, and ViewportFrame::build reads it all at once,
 * so state set after a build shows up in the next frame. Building also updates the highlighter
 * states kept in the model, which is why the highlighting tests depend on the order of builds and
 * scrolls. Expected coordinates follow from the fixture's metrics: characters 10 wide and rows 20
 * high.
 */
#include <gtest/gtest.h>

#include <string>

#include "Highlighting/LanguageRegistry.hpp"
#include "Search/EditModel.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Viewport/ViewportFrame.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

using Frame = ViewportFixture;
using Kind = InvisibleCharacters::Kind;

// The scan has run by the time this returns, so a frame built right afterwards can paint its
// matches without waiting. The document has to be shown first, because the scan works on a
// snapshot of it.
std::shared_ptr<SearchScan> scanFor(const EditedDocument& document, std::string_view query) {
    auto scan = SearchScan::literal(query, true, SearchScan::defaultScanWindow, TextEncoding::utf8);
    scan->runSynchronously(document.snapshot());
    return scan;
}

TEST_F(Frame, NoDocumentShowsThePlaceholderOnly) {
    model.setViewSize(800, 400);
    ViewportFrame frame = ViewportFrame::build(model);
    EXPECT_TRUE(frame.showsPlaceholder);
    EXPECT_TRUE(frame.rows.empty());
}

TEST_F(Frame, AnEmptyDocumentHasOneNumberedRowAndTheCaretAtItsStart) {
    show("");
    model.setFocused(true);
    model.setSelection(TextSelection::caret(0));
    ViewportFrame frame = ViewportFrame::build(model);
    ASSERT_EQ(frame.rows.size(), 1u);
    ASSERT_EQ(frame.gutter.size(), 1u);
    EXPECT_EQ(frame.gutter[0].text, u"1");
    ASSERT_TRUE(frame.caret);
    // The caret stands at the text origin, 40 with a one-digit gutter, and is inset by one point
    // at the top and bottom of the 20-point row, which leaves 18.
    EXPECT_EQ(*frame.caret, (FrameRect{40, 1, 1, 18}));
    // Unfocused, or in the hidden blink phase, there is no caret.
    model.blinkTick();
    EXPECT_FALSE(ViewportFrame::build(model).caret);
    model.setFocused(false);
    EXPECT_FALSE(ViewportFrame::build(model).caret);
}

TEST_F(Frame, RowsGutterAndPartialTopRow) {
    // Four gutter lines need one digit, so the text starts at 40 and 760 of the 800 points are
    // left: 76 bytes a row. The 1100-byte line therefore takes rows 1 to 15, and the seven rows
    // drawn end inside it, before "last".
    show("first\n" + std::string(1100, 'w') + "\nlast\n", 800, 100);
    model.setScrollRow(0.5);
    ViewportFrame frame = ViewportFrame::build(model);
    // A page of 5 rows and two more, from row 0 drawn half a row up.
    ASSERT_EQ(frame.rows.size(), 7u);
    EXPECT_EQ(frame.rows[0].top, -10);
    EXPECT_EQ(frame.rows[1].top, 10);
    EXPECT_EQ(frame.rows[0].text, u"first");
    EXPECT_EQ(frame.gutter[0].text, u"1");
    EXPECT_EQ(frame.gutter[1].text, u"2");
    // Row 2 carries on the line that began on row 1, so it shows an ellipsis instead of a number.
    EXPECT_EQ(frame.gutter[2].text, u"\u22EF");
    EXPECT_TRUE(frame.gutter[2].isContinuation);
    EXPECT_EQ(frame.rows[0].textX, 40);
    EXPECT_EQ(model.widestDrawnRowWidth(), 760);
}

TEST_F(Frame, MatchesPaintInEveryRowTheyReachAndTheCurrentOneIsMarked) {
    std::string line = std::string(1100, 'a');
    line.replace(74, 4, "XYZW"); // the row wraps at 76 bytes: the match crosses it
    auto document = show(line + "\nXYZW\n");
    model.searchScan = scanFor(*document, "XYZW");
    model.currentMatchOffset = 74;
    ViewportFrame frame = ViewportFrame::build(model);
    ASSERT_EQ(frame.rows[0].matches.size(), 1u);
    // Bytes 74 and 75 are on row 0, at 40 + 74 × 10 and 20 wide. Bytes 76 and 77 open row 1 at the
    // text origin.
    EXPECT_EQ(frame.rows[0].matches[0].rect, (FrameRect{40 + 740, 0, 20, 20}));
    EXPECT_TRUE(frame.rows[0].matches[0].isCurrent);
    ASSERT_EQ(frame.rows[1].matches.size(), 1u);
    EXPECT_EQ(frame.rows[1].matches[0].rect, (FrameRect{40, 20, 20, 20}));
    // 1100 bytes at 76 a row fill 15 rows, 0 to 14, so the second line is row 15.
    const FrameRow& last = frame.rows[15];
    ASSERT_EQ(last.text, u"XYZW");
    ASSERT_EQ(last.matches.size(), 1u);
    EXPECT_FALSE(last.matches[0].isCurrent);
}

TEST_F(Frame, AtMost512MatchRectanglesARow) {
    // The view is wide enough for all 1000 characters on one row, so row 0 has 1000 matches and
    // the cap of 512 is what limits them.
    auto document = show(std::string(1000, 'a') + "\n", 20000, 400);
    model.searchScan = scanFor(*document, "a");
    ViewportFrame frame = ViewportFrame::build(model);
    EXPECT_EQ(frame.rows[0].matches.size(), 512u);
}

TEST_F(Frame, ASelectionGoingOnPastARowPaintsToTheViewsEdge) {
    show("abcdef\nghij\n", 800, 400);
    // Offset 2 is the "c" of row 0, and offset 9 is two characters into row 1, which starts at 7
    // after the line feed. Row 0 is painted from 60 to the view's edge at 800, since the selection
    // takes in its line break; row 1 gets just "gh".
    model.setSelection(TextSelection{2, 9});
    ViewportFrame frame = ViewportFrame::build(model);
    EXPECT_EQ(frame.rows[0].selection, (std::vector<FrameRect>{{60, 0, 740, 20}}));
    EXPECT_EQ(frame.rows[1].selection, (std::vector<FrameRect>{{40, 20, 20, 20}}));
    EXPECT_TRUE(frame.rows[2].selection.empty());
    EXPECT_FALSE(frame.caret);
}

TEST_F(Frame, TabsGetArrowsWhetherOrNotInvisiblesShow) {
    show("\tab\tc\n");
    ViewportFrame frame = ViewportFrame::build(model);
    ASSERT_EQ(frame.rows[0].tabs.size(), 2u);
    // The first tab covers 40 to 80, a stop of four characters, and its arrow is inset by 2 at
    // both ends.
    EXPECT_EQ(frame.rows[0].tabs[0].start, 42);
    EXPECT_EQ(frame.rows[0].tabs[0].end, 78);
    EXPECT_EQ(frame.rows[0].tabs[1].start, 102); // the tab after "ab" reaches the next stop at 80
    EXPECT_EQ(frame.rows[0].tabs[1].end, 118);
    EXPECT_EQ(frame.rows[0].tabs[0].midY, 10.5);
    EXPECT_TRUE(frame.rows[0].invisibles.empty());
}

TEST_F(Frame, InvisibleMarksOfEachKind) {
    struct Case {
        const char* name;
        std::string contents;
        int row;
        std::vector<std::pair<std::u16string, bool>> texts; // text marks and whether prominent
        size_t dots, markers, feet;
    };
    // Literals such as "\xA0" "b" are split because a hex escape takes in all hex digits that
    // follow, and "b" is one. A carriage return inside a row gives a marker with a foot, while one
    // that ends the row gives a prominent text mark. The text with two byte order marks expects a
    // single marker.
    const Case cases[] = {
        {"LF line", "a b\nc", 0, {{u"\u00AC", false}}, 1, 0, 0},
        {"CR LF line", "ab\r\nc", 0, {{u"\u00A4\u00AC", false}}, 0, 0, 0},
        {"last line without a break", "a\nb c", 1, {}, 1, 0, 0},
        {"lone CRs are one line", "a\rb\rc\r", 0, {{u"\u00A4", true}}, 0, 2, 2},
        {"no-break space", "a\xC2\xA0" "b", 0, {{u"\u00B0", true}}, 0, 0, 0},
        {"zero-width space and a control", "a\xE2\x80\x8B" "b\x01", 0, {}, 0, 2, 0},
        {"a leading byte order mark", "\xEF\xBB\xBFx\xEF\xBB\xBF", 0, {}, 0, 1, 0},
        {"a tab has its arrow only", "\tx", 0, {}, 0, 0, 0},
        {"line separators inside a row", "a\xE2\x80\xA8" "b", 0, {}, 0, 1, 0},
    };
    for (const auto& c : cases) {
        show(c.contents);
        model.showsInvisibles = true;
        ViewportFrame frame = ViewportFrame::build(model);
        const InvisibleMarks& marks = frame.rows[size_t(c.row)].invisibles;
        // The sizes must agree before the loop indexes both lists, so a mismatch ends the test
        // here.
        ASSERT_EQ(marks.texts.size(), c.texts.size()) << c.name;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(marks.texts[i].text, c.texts[i].first) << c.name;
            EXPECT_EQ(marks.texts[i].prominent, c.texts[i].second) << c.name;
        }
        EXPECT_EQ(marks.dots.size(), c.dots) << c.name;
        EXPECT_EQ(marks.markers.size(), c.markers) << c.name;
        EXPECT_EQ(marks.feet.size(), c.feet) << c.name;
    }
}

TEST_F(Frame, InvisibleMarksArePlacedOnTheirCharacters) {
    // Measured from the text origin, "a" starts at 0, the space at 10, "b" at 20, the no-break
    // space at 30 and "c" at 40. The zero-width space adds nothing, so its marker and the line-end
    // mark both belong at 50.
    show("a b\xC2\xA0" "c\xE2\x80\x8B\n");
    model.showsInvisibles = true;
    // Held by value: the frame is a temporary, and a reference into its rows would dangle after
    // this statement.
    const InvisibleMarks marks = ViewportFrame::build(model).rows[0].invisibles;
    ASSERT_EQ(marks.dots.size(), 1u);
    EXPECT_EQ(marks.dots[0].centerX, 40 + 15);      // the middle of the space's cell
    EXPECT_EQ(marks.dots[0].centerY, 15 - 4);       // ascent less half the x-height
    EXPECT_EQ(marks.dots[0].diameter, 2);           // round(12 × 0.15)
    ASSERT_EQ(marks.texts.size(), 2u);
    EXPECT_EQ(marks.texts[0].left, 40 + 30 + 5 - 5); // "°" centred over the no-break space
    EXPECT_EQ(marks.texts[1].left, 40 + 50);         // "¬" right after the text
    ASSERT_EQ(marks.markers.size(), 1u);
    EXPECT_EQ(marks.markers[0].x, 40 + 50 + 0.5);
    EXPECT_EQ(marks.markers[0].size, 3);             // round(10 × 0.3)
    EXPECT_EQ(marks.markers[0].stemBottom, 19);      // the row's height less one
}

TEST(InvisibleMarkShapes, SizesFollowTheFont) {
    struct Case { double fontSize; double dot; double returnLine; };
    // The dot is the font size × 0.15, rounded, but not below 1.5: size 8 gives 1.2 and is raised,
    // 17 gives 2.55 and becomes 3. The return line grows from 1 to 2 between sizes 17 and 18.
    const Case cases[] = {{12, 2, 1}, {8, 1.5, 1}, {17, 3, 1}, {18, 3, 2}};
    for (const auto& c : cases) {
        FixedAdvanceMeasurer measurer({.fontSize = c.fontSize, .lineHeight = 20, .characterWidth = 10, .ascent = 15, .xHeight = 8});
        std::vector<InvisibleMarkPlacement> placed{{{Kind::space, 0}, 0, 10}, {{Kind::carriageReturn, 1}, 10, 10}};
        InvisibleMarks marks = InvisibleMarks::shapes(placed, 0, 0, measurer);
        ASSERT_EQ(marks.dots.size(), 1u);
        EXPECT_EQ(marks.dots[0].diameter, c.dot) << c.fontSize;
        EXPECT_EQ(marks.returnLineWidth, c.returnLine) << c.fontSize;
        ASSERT_EQ(marks.feet.size(), 1u);
        EXPECT_EQ(marks.feet[0].length, 5);
        EXPECT_EQ(marks.feet[0].head, 3); // round(2.5), halves away from zero
    }
}

TEST_F(Frame, TheHighlighterStateCarriesAcrossRowsAndCheckpointsGrow) {
    std::string text = "/* open\n";
    for (int i = 0; i < 700; ++i) text += "inside\n";
    text += "*/ {\"key\": 1}\n";
    show(text);
    model.setLanguage(*LanguageRegistry::language("json"));
    // The text has 703 rows and a page holds 20, so this is clamped to 683. The top row is still
    // an "inside" row, and its colour depends on the comment opened on row 0.
    model.setScrollRow(690);
    ViewportFrame frame = ViewportFrame::build(model);
    EXPECT_EQ(model.highlightCheckpoints().states.size(), 3u); // rows 0, 256 and 512
    ASSERT_FALSE(frame.rows[0].runs.empty());
    EXPECT_EQ(frame.rows[0].runs[0].color, SyntaxColor::color(SyntaxColor::comment));
}

// A page down starts on a row the last frame drew: its state comes from that frame, and an edit
// in an earlier row still changes it.
TEST_F(Frame, APageDownSeedsFromTheRowsOfTheLastFrame) {
    std::string text = "{\"a\": 1}\n{\"b\": 2}\n/* open\n";
    for (int i = 0; i < 20; ++i) text += "inside\n";
    auto document = show(text, 800, 100); // five rows a page
    model.setLanguage(*LanguageRegistry::language("json"));
    // Gives no colour both for a row without runs and for a run without one, so the EXPECT_NE
    // checks below also accept plain text.
    auto firstColor = [](const ViewportFrame& frame) { return frame.rows[0].runs.empty() ? std::nullopt : frame.rows[0].runs[0].color; };
    const auto comment = SyntaxColor::color(SyntaxColor::comment);
    ViewportFrame top = ViewportFrame::build(model);
    model.scrollPageDown();
    // A page down moves by one row less than the page, so row 4 is both the last full row of the
    // old page and the first of the new one.
    ASSERT_EQ(model.scrollRow(), 4);
    const auto& kept = model.highlightCheckpoints().kept;
    EXPECT_EQ(kept.first, 0);
    // One state more than there are rows: besides the state each row starts in, the state after
    // the last one is kept.
    ASSERT_EQ(kept.states.size(), top.rows.size() + 1);
    EXPECT_EQ(kept.states[4], model.seedState(VisualRow(4)));
    EXPECT_EQ(firstColor(ViewportFrame::build(model)), comment);
    EXPECT_EQ(model.highlightCheckpoints().kept.first, 4);

    // Row 2 no longer opens a comment.
    document->replace({18, 20}, byteView("//"), std::nullopt);
    // The view still starts on row 4, and the states kept from the last frame were worked out with
    // the comment open, so they must not be used after the edit.
    EXPECT_NE(firstColor(ViewportFrame::build(model)), comment);
    model.setScrollRow(0);
    // Building at the top keeps states for rows of the edited text, so the next page down is
    // seeded from those.
    ViewportFrame::build(model);
    model.scrollPageDown();
    EXPECT_NE(firstColor(ViewportFrame::build(model)), comment);
}

// While a replace-all is previewed, the rows as shown keep checkpoints of their own, so the
// state of a row far down is not replayed from the top on every paint, and matches the state a
// full replay gives.
TEST_F(Frame, APreviewSeedsTheStateFromItsOwnCheckpoints) {
    std::string text = "/* open\n";
    for (int i = 0; i < 1000; ++i) text += "inside\n";
    auto document = show(text);
    model.setLanguage(*LanguageRegistry::language("json"));
    document->editModel().setRuleSynchronously(*ReplacementRule::make("open", "open */", TextEncoding::utf8),
                                               document->sharedFile());
    HighlightState seeded = model.seedState(VisualRow(900));
    EXPECT_EQ(seeded, HighlightState::normal()); // the comment closes on row 0 as shown
    // The checkpoints of the stored text have not grown, so asking for row 900 replayed the rows
    // as shown.
    EXPECT_EQ(model.highlightCheckpoints().states.size(), 1u);
    EXPECT_EQ(model.displayHighlightCheckpoints().states.size(), 4u); // rows 0, 256, 512 and 768
    model.setScrollRow(900);
    ViewportFrame frame = ViewportFrame::build(model);
    EXPECT_TRUE(frame.rows[0].runs.empty() || !frame.rows[0].runs[0].color);
}

} // namespace
} // namespace quorvex::testing
