#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Headless/CommandLine.hpp"
#include "Application/Headless/HeadlessCommands.hpp"
#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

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

TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
    for (const auto& [option, what] : {std::pair{"--help", "help text"}, std::pair{"--version", "version"}}) {
        auto result = runQuorvex({option}, {.unset = withoutDisplay.unset, .standardOutput = "/dev/full"});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.err, "Quorvex: cannot write the " + std::string(what) + ": No space left on device\n") << option;
    }
}

TEST(CommandLine, AnUnknownOptionGetsTheUsageAndStatus2) {
    const std::vector<std::vector<std::string>> runs = {
        {"--indx", "a.txt"}, {"a.txt", "-x"}, {"--INDEX", "a.txt"}, {"--index=a.txt"}, {"-x", "--", "a.txt"},
    };
    for (const auto& arguments : runs) {
        auto result = runQuorvex(arguments, withoutDisplay);
        const std::string& unknown = arguments[0].front() == '-' ? arguments[0] : arguments[1];
        EXPECT_EQ(result.status, 2) << unknown << ": " << result.err;
        EXPECT_EQ(result.out, "") << unknown;
        EXPECT_THAT(result.err, StartsWith("Quorvex: unknown option " + unknown + "\nusage: Quorvex [file ...]\n"));
    }
}

// As GNU tools answer: the usage and status 2, with or without a display.
TEST(CommandLine, AnOptionWithoutItsArgumentsIsRefused) {
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--index"}, "option '--index' requires an argument"},
        {{"a.txt", "--csv"}, "option '--csv' requires an argument"},
        {{"--search", "needle"}, "option '--search' requires 2 arguments"},
        {{"--replace-regex", "a", "b", "c"}, "option '--replace-regex' requires 4 arguments"},
    };
    for (const auto& [arguments, sentence] : runs) {
        auto result = runQuorvex(arguments, withoutDisplay);
        EXPECT_EQ(result.status, 2) << sentence << ": " << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, StartsWith("Quorvex: " + sentence + "\nusage: Quorvex [file ...]\n"));
    }
}

// "--" ends the options: what follows is a file, whatever it looks like, and goes to the window
// (here: the sentence that no display could be reached). An option's arguments are the words after
// it, "--" among them.
TEST(CommandLine, TwoDashesEndTheOptions) {
    const std::string noDisplay = "Quorvex: no display could be reached";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--"}, {"--", "-notes.txt"}, {"--", "--index"}, {"a.txt", "--", "--help"}, {"-style", "x", "--", "-x"}}) {
        auto result = runQuorvex(arguments, withoutDisplay);
        EXPECT_EQ(result.status, 1) << arguments.back() << ": " << result.err;
        EXPECT_THAT(result.err, StartsWith(noDisplay)) << arguments.back();
    }
    TempDir dir;
    const std::string dashed = dir.write("-notes.txt", "one\ntwo\n");
    auto dump = runQuorvex({"--dump", "-notes.txt", "--", "1"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "one\n");
    auto asValue = runQuorvex({"--index", "--"}, withoutDisplay);
    EXPECT_EQ(asValue.status, 1);
    EXPECT_EQ(asValue.err, "Quorvex: cannot open --\n");
}

TEST(CommandLine, MisusesAndTheEndOfOptionsAreReadFromLeftToRight) {
    const std::tuple<std::vector<std::string>, std::optional<std::string>, size_t> cases[] = {
        {{"Quorvex", "-platform", "offscreen", "a.txt"}, std::nullopt, 4},
        {{"Quorvex", "--style=fusion", "-reverse", "a.txt"}, std::nullopt, 4},
        {{"Quorvex", "-style", "-x"}, std::nullopt, 3}, // the style's value, not an option
        {{"Quorvex", "-style", "--", "-x"}, "unknown option -x", 4},
        {{"Quorvex", "-"}, std::nullopt, 2},
        {{"Quorvex", "a.txt", "-platformx"}, "unknown option -platformx", 3},
        {{"Quorvex", "-reverse=1", "--csv", "-q"}, std::nullopt, 4}, // -q is the path
        {{"Quorvex", "--bogus", "--index"}, "unknown option --bogus", 3},
        {{"Quorvex", "--index"}, "option '--index' requires an argument", 2},
        {{"Quorvex", "--search", "--", "a"}, std::nullopt, 4},
        {{"Quorvex", "a", "--", "--index", "--"}, std::nullopt, 2},
        {{"Quorvex", "--help", "--", "-x"}, std::nullopt, 2},
    };
    for (const auto& [arguments, misuse, end] : cases) {
        EXPECT_EQ(CommandLine::misuse(arguments), misuse) << arguments[1];
        EXPECT_EQ(CommandLine::optionsEnd(arguments), end) << arguments[1];
    }
}

TEST(CommandLine, WithoutADisplayTheEditorSaysSoInOneSentence) {
    auto result = runQuorvex({}, withoutDisplay);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Quorvex: no display could be reached, so the window cannot open (the options that Quorvex "
                          "--help lists run without one).\n");
}
