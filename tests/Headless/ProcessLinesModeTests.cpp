#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;

namespace {

struct Case {
    std::string name;
    std::vector<std::string> arguments; // after the input and output paths; "OTHER" names the second file
    std::string input;
    std::string other;
    std::string output;
    std::string report;
};

} // namespace

TEST(ProcessLinesMode, RunsEachOperationAndReportsLineCounts) {
    TempDir dir;
    const Case cases[] = {
        {"dedupe", {"dedupe"}, "a\nb\na\n", "", "a\nb\n", "3 lines in, 2 out"},
        {"remove everything", {"remove"}, "a\nb\n", "", "", "2 lines in, 0 out"},
        {"keep everything", {"keep"}, "a\nb\n", "", "a\nb\n", "2 lines in, 2 out"},
        {"keep pattern", {"keep", "rr"}, "error\nok\nwarning\n", "", "error\n", "3 lines in, 1 out"},
        {"sort, no final LF", {"sort"}, "b\nB\na", "", "B\na\nb", "3 lines in, 3 out"},
        {"natural sort by key", {"natural-sort", "n=(\\d+)"}, "x n=10\ny n=9\nz\n", "", "z\ny n=9\nx n=10\n",
         "3 lines in, 3 out"},
        {"regex", {"regex", "([0-9]+)", "<$1>"}, "a1b22\nabc\n", "", "a<1>b<22>\nabc\n", "2 lines in, 2 out"},
        {"empty input", {"sort"}, "", "", "", "0 lines in, 0 out"},
        {"subtract", {"subtract", "OTHER"}, "a\na\nb\n", "b\n", "a\na\n", "3 lines in, 2 out"},
        {"intersect", {"intersect", "OTHER"}, "a\na\nb\n", "a", "a\na\n", "3 lines in, 2 out"},
        {"union", {"union", "OTHER"}, "a\nb\n", "b\nc\nc", "a\nb\nc\n", "2 lines in, 3 out"},
        {"union into empty", {"union", "OTHER"}, "", "x\n", "x\n", "0 lines in, 1 out"},
        {"symmetric difference", {"symmetric-difference", "OTHER"}, "a\na\nb", "b\nc\n", "a\na\nc",
         "3 lines in, 3 out"},
        // CRLF lines keep their CR in both lists, so a CRLF file intersected with itself keeps every
        // line, and the output keeps the input's bytes.
        {"CRLF intersect", {"intersect", "OTHER"}, "a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n", "2 lines in, 2 out"},
        {"CRLF subtract", {"subtract", "OTHER"}, "a\r\nb\r\n", "b\r\n", "a\r\n", "2 lines in, 1 out"},
        // Keys leave out the CR of a CRLF line: LF and CRLF lines of the same text match, and each
        // line written keeps its own bytes.
        {"LF intersect CRLF", {"intersect", "OTHER"}, "a\nb\n", "a\r\nb\r\n", "a\nb\n", "2 lines in, 2 out"},
        {"CRLF subtract LF", {"subtract", "OTHER"}, "a\r\nb\r\n", "b\n", "a\r\n", "2 lines in, 1 out"},
        {"mixed union", {"union", "OTHER"}, "a\n", "a\r\nc\r\n", "a\nc\r\n", "1 lines in, 2 out"},
        {"lone CR stays", {"intersect", "OTHER"}, "a\rb\n", "a\r\nb\n", "", "1 lines in, 0 out"},
        // Lines of the second file keep their bytes too, invalid UTF-8 included.
        {"invalid bytes in other", {"union", "OTHER"}, "a\n", "\xFF\n", "a\n\xFF\n", "1 lines in, 2 out"},
        {"canonical equivalence", {"dedupe"}, "caf\xC3\xA9\ncafe\xCC\x81\n", "", "caf\xC3\xA9\n", "2 lines in, 1 out"},
    };
    for (const auto& c : cases) {
        const std::string input = dir.write("input.txt", c.input);
        const std::string other = dir.write("other.txt", c.other);
        const std::string output = dir.file("output.txt");
        std::vector<std::string> arguments{"--process-lines", c.arguments[0], input, output};
        for (std::size_t i = 1; i < c.arguments.size(); ++i)
            arguments.push_back(c.arguments[i] == "OTHER" ? other : c.arguments[i]);
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, c.report + "\n") << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(TempDir::read(output), c.output) << c.name;
    }
}

TEST(ProcessLinesMode, FailuresWriteNothing) {
    TempDir dir;
    const std::string input = dir.write("input.txt", "a\n");
    const std::string invalid = dir.write("invalid.txt", "a\n\xE9\n");
    // Backtracking over a 2 MB line exhausts the engine's stack: the line cannot be left as it is.
    const std::string longLine = dir.write("long.txt", "ok\n" + std::string(2'000'000, 'a') + "x\n");
    const std::string output = dir.file("output.txt");
    const std::string stackSentence =
        "error: The pattern needs more backtracking than the regular-expression engine allows on this text.";
    struct Failure {
        std::vector<std::string> arguments;
        std::string error;
        int status = 1;
    };
    const Failure failures[] = {
        // An invalid pattern is a failure like any other (status 1), told with what is wrong with it:
        // the commoner mistakes in words of their own, the rest in the engine's.
        {{"regex", input, output, "("}, "error: invalid pattern: Unclosed \u201C(\u201D group"},
        {{"sort", input, output, "a[\"\t"}, "error: invalid pattern: Unclosed \u201C[\u201D character class"},
        {{"regex", input, output, "\\k"}, "error: invalid pattern: A group name that is missing or malformed"},
        {{"regex", input, output, "[z-a]"},
         "error: invalid pattern: A character range runs backwards, its first character after its last"},
        {{"natural-sort", input, output, "\\p{Foo}"},
         "error: invalid pattern: A Unicode property or character class the engine does not know"},
        {{"regex", input, output, "(?<=a+)b"},
         "error: invalid pattern: A lookbehind must have a bounded length (no \u201C*\u201D or \u201C+\u201D inside it)"},
        {{"sort", input, output, "\\1"}, "error: invalid pattern: A back reference to a group the pattern does not have"},
        {{"regex", longLine, output, "(a|b)*x", "y"}, stackSentence},
        {{"sort", longLine, output, "(a|b)*x"}, stackSentence},
        {{"union", input, output, dir.file("missing.txt")}, "error: cannot read " + dir.file("missing.txt")},
        {{"subtract", input, output}, "error: unknown operation subtract"},
        {{"shuffle", input, output}, "error: unknown operation shuffle"},
        {{"Sort", input, output}, "error: unknown operation Sort"},
        {{"sort", dir.file("missing.txt"), output}, "error: cannot read " + dir.file("missing.txt")},
        {{"sort", invalid, output}, "error: " + invalid + " is not UTF-8 text"},
        {{"sort", dir.path().string(), output}, "error: cannot read " + dir.path().string()},
    };
    for (const auto& f : failures) {
        std::vector<std::string> arguments{"--process-lines"};
        arguments.insert(arguments.end(), f.arguments.begin(), f.arguments.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, f.status) << f.error;
        EXPECT_EQ(result.out, "") << f.error;
        EXPECT_EQ(result.err, f.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(output)) << f.error;
    }
}

TEST(ProcessLinesMode, WritesThroughATemporaryFileThatNeverOutlivesAFailure) {
    TempDir dir;
    const std::string input = dir.write("input.txt", "b\na\n");

    // An unwritable destination: the error names it, and nothing is left beside it.
    std::filesystem::create_directory(dir.file("folder"));
    auto result = runQuorvex({"--process-lines", "sort", input, dir.file("folder")});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith("error: "));
    result = runQuorvex({"--process-lines", "sort", input, dir.file("no/such/folder/out.txt")});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith("error: "));

    // Replacing a file keeps its permission bits; writing through a link replaces the target.
    const std::string target = dir.write("target.txt", "old\n");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, dir.file("link.txt"));
    result = runQuorvex({"--process-lines", "sort", input, dir.file("link.txt")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(TempDir::read(target), "a\nb\n");
    struct stat status {};
    ::stat(target.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // The input itself may be the output: it is read from its old file while the new one is written.
    result = runQuorvex({"--process-lines", "sort", input, input});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(TempDir::read(input), "a\nb\n");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("input.txt", "folder", "target.txt", "link.txt"));
}
