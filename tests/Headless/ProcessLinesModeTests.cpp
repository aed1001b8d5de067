#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"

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
        {"empty input, dedupe", {"dedupe"}, "", "", "", "0 lines in, 0 out"},
        {"empty input, regex", {"regex", "a", "b"}, "", "", "", "0 lines in, 0 out"},
        {"empty input, keep", {"keep", "a"}, "", "", "", "0 lines in, 0 out"},
        {"empty input, subtract", {"subtract", "OTHER"}, "", "a\n", "", "0 lines in, 0 out"},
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
    // Bytes that are not UTF-8 among text that is, in a line with the pattern and in one without.
    const std::string mixed = dir.write("mixed.txt", "caf\xC3\xA9 \xE6\x97\xA5 a\n\xE6\x97\xA5 b \xC3\n");
    const std::string mixedHit = dir.write("mixed-hit.txt", "\xE6\x97\xA5 a \xE6\x97\n");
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
        // An invalid pattern is a failure like any other (status 1), told with the pattern as a quoted
        // literal and what is wrong with it: the commoner mistakes in words of their own, the rest in
        // the engine's.
        {{"regex", input, output, "("}, "error: invalid pattern \"(\": Unclosed \u201C(\u201D group"},
        {{"sort", input, output, "a[\"\t"}, "error: invalid pattern \"a[\\\"\\t\": Unclosed \u201C[\u201D character class"},
        {{"regex", input, output, "\\k"}, "error: invalid pattern \"\\\\k\": A group name that is missing or malformed"},
        {{"regex", input, output, "[z-a]"},
         "error: invalid pattern \"[z-a]\": A character range runs backwards, its first character after its last"},
        {{"natural-sort", input, output, "\\p{Foo}"},
         "error: invalid pattern \"\\\\p{Foo}\": A Unicode property or character class the engine does not know"},
        {{"regex", input, output, "(?<=a+)b"},
         "error: invalid pattern \"(?<=a+)b\": A lookbehind must have a bounded length (no \u201C*\u201D or \u201C+\u201D "
         "inside it)"},
        {{"sort", input, output, "\\1"},
         "error: invalid pattern \"\\\\1\": A back reference to a group the pattern does not have"},
        {{"regex", longLine, output, "(a|b)*x", "y"}, stackSentence},
        {{"sort", longLine, output, "(a|b)*x"}, stackSentence},
        {{"union", input, output, dir.file("missing.txt")}, "error: cannot read " + dir.file("missing.txt")},
        // A set operation without its other file is told so, not taken for a word it does know.
        {{"subtract", input, output}, "error: the other file is missing: subtract takes its path after the output path"},
        {{"symmetric-difference", input, output},
         "error: the other file is missing: symmetric-difference takes its path after the output path"},
        {{"shuffle", input, output}, "error: unknown operation shuffle"},
        {{"Sort", input, output}, "error: unknown operation Sort"},
        {{"sort", dir.file("missing.txt"), output}, "error: cannot read " + dir.file("missing.txt")},
        {{"sort", invalid, output}, "error: " + invalid + " is not UTF-8 text"},
        {{"keep", mixed, output, "a"}, "error: " + mixed + " is not UTF-8 text"},
        {{"remove", mixed, output, "a"}, "error: " + mixed + " is not UTF-8 text"},
        {{"keep", mixedHit, output, "a"}, "error: " + mixedHit + " is not UTF-8 text"},
        {{"remove", invalid, output, "a"}, "error: " + invalid + " is not UTF-8 text"},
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

namespace {

// Lines enough to spill with a budget of a few KB: repeats, and keys in no order.
std::string manyLines(int count) {
    std::string text;
    for (int64_t i = 0; i < count; ++i) text += "line " + std::to_string(i * 7919 % (count / 2 + 1)) + " of many\n";
    return text;
}

// How many files in folder that have no name (any more) the process holds open.
int unnamedFilesOf(pid_t process, const std::filesystem::path& folder) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) ++count;
    }
    return count;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Runs of the input's lines long enough to go out whole (kept lines one after another) reach
// every kind of output as they stand: a file, a file standard output appends to or starts
// afresh, and a pipe; a file that may not grow that large fails the run and is left as it was.
TEST(ProcessLinesMode, LongRunsOfTheInputReachEveryKindOfOutput) {
    TempDir dir;
    std::string input, expected;
    for (int i = 0; i < 60'000; ++i) input += "distinct line " + std::to_string(i) + " of a long run\n";
    expected = input;
    input += "distinct line 7 of a long run\n" + input.substr(0, input.find("distinct line 3000 ")) + "last\n";
    expected += "last\n";
    const std::string in = dir.write("input.txt", input);

    HeadlessResult result = runQuorvex({"--process-lines", "dedupe", in, dir.file("out.txt")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(TempDir::read(dir.file("out.txt")) == expected) << "to a file";
    for (const bool appends : {true, false}) {
        SCOPED_TRACE(appends ? "standard output appends to a log" : "standard output starts a file");
        const std::string log = dir.write("log.txt", "earlier line\n");
        result = runQuorvex({"--process-lines", "dedupe", in, "/dev/stdout"},
                            {.standardOutput = log, .appendsStandardOutput = appends});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(TempDir::read(log) == (appends ? "earlier line\n" : "") + expected);
    }
    result = runQuorvex({"--process-lines", "dedupe", in, "/dev/stdout"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == expected) << "to a pipe";

    const std::string kept = dir.write("kept.txt", "as it was\n");
    result = runQuorvex({"--process-lines", "dedupe", in, kept}, {.fileSizeLimit = 1 << 20});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(TempDir::read(kept), "as it was\n");
    EXPECT_THAT(namesIn(dir.path()), ::testing::UnorderedElementsAre("input.txt", "out.txt", "log.txt", "kept.txt"));
}

// --memory bounds what a run holds; runs that spill give the bytes of one that does not.
TEST(ProcessLinesMode, AMemoryBudgetSpillsWithoutChangingTheResult) {
    TempDir dir;
    const std::string input = dir.write("input.txt", manyLines(20000));
    const std::string other = dir.write("other.txt", manyLines(5000) + "only here\n");
    for (std::vector<std::string> word : {std::vector<std::string>{"sort"}, {"natural-sort"}, {"dedupe"},
                                          {"union", other}, {"subtract", other}}) {
        SCOPED_TRACE(word[0]);
        std::vector<std::string> arguments{"--process-lines", word[0], input, dir.file("whole.txt")};
        arguments.insert(arguments.end(), word.begin() + 1, word.end());
        auto whole = runQuorvex(arguments);
        // The option may stand anywhere, before the mode's arguments too.
        arguments[3] = dir.file("spilled.txt");
        arguments.insert(arguments.begin(), {"--memory", "64K"});
        auto spilled = runQuorvex(arguments);
        EXPECT_EQ(spilled.status, 0) << spilled.err;
        EXPECT_EQ(spilled.out, whole.out);
        EXPECT_TRUE(TempDir::read(dir.file("spilled.txt")) == TempDir::read(dir.file("whole.txt")));
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"input.txt", "other.txt", "spilled.txt", "whole.txt"}));
    // Without its size the option is refused as any option without its arguments.
    auto bare = runQuorvex({"--process-lines", "sort", input, dir.file("bad.txt"), "--memory"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_THAT(bare.err, ::testing::StartsWith("Quorvex: option '--memory' requires an argument\n"));
    // A size that is none, or below the smallest budget (64K, just used above), is refused in one
    // form, as the command line refuses what it cannot take, before anything runs; so is a second
    // size.
    const auto refusal = [](const std::string& size) {
        return "error: the memory budget '" + size +
               "' is not a size of at least 64K (65536 bytes) in bytes or as a number followed by K, M or G\n";
    };
    for (std::string size : {"0", "-4K", "4T", "K", "1.5M", "99999999999G", "65535", "63K", "1", "1K"}) {
        auto result = runQuorvex({"--process-lines", "dedupe", input, dir.file("bad.txt"), "--memory", size});
        EXPECT_EQ(result.status, 2) << size;
        EXPECT_THAT(result.err, ::testing::StartsWith(refusal(size) + "usage: Quorvex")) << size;
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt")));
    }
    auto twice = runQuorvex({"--memory", "1M", "--process-lines", "sort", input, dir.file("bad.txt"), "--memory", "2M"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_THAT(twice.err, ::testing::StartsWith("Quorvex: option '--memory' is given twice\nusage: Quorvex"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt")));
}

// Lines that repeat a few values over many slices of the text, new values coming late: the first
// line of each value is kept, in order, canonically equivalent lines being one value, and a last
// line without LF is a line of its own; a budget too small to hold the values on every processor
// gives the same bytes.
TEST(ProcessLinesMode, DedupeOfFewRepeatedValuesKeepsTheFirstOfEachInOrder) {
    TempDir dir;
    const std::string decomposed = "cafe\xCC\x81", composed = "caf\xC3\xA9";
    std::string text, expected;
    std::set<std::string> seen;
    uint64_t state = 11;
    for (int i = 0; text.size() < (std::size_t(3) << 20); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::string value = std::to_string((state >> 33) % std::uint64_t(50 + i / 2000));
        if (i % 1000 == 999) value = i < 100000 ? decomposed : composed;
        if (i % 3 == 0) value += "\r";
        text += value + "\n";
        if (seen.insert(value.starts_with(composed) ? decomposed + value.substr(composed.size()) : value).second)
            expected += value + "\n";
    }
    text += "last";
    expected += "last";
    const std::string input = dir.write("input.txt", text);
    for (const char* budget : {"1G", "256K"}) {
        SCOPED_TRACE(budget);
        auto result = runQuorvex({"--process-lines", "dedupe", input, dir.file("out.txt"), "--memory", budget});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(TempDir::read(dir.file("out.txt")) == expected);
    }
}

// At the smallest budget a large input spills hundreds of runs and buckets; merged as they
// accumulate, the files open at once stay within a low limit on open files, which a run reads and
// keeps to (at 64 files and this budget, a run that keeps fixed widths needs more).
TEST(ProcessLinesMode, TheSmallestBudgetKeepsFewFilesOpen) {
    TempDir dir;
    const std::string input = dir.write("input.txt", manyLines(500000));
    const std::string other = dir.write("other.txt", manyLines(125000) + "only here\n");
    HeadlessOptions limited;
    limited.openFilesLimit = 64;
    for (std::vector<std::string> word :
         {std::vector<std::string>{"sort"}, {"natural-sort"}, {"dedupe"}, {"union", other}, {"subtract", other},
          {"intersect", other}, {"symmetric-difference", other}}) {
        SCOPED_TRACE(word[0]);
        std::vector<std::string> arguments{"--process-lines", word[0], input, dir.file("whole.txt")};
        arguments.insert(arguments.end(), word.begin() + 1, word.end());
        auto whole = runQuorvex(arguments);
        arguments[3] = dir.file("spilled.txt");
        arguments.insert(arguments.end(), {"--memory", "64K"});
        auto spilled = runQuorvex(arguments, limited);
        EXPECT_EQ(spilled.status, 0) << spilled.err;
        EXPECT_EQ(spilled.out, whole.out);
        EXPECT_TRUE(TempDir::read(dir.file("spilled.txt")) == TempDir::read(dir.file("whole.txt")));
    }
}

// The anonymous memory the executable holds now (RssAnon of /proc/PID/status), in bytes; 0 before
// the forked process runs it (until then it shares this process's memory) and once it is gone.
int64_t anonymousMemoryOf(pid_t process) {
    const std::string folder = "/proc/" + std::to_string(process);
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    if (name != "Quorvex") return 0;
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:")) return std::stoll(line.substr(8)) * 1024;
    return 0;
}

// Lines of one to eight bytes, a thousand distinct values among them, hold the budget as their
// ceiling: what a window's lines take beside their bytes counts as well. Sampled while the run
// goes, the peak can only come out lower than it was, never higher.
TEST(ProcessLinesMode, ShortRepeatedLinesStayWithinTheBudget) {
#ifdef QUORVEX_SANITIZED
    GTEST_SKIP() << "the address sanitizer's own bookkeeping is anonymous memory of the run's";
#endif
    TempDir dir;
    std::string text, otherText;
    uint64_t state = 7;
    auto value = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t pick = (state >> 33) % 1000;
        return std::to_string(pick * 7919 % 100000).substr(0, 1 + pick % 5) + std::string(pick % 4, 'x');
    };
    while (text.size() < (std::size_t(40) << 20)) text += value() + "\n";
    while (otherText.size() < (std::size_t(1) << 20)) otherText += value() + "z\n";
    const std::string input = dir.write("input.txt", text), other = dir.write("other.txt", otherText);
    text = otherText = {};
    const std::string output = dir.file("output.txt");
    constexpr int64_t budget = int64_t(16) << 20, slack = int64_t(12) << 20;
    for (const char* word : {"dedupe", "union", "subtract"}) {
        SCOPED_TRACE(word);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(QUORVEX_EXECUTABLE, "Quorvex", "--process-lines", word, input.c_str(), output.c_str(), other.c_str(),
                    "--memory", "16M", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        int64_t peak = 0;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) != child) {
            peak = std::max(peak, anonymousMemoryOf(child));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_LE(peak, budget + slack) << peak / 1024 / 1024 << " MiB";
    }
}

// A run stopped while it spills, even by SIGKILL, leaves nothing beside its files: neither its spill
// files nor its output's staged file has a name while it runs.
TEST(ProcessLinesMode, AStoppedSpillingRunLeavesNoFile) {
    TempDir dir;
    const std::string output = dir.write("output.txt", "old\n");
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        bool stopped = false;
        for (int lines = 200000; !stopped && lines <= 3200000; lines *= 4) {
            const std::string input = dir.write("input.txt", manyLines(lines));
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(QUORVEX_EXECUTABLE, "Quorvex", "--process-lines", "sort", input.c_str(), output.c_str(),
                        "--memory", "64K", nullptr);
                ::_exit(127);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            bool exited = false;
            // Stopped once it spills (the staged output and a spill file open): nothing but the input
            // and the output has a name.
            while (!exited && unnamedFilesOf(child, dir.path()) < 2) {
                exited = ::waitpid(child, &status, WNOHANG) == child;
                if (!exited) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!exited) {
                EXPECT_EQ(namesIn(dir.path()).size(), 2u);
            }
            if (!exited) {
                ::kill(child, signal);
                ASSERT_EQ(::waitpid(child, &status, 0), child);
            }
            stopped = WIFSIGNALED(status) && WTERMSIG(status) == signal;
            EXPECT_EQ(TempDir::read(output), stopped ? "old\n" : TempDir::read(output));
            EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"input.txt", "output.txt"}));
        }
        EXPECT_TRUE(stopped) << "every run ended before it could be stopped";
        auto next = runQuorvex({"--process-lines", "dedupe", dir.file("input.txt"), output});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"input.txt", "output.txt"}));
        dir.write("output.txt", "old\n");
    }
}

// Spill files and the output take the output's file system: when it fills up while the runs are
// merged, the run says so and the output stays as it was.
TEST(ProcessLinesMode, AFullDiskDuringTheMergeIsToldAndLeavesTheOutputAsItWas) {
    TempDir dir;
    const std::string text = manyLines(40000);
    const std::string input = dir.write("input.txt", text);
    const std::filesystem::path small = dir.path() / "small";
    std::filesystem::create_directory(small);
    // A file system about as large as the runs, which merging them outgrows, when this user may
    // make one; else a file-size limit that every run stays under and a merged run passes.
    const std::string size = "size=" + std::to_string(text.size());
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) == 0;
    const std::string output = (small / "output.txt").string();
    std::ofstream(output) << "old\n";
    HeadlessOptions options;
    if (!mounted) options.fileSizeLimit = 64 << 10;
    auto result = runQuorvex({"--process-lines", "sort", input, output, "--memory", "64K"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: cannot write " + output + ": " + std::strerror(mounted ? ENOSPC : EFBIG) + "\n");
    EXPECT_EQ(TempDir::read(output), "old\n");
    EXPECT_EQ(namesIn(small), std::vector<std::string>{"output.txt"});
    if (mounted) ::umount2(small.c_str(), MNT_DETACH);
}

// A stream output has no folder of its own and the input's may be one the user cannot write (a
// system log's): spill files then go to the user's private temporary folder, and where that
// cannot be made either, the sentence names every folder tried.
TEST(ProcessLinesMode, SpillFilesGoToThePrivateTemporaryFolderWhenTheFolderBesideIsNotWritable) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    TempDir dir;
    const std::filesystem::path locked = dir.path() / "logs";
    std::filesystem::create_directory(locked);
    const std::string text = manyLines(20000);
    const std::string input = dir.write("logs/x.log", text);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(runQuorvex({"--process-lines", "sort", input, dir.file("whole.txt")}).status, 0);
    const std::string sorted = TempDir::read(dir.file("whole.txt"));
    const std::string cache = (dir.path() / "cache").string();
    auto result = runQuorvex({"--process-lines", "sort", input, "/dev/stdout", "--memory", "64K"},
                             {.environment = {{"XDG_CACHE_HOME", cache}}});
    EXPECT_EQ(result.err, "20000 lines in, 20000 out\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == sorted);
    // The private folder's parent cannot be made: both folders are named.
    auto refused = runQuorvex({"--process-lines", "sort", input, "/dev/stdout", "--memory", "64K"},
                              {.environment = {{"XDG_CACHE_HOME", (locked / "cache").string()}}});
    EXPECT_EQ(refused.err, "error: cannot create a temporary file in " + locked.string() + " or " +
                               (locked / "cache" / "Quorvex" / "Temporary").string() + ": Permission denied\n");
    EXPECT_EQ(refused.status, 1);
    ::chmod(locked.c_str(), 0755);
}
