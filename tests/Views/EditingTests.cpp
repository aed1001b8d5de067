/*
 * Drives a shown viewport as a user would, with key events and commands, and checks the document's
 * bytes, the selection and the number of beeps after them. A table holds edits that can be told as
 * before and after; one parameterised test runs each row, then undoes and redoes it. The tests
 * after it cover what takes several steps: how undo groups edits, refusals, the kill buffer shared
 * between documents, and changes the view did not make itself. Each test opens its document first
 * and sets the selection next, since offsets count bytes of the open document.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <optional>
#include <string>

#include "Search/EditModel.hpp"
#include "Search/ReplacementRule.hpp"
#include "Views/EditingSupport.hpp"

namespace quorvex::testing {
namespace {

// One command: the document before, the selection, what the user does, the document after and
// the selection after. Undo must give back exactly the bytes before, redo the bytes after.
struct CommandCase {
    // Becomes the test's name through caseName, so two rows must still differ once spaces and
    // punctuation are dropped; GoogleTest refuses duplicate names.
    const char* name;
    std::string before;
    // Byte offsets, not characters, with the anchor first: the emoji typed at 1 leaves the caret
    // at 5, as it takes four bytes in UTF-8.
    TextSelection selection;
    UserAction action;
    std::string after;
    TextSelection selectionAfter;
    TextEncoding encoding = TextEncoding::utf8;
    // What Return inserts, whatever breaks the text already holds; rows that leave it out get a
    // bare LF.
    std::string newline = "\n";
};

// Literals such as "\x80" "b" are split on purpose: b is a hex digit, so joined they would be read
// as one longer escape. Offsets can be checked by counting bytes: in "x\nabc def" the caret at 7
// stands before the e and its line starts at 2, so killing to the line's start removes bytes 2 to
// 7 and leaves "x\nef" with the caret at 2.
const CommandCase commandCases[] = {
    {"typing a letter", "ab", {1, 1}, typing("x"), "axb", {2, 2}},
    {"typing replaces the selection, active before anchor", "0123456789", {8, 2}, typing("XYZ"), "01XYZ89", {5, 5}},
    {"typing an emoji", "ab", {1, 1}, typing("\xF0\x9F\x98\x80"), "a\xF0\x9F\x98\x80" "b", {5, 5}},
    {"backspace takes a letter with its combining mark", "xe\xCC\x81", {4, 4}, key(Qt::Key_Backspace), "x", {1, 1}},
    {"backspace takes an emoji with its skin tone", "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {9, 9}, key(Qt::Key_Backspace), "a", {1, 1}},
    {"backspace takes one invalid byte", "a\xE2\x82\xFF", {4, 4}, key(Qt::Key_Backspace), "a\xE2\x82", {3, 3}},
    {"backspace after CR LF takes both", "a\r\nb", {3, 3}, key(Qt::Key_Backspace), "ab", {1, 1}},
    {"backspace in Windows-1252 takes one byte", "caf\xE9", {4, 4}, key(Qt::Key_Backspace), "caf", {3, 3},
     TextEncoding::windows1252},
    {"delete on the CR of CR LF LF keeps the second LF", "a\r\n\nb", {1, 1}, key(Qt::Key_Delete), "a\nb", {1, 1}},
    {"delete takes a letter with its combining mark", "e\xCC\x81x", {0, 0}, key(Qt::Key_Delete), "x", {0, 0}},
    {"delete at the end does nothing", "ab", {2, 2}, key(Qt::Key_Delete), "ab", {2, 2}},
    {"delete removes a selection", "abcdef", {1, 4}, key(Qt::Key_Delete), "aef", {1, 1}},
    {"ctrl+backspace deletes back to the word's start", "alpha beta", {8, 8}, key(Qt::Key_Backspace, Qt::ControlModifier),
     "alpha ta", {6, 6}},
    {"ctrl+delete deletes to the word's end", "alpha beta", {0, 0}, key(Qt::Key_Delete, Qt::ControlModifier), " beta", {0, 0}},
    {"return inserts the document's line break", "ab", {1, 1}, key(Qt::Key_Return), "a\r\nb", {3, 3}, TextEncoding::utf8,
     "\r\n"},
    {"tab inserts a tab", "ab", {1, 1}, key(Qt::Key_Tab), "a\tb", {2, 2}},
    {"transpose swaps around the caret", "ab", {1, 1}, key(Qt::Key_T, Qt::ControlModifier), "ba", {2, 2}},
    {"transpose at a line's end swaps the two before", "abc\n", {3, 3}, key(Qt::Key_T, Qt::ControlModifier), "acb\n", {3, 3}},
    {"transpose swaps whole clusters", "e\xCC\x81x", {3, 3}, key(Qt::Key_T, Qt::ControlModifier), "xe\xCC\x81", {4, 4}},
    {"kill at a line's end joins the lines, CR LF whole", "ab\r\ncd", {2, 2}, key(Qt::Key_K, Qt::ControlModifier), "abcd",
     {2, 2}},
    {"kill to the line's end", "ab cd\nx", {1, 1}, key(Qt::Key_K, Qt::ControlModifier), "a\nx", {1, 1}},
    {"kill to the line's start", "x\nabc def", {7, 7}, key(Qt::Key_Backspace, Qt::ControlModifier | Qt::ShiftModifier),
     "x\nef", {2, 2}},
    {"the euro sign typed in Windows-1252 is 0x80", "ab", {1, 1}, typing("\u20AC"), "a\x80" "b", {2, 2},
     TextEncoding::windows1252},
    {"decomposing removes the accent", "\xC3\xA9", {2, 2}, command(ViewportCommand::deleteBackwardByDecomposingPreviousCharacter),
     "e", {1, 1}},
    {"decomposing in Windows-1252", "\xE9", {1, 1}, command(ViewportCommand::deleteBackwardByDecomposingPreviousCharacter), "e",
     {1, 1}, TextEncoding::windows1252},
    {"decomposing a plain letter deletes it", "ab", {2, 2}, command(ViewportCommand::deleteBackwardByDecomposingPreviousCharacter),
     "a", {1, 1}},
    {"a straight quote", "ab", {1, 1}, command(ViewportCommand::insertDoubleQuoteIgnoringSubstitution), "a\"b", {2, 2}},
};

class Commands : public EditingTest, public ::testing::WithParamInterface<CommandCase> {};

// A single undo must take back the whole row, also where it took several key events: the X of
// "XYZ" replaces the selection, Y and Z follow, and one Ctrl+Z still brings back "0123456789".
TEST_P(Commands, ChangeTheBytesAndUndoAndRedoExactly) {
    const CommandCase& c = GetParam();
    auto document = open(c.before, true, c.encoding, c.newline);
    model().setSelection(c.selection);
    perform(c.action);
    EXPECT_EQ(contents(*document), c.after);
    EXPECT_EQ(model().selection(), c.selectionAfter);
    EXPECT_EQ(beeps, 0);
    // A row that changes nothing, such as delete at the document's end, has no step to undo.
    if (c.after == c.before) return;
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), c.before);
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(contents(*document), c.after);
    EXPECT_EQ(beeps, 0);
}

// The name has to be letters and digits only: "typing a letter" becomes TypingALetter, and an
// apostrophe also starts a new capital, so "word's" gives WordS.
INSTANTIATE_TEST_SUITE_P(Editing, Commands, ::testing::ValuesIn(commandCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST_F(EditingTest, TypingRunsAreOneUndoStepUntilTheCaretMoves) {
    auto document = open("0123456789\n");
    model().setSelection(TextSelection::caret(10));
    QTest::keyClicks(&view(), "abc");
    // Backspace within a run belongs to the run: the second undo below takes back "abc" and this
    // deletion together, without stopping at "abc".
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(contents(*document), "0123456789ab\n");
    // Moving the caret ends the run, so the x typed next is undone alone.
    QTest::keyClick(&view(), Qt::Key_Left);
    QTest::keyClicks(&view(), "x");
    EXPECT_EQ(contents(*document), "0123456789axb\n");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "0123456789ab\n");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "0123456789\n");
    EXPECT_EQ(model().selection(), TextSelection::caret(10));
    // A line break is a step of its own.
    QTest::keyClicks(&view(), "ab");
    QTest::keyClick(&view(), Qt::Key_Return);
    QTest::keyClicks(&view(), "cd");
    // Takes back only "cd"; the line break before it stays, as does the one the document began
    // with.
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "0123456789ab\n\n");
    // Nothing left to redo after a new edit; redo then beeps.
    QTest::keyClicks(&view(), "q");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(beeps, 1);
}

// Both redo chords of this desktop: Ctrl+Y and Ctrl+Shift+Z.
TEST_F(EditingTest, CtrlYRedoesAsCtrlShiftZDoes) {
    auto document = open("abc");
    model().setSelection(TextSelection::caret(3));
    QTest::keyClicks(&view(), "d");
    // Each pass undoes the same step and redoes it with the other chord, so the second pass also
    // shows that a redone step can be undone again.
    for (auto redo : {Qt::ControlModifier | Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z}) {
        QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(contents(*document), "abc");
        QTest::keyClick(&view(), redo.key(), redo.keyboardModifiers());
        EXPECT_EQ(contents(*document), "abcd");
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(EditingTest, TheViewsChordsWinOverAMenuShortcutOfTheSameKeys) {
    auto document = open("abc");
    int fired = 0;
    // The window is its parent, yet it lives on the stack: it must be destroyed at the end of this
    // test, before the window deletes its children.
    QAction undoItem("Undo", window.get());
    undoItem.setShortcut(QKeySequence::Undo);
    window->addAction(&undoItem);
    QObject::connect(&undoItem, &QAction::triggered, [&] { ++fired; });
    model().setSelection(TextSelection::caret(3));
    QTest::keyClicks(&view(), "d");
    // Qt offers a key to the focused widget as a shortcut override before it triggers an action.
    // The counter staying at 0 shows that the view kept the chord and undid the edit itself.
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "abc");
    EXPECT_EQ(fired, 0);
    // The menu item runs the same command on the view.
    EXPECT_TRUE(view().validate(ViewportCommand::redo));
    view().perform(ViewportCommand::redo);
    EXPECT_EQ(contents(*document), "abcd");
    // The only undone step has been redone, so there is nothing left to redo.
    EXPECT_FALSE(view().validate(ViewportCommand::redo));
}

TEST_F(EditingTest, ReadOnlyDocumentsAndPreviewsRefuseEditsWithABeep) {
    auto document = open("read only\n", false);
    // A real selection, so that cut is refused for the document's sake and not for want of
    // something to cut, and copy stays possible.
    model().setSelection(TextSelection{0, 4});
    for (auto chord : {Qt::ControlModifier | Qt::Key_X, Qt::ControlModifier | Qt::Key_V, Qt::ControlModifier | Qt::Key_Z,
                       Qt::ControlModifier | Qt::Key_K, Qt::ControlModifier | Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Y})
        QTest::keyClick(&view(), chord.key(), chord.keyboardModifiers());
    // One beep for each chord: cut, paste, undo, kill, transpose and yank.
    EXPECT_EQ(beeps, 6);
    // Letters and Backspace go up to the window, not into the text, and beep.
    QTest::keyClicks(&view(), "z");
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(beeps, 8);
    EXPECT_EQ(contents(*document), "read only\n");
    EXPECT_FALSE(view().validate(ViewportCommand::cut));
    EXPECT_TRUE(view().validate(ViewportCommand::copy));

    // A pending replace-all preview is not editable either, even with history behind it.
    auto previewed = open("preview text\n");
    model().setSelection(TextSelection::caret(0));
    // Typed while the document can still be edited, to leave a step that undo could take back.
    QTest::keyClicks(&view(), "x");
    // Set synchronously, so the preview is in place before the next key arrives.
    previewed->editModel().setRuleSynchronously(*ReplacementRule::make("text", "T", TextEncoding::utf8), previewed->sharedFile());
    beeps = 0;
    EXPECT_FALSE(view().validate(ViewportCommand::undo));
    QTest::keyClicks(&view(), "y");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    view().perform(ViewportCommand::deleteForward);
    // The preview leaves the bytes alone: "text" is still there, not "T", and the x typed before
    // it has not been undone.
    EXPECT_EQ(contents(*previewed), "xpreview text\n");
    EXPECT_EQ(beeps, 3); // the letter, undo and delete
}

// No selection is set after opening, so the first two commands have no place to act on.
TEST_F(EditingTest, WithoutACaretInsertionsBeep) {
    auto document = open("abc");
    view().perform(ViewportCommand::insertTab);
    view().perform(ViewportCommand::transpose);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(contents(*document), "abc");
    // Backspace at the document's start and insertBacktab outside a table are silent.
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Backspace);
    QTest::keyClick(&view(), Qt::Key_Backtab, Qt::ShiftModifier);
    // Nothing stands before the caret to swap with. This is the third beep, as the two keys before
    // it add none.
    view().perform(ViewportCommand::transpose);
    EXPECT_EQ(beeps, 3);
}

TEST_F(EditingTest, KilledTextIsYankedInAnotherDocumentWithItsLineBreaks) {
    // The buffer is shared by all editors and outlives a test, so text killed by an earlier test
    // would make the first yank succeed.
    ViewportEditor::killBuffer().reset();
    auto first = open("one\r\ntwo\r\n", true, TextEncoding::utf8, "\r\n");
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier); // nothing killed yet
    EXPECT_EQ(beeps, 1);
    // The first kill takes "one", the second the CR LF left at the caret. The second replaces the
    // first in the buffer and is held as a plain LF.
    QTest::keyClick(&view(), Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(&view(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(contents(*first), "two\r\n");
    EXPECT_EQ(ViewportEditor::killBuffer(), u"\n"); // the latest kill: the line break
    model().setSelection(TextSelection{0, 3});
    QTest::keyClick(&view(), Qt::Key_K, Qt::ControlModifier);
    auto second = open("x\r\n", true, TextEncoding::utf8, "\r\n");
    model().setSelection(TextSelection::caret(1));
    QTest::keyClick(&view(), Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(contents(*second), "xtwo\r\n");
    model().setSelection(TextSelection{0, 6});
    // With a selection, kill takes all of it: the six bytes of "xtwo\r\n", where a kill to the
    // line's end would stop after four.
    QTest::keyClick(&view(), Qt::Key_K, Qt::ControlModifier);
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(contents(*second), "xtwo\r\n"); // LF of the kill buffer became CR LF again
}

TEST_F(EditingTest, AChangeMadeBehindTheViewsBackClampsTheSelectionWithoutTellingTheOwner) {
    auto document = open("0123456789abcdefghij");
    int edits = 0;
    model().onEdit = [&] { ++edits; };
    model().setSelection(TextSelection{3, 20});
    // Goes past the editor, so the selection still ends at 20 in a text now five bytes long until
    // the editor is told.
    document->replace({5, 20}, ByteView{}, std::nullopt);
    view().editor().documentDidChangeProgrammatically();
    EXPECT_EQ(model().selection(), (TextSelection{3, 5}));
    EXPECT_EQ(edits, 0);
    // Replaces the clamped selection, bytes 3 to 5, and as an edit by the user it does reach the
    // owner.
    QTest::keyClicks(&view(), "x");
    EXPECT_EQ(contents(*document), "012x");
    EXPECT_EQ(edits, 1);
}

TEST_F(EditingTest, OwnerReplacementsAreStepsOfTheirOwn) {
    auto document = open("x {\"a\":1} y");
    model().setSelection(TextSelection::caret(0));
    QTest::keyClicks(&view(), "z");
    ViewportEditor& editor = view().editor();
    // The typed z moved the object to bytes 3 to 10. Its formatted text has 12 bytes, so with the
    // last argument true the selection becomes 3 to 15; with false, below, only a caret at 3
    // remains.
    editor.replaceFormatted({3, 10}, toBytes("{\n  \"a\": 1\n}"), true);
    EXPECT_EQ(contents(*document), "zx {\n  \"a\": 1\n} y");
    EXPECT_EQ(model().selection(), (TextSelection{3, 15}));
    editor.replaceFormatted({3, 15}, toBytes("{}"), false);
    EXPECT_EQ(model().selection(), TextSelection::caret(3));
    QTest::keyClicks(&view(), "q"); // typing right after starts a new step
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "zx {} y");
    // Two steps back, one for each replacement; the z typed before them stays, being a step of its
    // own.
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "zx {\"a\":1} y");
    // The whole document: one step that gives back the old text and selection; UTF-8 only.
    model().setSelection(TextSelection{1, 2});
    editor.replaceEntireDocument(toBytes("new"));
    EXPECT_EQ(contents(*document), "new");
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(contents(*document), "zx {\"a\":1} y");
    EXPECT_EQ(model().selection(), (TextSelection{1, 2}));
    auto western = open("abc", true, TextEncoding::windows1252);
    // The editor belongs to the view, so the reference taken above now acts on the newly opened
    // document. Both calls are refused, each with a beep.
    editor.replaceEntireDocument(toBytes("new"));
    editor.replaceEntireTable(toBytes("new")); // not a table
    EXPECT_EQ(contents(*western), "abc");
    EXPECT_EQ(beeps, 2);
}

} // namespace
} // namespace quorvex::testing
