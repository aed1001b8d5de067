/*
 * Checks where the viewport sends key presses and what they do there. The routing tests cover the
 * choice between input method, browsing, key bindings and parent, first as a plain function and
 * then through the model, whose state decides. The focus tests follow caret blinking and browse
 * scrolling on a model with a document shown. The binding tests walk the whole chord table and
 * look for duplicates, chords the desktop takes and commands without a chord.
 */
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QList>

#include <set>

#include "Views/Viewport/KeyBindings.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

using Key = KeyPress::Key;

// Marked text wins over the other rules, so even an arrow goes to the input method while
// composing. Without a caret only plain arrows browse; with Shift or Ctrl, or for Page Down, the
// key goes to the bindings. Read-only text passes letters to the parent but still takes movement
// keys and Ctrl chords.
TEST(KeyRouting, FollowsMarkedTextCaretAndEditability) {
    struct Case {
        const char* name;
        KeyPress press;
        KeyRoutingState state;
        KeyRoute route;
    };
    // Key presses in the table are filled by position: the key, then Shift, then Ctrl.
    const KeyRoutingState caretEditable{.hasSelection = true, .isEditingAllowed = true};
    const KeyRoutingState browsing{.hasSelection = false, .isEditingAllowed = true};
    const KeyRoutingState readOnly{.hasSelection = true, .isEditingAllowed = false};
    const Case cases[] = {
        {"composition takes arrows", {Key::left}, {.hasMarkedText = true, .hasSelection = true, .isEditingAllowed = true}, KeyRoute::inputMethod},
        {"no caret: arrows scroll", {Key::down}, browsing, KeyRoute::browse},
        {"no caret: shift-arrow goes to the bindings", {Key::down, true}, browsing, KeyRoute::keyBindings},
        {"no caret: ctrl-arrow goes to the bindings", {Key::right, false, true}, browsing, KeyRoute::keyBindings},
        {"no caret: page down is not browsing", {Key::pageDown}, browsing, KeyRoute::keyBindings},
        {"read-only: letters go up", {Key::other}, readOnly, KeyRoute::parent},
        {"read-only: arrows still move", {Key::left}, readOnly, KeyRoute::keyBindings},
        {"read-only: home, end and pages still move", {Key::pageUp}, readOnly, KeyRoute::keyBindings},
        {"read-only: ctrl chords reach the bindings", {Key::other, false, true}, readOnly, KeyRoute::keyBindings},
        {"editable: letters are typed", {Key::other}, caretEditable, KeyRoute::keyBindings},
    };
    for (const auto& c : cases) EXPECT_EQ(routeKey(c.press, c.state), c.route) << c.name;
}

using Focus = ViewportFixture;

TEST_F(Focus, TheCaretBlinksOnlyWhileFocusedOnAnEmptySelection) {
    show("abc def");
    int starts = 0, stops = 0;
    // Counts changes rather than ticks. The caret at 2 starts blinking, the range stops it, the
    // caret at 5 starts it again and losing focus stops it: two starts and two stops. Gaining
    // focus without a caret reports nothing.
    model.onCaretBlinkChange = [&](bool running) { ++(running ? starts : stops); };
    model.setFocused(true);
    EXPECT_FALSE(model.isBlinking()); // browse mode: no caret
    model.setSelection(TextSelection::caret(2));
    EXPECT_TRUE(model.isBlinking());
    model.blinkTick();
    EXPECT_FALSE(model.caretVisible());
    model.setActiveOffset(5); // a range: no blink, caret shown when it comes back
    EXPECT_FALSE(model.isBlinking());
    EXPECT_TRUE(model.caretVisible());
    model.setSelection(TextSelection::caret(5));
    EXPECT_TRUE(model.isBlinking());
    EXPECT_TRUE(model.caretVisible());
    // This tick hides the caret, so the check after losing focus shows that it is made visible
    // again and not left in its hidden phase.
    model.blinkTick();
    model.setFocused(false);
    EXPECT_FALSE(model.isBlinking());
    EXPECT_TRUE(model.caretVisible());
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 2);
}

TEST_F(Focus, BrowseKeysScrollWithoutMakingACaret) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += std::string(300, 'x') + "\n";
    show(text);
    // The width is reported by hand to give the model a row wide enough to scroll sideways.
    model.noteDrawnRowWidth(3000);
    model.browse(Key::down);
    model.browse(Key::down);
    model.browse(Key::up);
    EXPECT_EQ(model.scrollRow(), 1);
    model.browse(Key::right);
    EXPECT_EQ(model.horizontalOffset(), 80);
    // The first step goes from 80 back to 0 and the second must stop there rather than go
    // negative.
    model.browse(Key::left);
    model.browse(Key::left);
    EXPECT_EQ(model.horizontalOffset(), 0);
    EXPECT_FALSE(model.selection());
}

TEST_F(Focus, EditingIsRefusedReadOnlyAndWhileAPreviewIsPending) {
    // No document is shown yet, and that alone refuses editing.
    EXPECT_FALSE(model.isEditingAllowed());
    auto document = show("abc");
    EXPECT_TRUE(model.isEditingAllowed());
    document->setEditable(false);
    EXPECT_FALSE(model.isEditingAllowed());
    model.setSelection(TextSelection::caret(1));
    EXPECT_EQ(model.routeKey({Key::other}), KeyRoute::parent);
    EXPECT_EQ(model.routeKey({Key::end}), KeyRoute::keyBindings);
    // Set while the document is still read-only: the same End key that went to the bindings now
    // goes to the input method, so marked text is looked at before editability.
    model.markedByteRange = ByteRange{1, 2};
    EXPECT_EQ(model.routeKey({Key::end}), KeyRoute::inputMethod);
}

// Every chord of the table
bool isStandardChord(QKeyCombination chord) {
    // Walks the standard keys by enum value and asks Qt for the chords of the platform the test
    // runs on. Sequences of several chords are passed over, as their first chord alone does not
    // trigger them.
    for (int key = QKeySequence::HelpContents; key <= QKeySequence::Cancel; ++key) {
        for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::StandardKey(key))) {
            if (sequence.count() == 1 && sequence[0] == chord) return true;
        }
    }
    return false;
}

TEST(KeyBindings, NoChordTwiceNoneTheDesktopTakesAndEveryCommandReachable) {
    const auto& bindings = viewportKeyBindings();
    std::set<int> chords;
    std::set<ViewportCommand> commands;
    for (const auto& binding : bindings) {
        // The key and its modifiers are packed into one number, and insert reports false if the
        // same chord was there before.
        EXPECT_TRUE(chords.insert(binding.chord.toCombined()).second) << QKeySequence(binding.chord).toString().toStdString();
        EXPECT_FALSE(isDesktopChord(binding.chord)) << QKeySequence(binding.chord).toString().toStdString();
        commands.insert(binding.command);
    }
    // Relies on the command values running without gaps from 0 to deleteColumn. A command added
    // after that one would not be checked until the bound is moved. Menu-only commands must have
    // no chord; the others may have several, since the set holds each command once.
    for (int c = 0; c <= int(ViewportCommand::deleteColumn); ++c) {
        auto command = ViewportCommand(c);
        EXPECT_EQ(commands.count(command), isMenuOnlyCommand(command) ? 0u : 1u) << c;
    }

    // These are tried both ways: the desktop check must know them, and the lookup must give no
    // command for them.
    const QKeyCombination desktop[] = {
        Qt::ControlModifier | Qt::AltModifier | Qt::Key_Backspace, Qt::ControlModifier | Qt::AltModifier | Qt::Key_Delete,
        Qt::ControlModifier | Qt::AltModifier | Qt::Key_L,         Qt::ControlModifier | Qt::AltModifier | Qt::Key_Left,
        Qt::ControlModifier | Qt::AltModifier | Qt::Key_Down,      Qt::AltModifier | Qt::Key_F4,
        Qt::AltModifier | Qt::Key_Tab,                             Qt::MetaModifier | Qt::Key_Up,
    };
    for (QKeyCombination chord : desktop) {
        EXPECT_TRUE(isDesktopChord(chord));
        EXPECT_FALSE(viewportCommand(chord));
    }
}

TEST(KeyBindings, StandardKeysComeFirstAndOwnChordsTakeNoStandardOne) {
    EXPECT_EQ(viewportCommand(Qt::Key_Left), ViewportCommand::moveLeft);
    EXPECT_EQ(viewportCommand(Qt::ShiftModifier | Qt::Key_Right), ViewportCommand::moveRightAndModifySelection);
    EXPECT_EQ(viewportCommand(Qt::ControlModifier | Qt::Key_End), ViewportCommand::moveToEndOfDocument);
    EXPECT_EQ(viewportCommand(Qt::Key_PageDown), ViewportCommand::pageDown);
    // The keypad modifier does not matter: Home on the keypad finds the same command as the main
    // Home key.
    EXPECT_EQ(viewportCommand(Qt::KeypadModifier | Qt::Key_Home), ViewportCommand::moveToLeftEndOfLine);
    // Only the chords of these commands must keep clear of the standard ones; other bindings may
    // well be standard chords and are skipped below.
    const ViewportCommand own[] = {ViewportCommand::scrollPageUp, ViewportCommand::scrollPageDown,
                                   ViewportCommand::scrollToBeginningOfDocument, ViewportCommand::scrollToEndOfDocument,
                                   ViewportCommand::centerSelectionInVisibleArea};
    for (const auto& binding : viewportKeyBindings()) {
        if (std::find(std::begin(own), std::end(own), binding.command) == std::end(own)) continue;
        EXPECT_FALSE(isStandardChord(binding.chord)) << QKeySequence(binding.chord).toString().toStdString();
    }
}

} // namespace
} // namespace quorvex::testing
