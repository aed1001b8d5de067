#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Headless/CommandLine.hpp"
#include "Application/Headless/HeadlessCommands.hpp"
#include "Support/HeadlessHarness.hpp"

using namespace quorvex;
using namespace quorvex::testing;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Every run here must end before the window would start: no display is offered, so a run that
// reached the window would fail with the no-display sentence instead.
const HeadlessOptions withoutDisplay{.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}};

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    auto help = runQuorvex({"a.txt", "--help"}, withoutDisplay);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_THAT(help.out, StartsWith("usage: Quorvex [file ...]\n"));
    for (const auto& mode : HeadlessCommands::modes()) EXPECT_THAT(help.out, HasSubstr("  " + std::string(mode.option) + " "));

    auto version = runQuorvex({"--version"}, withoutDisplay);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_THAT(version.out, MatchesRegex("Quorvex [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnUnknownOptionGetsTheUsageAndStatus2) {
    const std::vector<std::vector<std::string>> runs = {
        {"--indx", "a.txt"}, {"a.txt", "-x"}, {"--INDEX", "a.txt"}, {"--index=a.txt"}, {"--"},
    };
    for (const auto& arguments : runs) {
        auto result = runQuorvex(arguments, withoutDisplay);
        const std::string& unknown = arguments[0].front() == '-' ? arguments[0] : arguments[1];
        EXPECT_EQ(result.status, 2) << unknown << ": " << result.err;
        EXPECT_EQ(result.out, "") << unknown;
        EXPECT_THAT(result.err, StartsWith("Quorvex: unknown option " + unknown + "\nusage: Quorvex [file ...]\n"));
    }
}

TEST(CommandLine, TheToolkitsOwnOptionsAndHeadlessWordsAreKnown) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"Quorvex", "-platform", "offscreen", "a.txt"}, std::nullopt},
        {{"Quorvex", "--style=fusion", "-reverse", "a.txt"}, std::nullopt},
        {{"Quorvex", "-style", "-x"}, std::nullopt}, // the style's value, not an option
        {{"Quorvex", "--index"}, std::nullopt},      // a headless option short of its path
        {{"Quorvex", "-"}, std::nullopt},
        {{"Quorvex", "a.txt", "-platformx"}, "-platformx"},
        {{"Quorvex", "-reverse=1", "--csv", "-q"}, "-q"},
    };
    for (const auto& [arguments, unknown] : cases) EXPECT_EQ(CommandLine::unknownOption(arguments), unknown) << arguments[1];
}

TEST(CommandLine, WithoutADisplayTheEditorSaysSoInOneSentence) {
    auto result = runQuorvex({}, withoutDisplay);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Quorvex: no display could be reached, so the window cannot open (the options that Quorvex "
                          "--help lists run without one).\n");
}
