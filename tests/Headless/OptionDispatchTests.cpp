/*
 * Checks which command lines start a headless mode, how row counts are parsed and how failures are
 * told. The first two tests call HeadlessCommands directly and look at its return values; the last
 * two go through runQuorvex and compare the exit status and the error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// No mode runs: the window starts, or the command line refuses what is misused.
TEST(HeadlessDispatch, WithoutAMatchingOptionNoModeRuns) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {"Quorvex"},
        {"Quorvex", "--index"},           // lacks its path
        {"Quorvex", "--index", "a.txt", "--bogus"},
        {"Quorvex", "--INDEX", "a.txt"},  // options are case-sensitive words
        {"Quorvex", "--index=a.txt"},
        {"Quorvex", "-index", "a.txt"},
        {"Quorvex", "a.txt", "--index"},
    };
    // An empty optional differs from every exit status, so a mode that ran and failed could not
    // pass here.
    for (const auto& arguments : argumentLists) EXPECT_EQ(HeadlessCommands::exitCode(arguments), std::nullopt);
}

TEST(HeadlessDispatch, RowCountsAreStrictDecimalIntegers) {
    // One past INT64_MAX gives nullopt rather than a wrapped or clamped value, and a digit outside
    // ASCII is refused like a letter.
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"5", 5}, {"+5", 5}, {"007", 7}, {"-3", -3}, {"0", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {"x", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1e3", std::nullopt}, {"+-1", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(HeadlessCommands::parseDecimal(text), expected) << text;

    HeadlessCommands::ModeArguments arguments;
    EXPECT_EQ(arguments.rowLimit(20), 20);
    // Only the first optional word counts as the limit: "x" does not parse, so the caller's 20
    // stands, while "+5" below gives 5 whatever follows it.
    arguments.optional = {"x"};
    EXPECT_EQ(arguments.rowLimit(20), 20);
    arguments.optional = {"+5", "ignored"};
    EXPECT_EQ(arguments.rowLimit(20), 5);
    EXPECT_FALSE(arguments.flag("all"));
    EXPECT_EQ(arguments.at(1), "ignored");
    EXPECT_EQ(arguments.at(2), std::nullopt);
}

// An option's arguments are the words after it, whatever they are, option words among them.
TEST(HeadlessDispatch, AnOptionWordAsAnArgumentIsThatArgument) {
    auto asValue = runQuorvex({"--index", "--index"});
    EXPECT_EQ(asValue.status, 1);
    EXPECT_EQ(asValue.out, "");
    EXPECT_EQ(asValue.err, "Quorvex: cannot open --index\n");
}

TEST(HeadlessDispatch, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    std::string path = dir.write("a.txt", "a\n");
    // /dev/full opens normally but fails every write, so the error can only show once the report
    // goes out.
    auto result = runQuorvex({"--index", path}, {.standardOutput = "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith("Quorvex: cannot write the report: "));
}
