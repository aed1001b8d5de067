#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <regex>

#include "Application/Headless/CommandLine.hpp"
#include "Application/Headless/HeadlessCommands.hpp"
#include "Support/HeadlessHarness.hpp"
#include "Support/ShellCommand.hpp"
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

// The executable may hold its own copies of ICU and the C++ library. The window's module then
// loads the shared ones as well, and where the executable exported a symbol of its copies, those
// libraries would call into them, each half working on state the other never set up.
TEST(CommandLine, TheExecutableExportsNoSymbolOfTheLibrariesItHolds) {
    const auto output = [](const std::string& command) {
        const CommandResult result = runShell("LC_ALL=C " + command + " " + shellQuoted(QUORVEX_EXECUTABLE));
        EXPECT_EQ(result.status, 0) << command << ": " << result.output;
        return result.output;
    };
    // A library the executable loads is the one copy in the process: its symbols may be exported.
    const std::string loads = output("objdump -p");
    const bool holdsCpp = loads.find("libstdc++.so") == std::string::npos;
    const bool holdsIcu = loads.find("libicuuc.so") == std::string::npos;
    if (!holdsCpp && !holdsIcu) GTEST_SKIP() << "this build loads both as shared libraries";
    // C++ names, and ICU's, which end with its major version ("u_strlen_72").
    const std::string icu = "\\S*_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
    const std::regex theirs("^[0-9a-f]+ [A-Za-z] (" + std::string(holdsCpp ? "_Z\\S*" : "") + (holdsCpp && holdsIcu ? "|" : "") +
                            (holdsIcu ? icu : "") + ")(@\\S*)?$");
    const std::string symbols = output("nm -D --defined-only");
    std::vector<std::string> exported;
    size_t at = 0;
    for (size_t end; (end = symbols.find('\n', at)) != std::string::npos; at = end + 1)
        if (std::string symbol = symbols.substr(at, end - at); std::regex_match(symbol, theirs)) exported.push_back(symbol);
    EXPECT_THAT(std::vector(exported.begin(), exported.begin() + std::min<size_t>(exported.size(), 5)), ::testing::IsEmpty())
        << exported.size() << " in all";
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
    const std::string noDisplay = editorWithoutDisplay;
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
        const CommandLine::Reading reading = CommandLine::read(arguments);
        EXPECT_EQ(reading.misuse, misuse) << arguments[1];
        EXPECT_EQ(reading.optionsEnd, end) << arguments[1];
    }
}

// Argument lists as scripts write them, each read once from left to right before anything runs:
// a mistake anywhere in the list is refused with the usage and status 2, and nothing runs.
TEST(CommandLine, ScriptsArgumentListsAreReadWholeBeforeAnythingRuns) {
    TempDir dir;
    dir.write("a.txt", "one\n--memory\n");
    dir.write("d.csv", "a,b\n1,2\n");
    dir.write("keep.txt", "kept\n");
    const std::string usageTail = "usage: Quorvex [file ...]\n"
                                  "       Quorvex option argument ...\n"
                                  "       Quorvex --help | --version\n"
                                  "Run Quorvex --help for the options.\n";
    const std::string noDisplay = editorWithoutDisplay;
    const std::string index = "file:    a.txt\nsize:    .*\nlines:   2\nrows:    2  \\(visual rows at default wrap\\)\n"
                              "indexed: [0-9]+\\.[0-9]{3} s\n";
    const auto rowCount = [](const std::string& word, const std::string& option) {
        return "Quorvex: invalid row count '" + word + "' for '" + option +
               "': a whole number from 0 to 9223372036854775807 is needed\n";
    };
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out; // a regular expression for the whole of standard output
        std::string err; // the whole of standard error; with status 2, its first line before the usage
    } cases[] = {
        // Unknown options, options short of their arguments and extra operands, wherever they stand.
        {{"--index", "a.txt", "--bogus"}, 2, "", "Quorvex: unknown option --bogus\n"},
        {{"--dump", "a.txt", "--rows", "1"}, 2, "", "Quorvex: unknown option --rows\n"},
        {{"--index", "a.txt", "--search", "x"}, 2, "", "Quorvex: option '--search' requires 2 arguments\n"},
        {{"--index", "a.txt", "extra"}, 2, "", "Quorvex: extra operand 'extra'\n"},
        {{"extra", "--stats", "a.txt"}, 2, "", "Quorvex: extra operand 'extra'\n"},
        {{"--search-regex", "o", "a.txt", "all", "more"}, 2, "", "Quorvex: extra operand 'more'\n"},
        // One operation a run: which one would be a guess, and a wrong one may overwrite a file.
        {{"--csv", "d.csv", "--edit-smoke", "a.txt", "keep.txt"}, 2, "", "Quorvex: --csv and --edit-smoke cannot run together\n"},
        {{"--dump", "a.txt", "--index", "a.txt"}, 2, "", "Quorvex: --dump and --index cannot run together\n"},
        {{"--index", "a.txt", "--index", "a.txt"}, 2, "", "Quorvex: option '--index' is given twice\n"},
        // --memory is an option of --process-lines alone, and an option's argument is never an option.
        {{"--index", "a.txt", "--memory", "1M"}, 2, "", "Quorvex: option '--memory' goes with --process-lines\n"},
        {{"--memory", "4K", "a.txt"}, 2, "", "Quorvex: option '--memory' goes with --process-lines\n"},
        {{"--search", "--memory", "a.txt"}, 0,
         "file:    a.txt\nquery:   \"--memory\" \\(8 bytes\\)\nmatches: 1\n  match\\[0\\] at byte 4\nscanned: [0-9.]+ s\n", ""},
        {{"--search", "--help", "a.txt"}, 0, "file:    a.txt\nquery:   \"--help\" \\(6 bytes\\)\nmatches: 0\nscanned: [0-9.]+ s\n", ""},
        {{"--process-lines", "remove", "a.txt", "out.txt", "--", "--memory"}, 0, "2 lines in, 1 out\n", ""},
        // What scripts already wrote keeps its meaning.
        {{"--index", "a.txt"}, 0, index, ""},
        {{"--dump", "a.txt", "1"}, 0, "one\n", ""},
        {{"--dump", "a.txt", "--", "1"}, 0, "one\n", ""},
        {{"--index", "a.txt", "--help"}, 0, "usage: Quorvex .*", ""},
        {{"--dump", "a.txt", "0"}, 0, "", ""},
        // An optional argument is one its mode takes; a negative count is a number, not an option.
        {{"--search-regex", "o", "a.txt", "notall"}, 2, "",
         "Quorvex: option '--search-regex' takes only 'all' after its path, not 'notall'\n"},
        {{"--dump", "a.txt", "-1"}, 2, "", rowCount("-1", "--dump")},
        {{"--dump", "a.txt", "abc"}, 2, "", rowCount("abc", "--dump")},
        {{"--dump", "a.txt", "99999999999999999999999"}, 2, "", rowCount("99999999999999999999999", "--dump")},
        {{"--csv", "d.csv", "1x"}, 2, "", rowCount("1x", "--csv")},
        // The first misuse or request met from the left decides, as GNU tools decide.
        {{"--bogus", "--help"}, 2, "", "Quorvex: unknown option --bogus\n"},
        {{"--index", "a.txt", "extra", "--version"}, 2, "", "Quorvex: extra operand 'extra'\n"},
        {{"--dump", "a.txt", "x", "--help"}, 2, "", rowCount("x", "--dump")},
        {{"--help", "--bogus"}, 0, "usage: Quorvex .*", ""},
        {{"--version", "--help", "--dump"}, 0, "Quorvex [0-9.]+\n", ""},
        {{"--index", "a.txt", "--help", "extra"}, 0, "usage: Quorvex .*", ""},
        // The query is what is wrong, not the file.
        {{"--search", "", "a.txt"}, 1, "", "Quorvex: cannot search for an empty query\n"},
        // Without an operation the window takes the files, and the toolkit its own options.
        {{"-platform", "xcb", "a.txt"}, 1, "", noDisplay},
        {{"--", "--index", "a.txt"}, 1, "", noDisplay},
    };
    for (const auto& [arguments, status, out, err] : cases) {
        const std::string line = ::testing::PrintToString(arguments);
        auto result = runQuorvex(arguments, {.workingDirectory = dir.path(), .unset = withoutDisplay.unset});
        EXPECT_EQ(result.status, status) << line << "\n" << result.err;
        EXPECT_THAT(result.out, MatchesRegex(out)) << line;
        EXPECT_EQ(result.err, status == 2 ? err + usageTail : err) << line;
    }
    EXPECT_EQ(TempDir::read(dir.file("keep.txt")), "kept\n");
    EXPECT_EQ(TempDir::read(dir.file("out.txt")), "one\n");
}

TEST(CommandLine, WithoutADisplayTheEditorSaysSoInOneSentence) {
    auto result = runQuorvex({}, withoutDisplay);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, editorWithoutDisplay);
}
