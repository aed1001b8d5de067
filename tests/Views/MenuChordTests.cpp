#include <gtest/gtest.h>

#include <QKeySequence>
#include <set>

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
    EXPECT_EQ(menuKeyBindings().size(), static_cast<std::size_t>(MenuCommand::goToLine) + 1);
}

TEST(MenuChords, TheViewportsChordOfACommandIsFoundBack) {
    for (const auto& binding : viewportKeyBindings()) {
        auto chord = viewportChord(binding.command);
        ASSERT_TRUE(chord);
        EXPECT_EQ(viewportCommand(*chord), binding.command);
    }
}

} // namespace
