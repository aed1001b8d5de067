/*
 * Runs the built formatting program as a separate process and judges it from outside, by exit
 * status, printed text and the files it leaves. Most cases go through a shell command whose output
 * and errors come back as one string, while the stop test forks and executes the program directly
 * to hold its process id. Inputs and outputs share a temporary folder, where one helper looks for
 * leftover names and another finds output staged without a name. Status 0 means success, 1 a
 * failed run and 2 an unknown style.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"
#include "Support/ShellCommand.hpp"
#include "Support/TempDir.hpp"

namespace quorvex {
namespace {

using testing::formatDriverPath;

using Outcome = testing::CommandResult;

// Runs the driver with arguments (already quoted), capturing standard output and error together.
Outcome runDriver(const std::string& arguments) { return testing::runShell(testing::shellQuoted(formatDriverPath()) + " " + arguments); }

class FormatDriverTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a build without the program
    // reports skipped tests instead of failures.
    void SetUp() override {
        if (!std::filesystem::exists(formatDriverPath())) GTEST_SKIP() << "quorvex-format not built";
    }
    testing::TempDir folder;

    // Matches by name anywhere in the file name, so it sees named temporary files only; a staged
    // file without a name never appears in a folder listing.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find(".quorvex-tmp") != std::string::npos) found.push_back(entry.path());
        return found;
    }
    // Whether the run's staged output, a file without a name in the folder, holds written output.
    bool writing(pid_t run) const {
        // Linux lists a process's open descriptors here as links, and the link text of a file
        // without a name ends in " (deleted)". The error code form yields an empty listing when
        // the run has already gone.
        const std::string descriptors = "/proc/" + std::to_string(run) + "/fd";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            // A descriptor may close between the listing and this read; it is then passed over.
            std::error_code unreadable;
            const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
            if (unreadable || !target.starts_with(folder.path().string() + "/") || !target.ends_with(" (deleted)")) continue;
            struct stat info {};
            // stat goes through the descriptor's link to the open file itself, so the size is
            // available although no path leads there.
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_size > 0) return true;
        }
        return false;
    }
};

TEST_F(FormatDriverTest, FormatsToAFileOrStandardOutput) {
    std::string json = folder.write("in.json", "{\"a\":[1,2]}\n");
    std::string out = folder.file("out.json");
    EXPECT_EQ(runDriver("pretty json '" + json + "' '" + out + "'").status, 0);
    EXPECT_EQ(testing::TempDir::read(out), "{\"a\": [1, 2]}\n");
    Outcome compact = runDriver("compact json '" + json + "'");
    EXPECT_EQ(compact.status, 0);
    EXPECT_EQ(compact.output, "{\"a\":[1,2]}\n");
    Outcome validate = runDriver("validate xml '" + folder.write("in.xml", "<a> <b/> </a>") + "'");
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.output, "");
}

TEST_F(FormatDriverTest, ReportsErrorsAndLeavesNoOutputBehind) {
    std::string bad = folder.write("bad.json", "[1,\n  tru]");
    std::string out = folder.file("out.json");
    Outcome failed = runDriver("pretty json '" + bad + "' '" + out + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "Expected \u201Ctrue\u201D at line 2, column 3 (byte 6)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(leftovers().empty());
    // An existing destination stays as it was.
    folder.write("out.json", "keep");
    EXPECT_EQ(runDriver("compact json '" + bad + "' '" + out + "'").status, 1);
    EXPECT_EQ(testing::TempDir::read(out), "keep");

    // An unclosed element is reported where its opening tag stands, not at the end of the input.
    EXPECT_EQ(runDriver("validate xml '" + folder.write("bad.xml", "<a>") + "'").output,
              "\u201C<a>\u201D is never closed at line 1, column 1 (byte 0)\n");
    EXPECT_EQ(runDriver("pretty json '" + folder.file("missing.json") + "'").status, 1);
    EXPECT_EQ(runDriver("tidy json '" + bad + "'").status, 2);
}

TEST_F(FormatDriverTest, AnInputOfManyWindowsIsFormattedWholeAndItsErrorsPlaced) {
    // Every window must arrive, in order, and an error in a late one is placed in the whole input.
    std::string xml = "<log>\n";
    // Entries are added until the text reaches 2,621,440 bytes. Their numbers grow in width and
    // each holds a two-byte character, so window edges can fall at varied places, even inside a
    // character.
    for (int i = 0; xml.size() < (size_t(5) << 19); ++i)
        xml += "  <entry n=\"" + std::to_string(i) + "\">caf\xC3\xA9 " + std::to_string(i) + "</entry>\n";
    std::string input = folder.write("in.xml", xml + "</log>\n");
    std::string out = folder.file("out.xml");
    EXPECT_EQ(runDriver("pretty xml '" + input + "' '" + out + "'").status, 0);
    XMLFormatter formatter(FormattingStyle::pretty, FormattingOptions());
    Bytes expected = formatter.format(byteView(xml + "</log>\n"));
    EXPECT_TRUE(testing::TempDir::read(out) == std::string(expected.begin(), expected.end()));
    // Each newline ends a line, so the wrong closing tag stands on the line after the last one
    // counted, at a byte offset equal to the length of the text before it.
    const int64_t lines = std::count(xml.begin(), xml.end(), '\n');
    EXPECT_EQ(runDriver("validate xml '" + folder.write("bad.xml", xml + "</logs>") + "'").output,
              "Expected \u201C</log>\u201D but found \u201C</logs>\u201D at line " + std::to_string(lines + 1) +
                  ", column 1 (byte " + std::to_string(xml.size()) + ")\n");
}

TEST_F(FormatDriverTest, WritesOnlyRegularFilesAndKeepsTheDestinationsMode) {
    std::string json = folder.write("in.json", "[1]");
    std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither side waits for the other end of a FIFO.
    Outcome input = runDriver("pretty json '" + fifo + "' '" + folder.file("out.json") + "'");
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.output, "quorvex-format: " + fifo + " is not a regular file.\n");
    Outcome output = runDriver("pretty json '" + json + "' '" + fifo + "'");
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.output, "quorvex-format: " + fifo + " is not a regular file.\n");
    struct stat info {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));

    // A private destination stays private; a leftover temporary file of an earlier run is no obstacle.
    std::string out = folder.write("out.json", "old");
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    folder.write("out.json.quorvex-tmp", "left by an older run");
    folder.write("out.json.quorvex-tmp.AbCdEfGhIj", "left by a killed run");
    // The second run meets the file the first one put in place, so the mode has to survive
    // repeated replacement.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(runDriver("compact json '" + json + "' '" + out + "'").status, 0);
    EXPECT_EQ(testing::TempDir::read(out), "[1]");
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Through a link to a file that does not exist yet, the file is created and the link kept.
    ASSERT_EQ(::symlink("made.json", folder.file("link.json").c_str()), 0);
    EXPECT_EQ(runDriver("compact json '" + json + "' '" + folder.file("link.json") + "'").status, 0);
    EXPECT_EQ(testing::TempDir::read(folder.file("made.json")), "[1]");
    EXPECT_TRUE(::lstat(folder.file("link.json").c_str(), &info) == 0 && S_ISLNK(info.st_mode));
}

// A run stopped while it writes leaves nothing beside its output, even by SIGKILL: the output is
// staged in a file without a name.
TEST_F(FormatDriverTest, ARunStoppedMidWriteLeavesNoFileBeside) {
    const std::string out = folder.write("out.json", "old");
    const std::string driver = formatDriverPath();
    // A process can handle the first three signals and clean up, but SIGKILL gives it no chance to
    // run any code.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        // The run is stopped as soon as its staged file holds output; an input that is formatted
        // before that is seen is made larger and the run repeated.
        bool caught = false;
        // Quadrupling from 2^20 gives at most three tries, 2^20, 2^22 and 2^24 elements, or about
        // 2, 8 and 32 MiB of input.
        for (size_t elements = size_t(1) << 20; !caught && elements <= (size_t(1) << 25); elements *= 4) {
            std::string json = "[";
            for (size_t i = 0; i < elements; ++i) json += "1,";
            json += "1]\n";
            const std::string input = folder.write("in.json", json);
            // Without a shell in between, the child's id is the program's own, which both the
            // /proc lookup and the signals rely on.
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(driver.c_str(), "quorvex-format", "pretty", "json", input.c_str(), out.c_str(), nullptr);
                ::_exit(127);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            bool exited = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!caught && !exited && std::chrono::steady_clock::now() < deadline) {
                // The second look guards against a run that finished just after the first. A
                // stopped process acts on SIGINT, SIGTERM or SIGHUP only once SIGCONT resumes it,
                // so that comes last.
                if (writing(child)) {
                    ::kill(child, SIGSTOP);
                    // Still writing once stopped: the staged file is there, the output not yet replaced.
                    caught = writing(child);
                    ::kill(child, caught ? signal : SIGKILL);
                    ::kill(child, SIGCONT);
                    break;
                }
                // WNOHANG polls without waiting. Once it has collected the child, a further
                // waitpid would fail, hence the exited flag checked after the loop.
                exited = ::waitpid(child, &status, WNOHANG) == child;
                if (!exited) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!exited) {
                ASSERT_EQ(::waitpid(child, &status, 0), child);
            }
            EXPECT_TRUE(leftovers().empty());
            if (caught) {
                // The status must show death by the very signal sent; an ordinary exit, even with
                // an error code, does not pass.
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
                EXPECT_EQ(testing::TempDir::read(out), "old");
            } else {
                // A run that got to its end may have replaced the destination, so the old content
                // is put back for the next try.
                folder.write("out.json", "old");
            }
        }
        EXPECT_TRUE(caught) << "the run always ended before its temporary file was seen";
    }
}

TEST_F(FormatDriverTest, AMessageHoldingANullCharacterIsPrintedWhole) {
    // The explicit length of 6 keeps the null byte and the two characters after it; without it the
    // string would end at the backslash. The search text below needs its length of 2 for the same
    // reason.
    std::string bad = folder.write("nul.json", std::string("[\"\\\0\"]", 6));
    Outcome failed = runDriver("validate json '" + bad + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find(std::string("\\\0", 2)), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("is not a valid escape at line 1"), std::string::npos) << failed.output;
}

} // namespace
} // namespace quorvex
