/*
 * Runs the executable's --replace and --replace-regex modes on small files in a scratch folder and
 * checks the exit status, what is printed and the bytes written. Each table test builds the
 * arguments from a case, hands them to runQuorvex and compares the printed text with text built
 * from the same case. Successful rounds reuse one input and one output name, so later runs replace
 * an earlier result. The failure tests instead count the folder's entries, which must stay at the
 * inputs alone. The last test chains both modes on a single path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// Counts direct entries only, without going into subfolders. Names starting with a dot are
// included, so a leftover hidden temporary file would raise the count too.
int entriesIn(const std::filesystem::path& folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// Keeps just the nine read, write and execute bits, so the result compares directly with values
// such as 0600. A path that cannot be examined gives 0, the same as a file with no permissions at
// all.
mode_t permissions(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

} // namespace

TEST(ReplaceMode, WritesTheLiteralReplacement) {
    TempDir dir;
    // Matches are taken from the left and do not overlap: in "aaaaa" the pairs at 0 and 2 each
    // become "b" and the fifth letter stays, giving "bba". The "ERRO" on the second line is only
    // part of the pattern and is left alone.
    struct Case {
        std::string text, pattern, replacement, expected;
    } cases[] = {
        {"aaaaa", "aa", "b", "bba"},
        {"ERROR x ERROR\nERRO\n", "ERROR", "FAILURE", "FAILURE x FAILURE\nERRO\n"},
        {"caf\xE9\n", "\xC3\xA9", "e", "cafe\n"}, // the rule is encoded in the file's Windows-1252
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        const std::string input = dir.write("in", c.text);
        // From the second case on, this path already holds the previous result. The last case
        // therefore shows that an empty input empties the output, which held "cafe" before.
        const std::string output = dir.file("out");
        auto result = runQuorvex({"--replace", c.pattern, c.replacement, input, output});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(TempDir::read(output), c.expected);
        // Sizes are bytes in the files, so the "caf\xE9\n" input counts 5, while the rule line
        // repeats the arguments as given, in UTF-8. The elapsed time varies, so the fourth line is
        // matched by a pattern.
        EXPECT_THAT(result.outLines(),
                    ElementsAre("input:   " + input + " (" + std::to_string(c.text.size()) + " bytes)",
                                "output:  " + output + " (" + std::to_string(c.expected.size()) + " bytes)",
                                "rule:    \"" + c.pattern + "\" -> \"" + c.replacement + "\"",
                                MatchesRegex(timed("wrote:   "))));
        EXPECT_EQ(result.err, "");
    }
}

TEST(ReplaceMode, Failures) {
    TempDir dir;
    // The lone byte E9 is not valid UTF-8, so the file counts as Windows-1252, and the arrow in
    // the third case has no byte there to be encoded as.
    const std::string input = dir.write("in", "caf\xE9\n");
    // A missing input, an empty pattern and a pattern that cannot be encoded share this one
    // message; only the failed save says what went wrong.
    const std::string bad = "Quorvex: cannot replace (bad input or invalid rule)\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"a", "b", dir.file("missing"), dir.file("out")}, bad},
        {{"", "b", input, dir.file("out")}, bad},
        {{"\xE2\x86\x92", "b", input, dir.file("out")}, bad}, // not encodable in Windows-1252
        {{"caf", "b", input, dir.file("no-folder/out")},
         "Quorvex: save failed: Could not create the temporary file beside " + dir.file("no-folder/out") + ": " +
             std::strerror(ENOENT) + ".\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--replace"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
        // The folder is shared by all cases, so a file left by one would also fail the ones after
        // it.
        EXPECT_EQ(entriesIn(dir.path()), 1); // nothing left behind
    }
}

TEST(ReplaceRegexMode, WritesTheRewriteAndReportsTheCount) {
    TempDir dir;
    // In the first case ^ matches at the start of each line, so "alpha" and "gamma" are bracketed,
    // "beta" is not and the empty line gives no match: count 2. The literal "a\xFF" "b" is split
    // because a hexadecimal escape takes in every hex digit that follows, and b is one.
    struct Case {
        std::string text, pattern, templateText, expected, count;
    } cases[] = {
        {"alpha beta\ngamma\n\n", "^(\\w+)", "[$1]", "[alpha] beta\n[gamma]\n\n", "2"},
        {"", "a", "b", "", "0"},
        {"caf\xE9 x\nx\xFF\nok x\n", "x", "y", "caf\xE9 y\ny\xFF\nok y\n", "3"}, // invalid UTF-8 matched too
        {"a\xFF" "b \xFF\n", "a.b", "X", "X \xFF\n", "1"}, // an invalid byte inside a match goes with it
        {"no match\n", "zz", "y", "no match\n", "0"},
    };
    for (const auto& c : cases) {
        const std::string input = dir.write("in", c.text);
        const std::string output = dir.file("out");
        auto result = runQuorvex({"--replace-regex", c.pattern, c.templateText, input, output});
        EXPECT_EQ(result.status, 0) << result.err;
        // A run without a match still succeeds and writes the input unchanged, with a count of 0.
        EXPECT_EQ(TempDir::read(output), c.expected);
        EXPECT_THAT(result.outLines(),
                    ElementsAre("file:     " + input, "replaced: " + c.count, MatchesRegex(timed("took:     "))));
    }
}

TEST(ReplaceRegexMode, KeepsTheOutputsPermissionBits) {
    TempDir dir;
    const std::string input = dir.write("in", "a\n");
    const std::string existing = dir.write("existing", "old");
    ::chmod(existing.c_str(), 0600);
    // ASSERT ends the test if the run fails, since the bits of a file that was not rewritten would
    // prove nothing.
    ASSERT_EQ(runQuorvex({"--replace-regex", "a", "b", input, existing}).status, 0);
    EXPECT_EQ(permissions(existing), 0600u);
    const std::string fresh = dir.file("fresh");
    ASSERT_EQ(runQuorvex({"--replace-regex", "a", "b", input, fresh}).status, 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A new file
    // is expected to have 0644 less the masked bits: 0644 under a mask of 022, 0600 under 077.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(permissions(fresh), 0644u & ~mask);
}

TEST(ReplaceRegexMode, Failures) {
    TempDir dir;
    const std::string input = dir.write("in", "abc\n");
    // Backtracking over a 2 MB run exhausts the engine's stack.
    const std::string longLine = dir.write("long", std::string(2'000'000, 'a') + "x\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        // Every case here relies on this default. An invalid pattern also ends with 1 in this
        // mode, while --search-regex ends with 2.
        int status = 1;
    } cases[] = {
        {{"a", "b", dir.file("missing"), dir.file("out")}, "Quorvex: cannot open " + dir.file("missing") + "\n"},
        // The pattern named, then what is wrong with it; status 1 as for any failure.
        {{"(a", "b", input, dir.file("out")}, "Quorvex: invalid pattern (a: Unclosed \u201C(\u201D group\n"},
        {{"[z-a]", "b", input, dir.file("out")},
         "Quorvex: invalid pattern [z-a]: A character range runs backwards, its first character after its last\n"},
        {{"", "b", input, dir.file("out")}, "Quorvex: invalid pattern: the pattern is empty\n"},
        {{"a", "b", input, dir.file("no-folder/out")},
         "Quorvex: Could not create the temporary file beside " + dir.file("no-folder/out") + ": " + std::strerror(ENOENT) +
             ".\n"},
        {{"(a|b)*x", "y", longLine, dir.file("out")},
         "Quorvex: The pattern needs more backtracking than the regular-expression engine allows on this text.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--replace-regex"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(entriesIn(dir.path()), 2); // the inputs, and nothing written
    }
}

TEST(ReplaceModes, RewritingAFileOverItself) {
    TempDir dir;
    const std::string path = dir.write("log", "ERROR one\nok\nERROR two\n");
    EXPECT_EQ(runQuorvex({"--replace", "ERROR", "WARN", path, path}).status, 0);
    EXPECT_EQ(TempDir::read(path), "WARN one\nok\nWARN two\n");
    // Works on the result of the first run: "WARN one" becomes "one WARN", while "ok" has no
    // second word and stays as it is.
    EXPECT_EQ(runQuorvex({"--replace-regex", "^(\\w+) (\\w+)$", "$2 $1", path, path}).status, 0);
    EXPECT_EQ(TempDir::read(path), "one WARN\nok\ntwo WARN\n");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}
