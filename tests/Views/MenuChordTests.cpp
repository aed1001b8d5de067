#include <gtest/gtest.h>

#include <QKeySequence>
#include <set>

#include "Platform/Qt/WindowClosing.hpp"
#include "Views/Viewport/KeyBindings.hpp"

using namespace quorvex;

namespace {

TEST(MenuChords, NeverShareAChordWithTheViewportTheDesktopOrEachOther) {
    std::set<int> seen;
    for (const auto& binding : menuKeyBindings()) {
        const QString text = QKeySequence(binding.chord).toString();
        EXPECT_FALSE(viewportCommand(binding.chord)) << text.toStdString();
        EXPECT_FALSE(isDesktopChord(binding.chord)) << text.toStdString();
        EXPECT_TRUE(seen.insert(binding.chord.toCombined()).second) << text.toStdString();
    }
    // Nor with the keys that open the menu bar and the context menu.
    for (const QKeySequence& keys : menuBarChords() + contextMenuChords()) {
        EXPECT_FALSE(viewportCommand(keys[0])) << keys.toString().toStdString();
        EXPECT_FALSE(isDesktopChord(keys[0])) << keys.toString().toStdString();
        EXPECT_TRUE(seen.insert(keys[0].toCombined()).second) << keys.toString().toStdString();
    }
}

TEST(MenuChords, FollowTheDesktopsStandardKeysAndMoveAsideWhenTaken) {
    auto chord = [](MenuCommand command) {
        auto found = menuChord(command);
        return found ? QKeySequence(*found).toString().toStdString() : std::string("none");
    };
    EXPECT_EQ(chord(MenuCommand::openDocument), QKeySequence(QKeySequence::Open).toString().toStdString());
    EXPECT_EQ(chord(MenuCommand::quit), "Ctrl+Q");
    EXPECT_EQ(chord(MenuCommand::closeDocument), "Ctrl+W");
    EXPECT_EQ(chord(MenuCommand::actualSize), "Ctrl+0");
    // The viewport inserts a tab on Ctrl+Alt+I.
    EXPECT_EQ(chord(MenuCommand::toggleInvisibles), "Ctrl+Shift+I");
    // Ctrl+Alt+L locks the screen on Linux desktops.
    EXPECT_EQ(chord(MenuCommand::prettyPrint), "Ctrl+Alt+P");
    // Every command gets a chord.
    for (int command = 0; command <= int(MenuCommand::previousDocument); ++command)
        EXPECT_TRUE(menuChord(MenuCommand(command))) << command;
}

// This desktop's usual chords answer too, beside the ones the menus show, whatever the theme's
// standard keys list; Close closes a window of its own.
TEST(MenuChords, AnswerThisDesktopsUsualChordsToo) {
    auto answers = [](MenuCommand command, const char* chord) { return menuChords(command).contains(QKeySequence(chord)); };
    EXPECT_TRUE(answers(MenuCommand::findAndReplace, "Ctrl+H"));
    EXPECT_TRUE(answers(MenuCommand::findAndReplace, "Ctrl+Alt+F"));
    EXPECT_TRUE(answers(MenuCommand::findNext, "Ctrl+G"));
    EXPECT_TRUE(answers(MenuCommand::findPrevious, "Ctrl+Shift+G"));
    EXPECT_TRUE(answers(MenuCommand::nextDocument, "Ctrl+Tab"));
    EXPECT_TRUE(answers(MenuCommand::nextDocument, "Ctrl+PgDown"));
    EXPECT_TRUE(answers(MenuCommand::previousDocument, "Ctrl+PgUp"));
    // Shown as the key is pressed. X offers one press of it as both Ctrl+Shift+Tab and
    // Ctrl+Backtab: answering both would make the press ambiguous, and it would do nothing.
    EXPECT_EQ(QKeySequence(*menuChord(MenuCommand::previousDocument)).toString(), "Ctrl+Shift+Tab");
    EXPECT_TRUE(answers(MenuCommand::previousDocument, "Ctrl+Shift+Backtab"));
    EXPECT_FALSE(answers(MenuCommand::previousDocument, "Ctrl+Backtab"));
    EXPECT_EQ(menuChords(MenuCommand::findNext).front(), QKeySequence(*menuChord(MenuCommand::findNext)));
    EXPECT_EQ(viewportCommand(Qt::ControlModifier | Qt::Key_Y), ViewportCommand::redo);
    EXPECT_EQ(viewportCommand(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z), ViewportCommand::redo);
    EXPECT_EQ(viewportCommand(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Y), ViewportCommand::yank);
    // Escape is not a chord of the window: an open drop-down inside takes it first.
    const QList<QKeySequence> closing = windowClosingChords();
    EXPECT_FALSE(closing.contains(QKeySequence(Qt::Key_Escape)));
    EXPECT_TRUE(closing.contains(QKeySequence("Ctrl+W")));
}

TEST(MenuChords, TheViewportsChordOfACommandIsFoundBack) {
    for (const auto& binding : viewportKeyBindings()) {
        auto chord = viewportChord(binding.command);
        ASSERT_TRUE(chord);
        EXPECT_EQ(viewportCommand(*chord), binding.command);
    }
}

} // namespace
