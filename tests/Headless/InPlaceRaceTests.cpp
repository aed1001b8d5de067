// `--replace` writes a log with a second name in place while a script appends line after line to
// it: no appended line is ever missing, and a run that met one says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>

#include "Support/ShellCommand.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

// The file's size and where its appended lines begin and end, for a failure's message (the texts
// are megabytes).
std::string describe(const std::string& text) {
    const std::size_t first = text.find("appended 0\n");
    return " (" + std::to_string(text.size()) + " bytes, appended lines from " +
           (first == std::string::npos ? std::string("nowhere") : std::to_string(first)) + ", ending " +
           text.substr(text.size() - std::min<std::size_t>(text.size(), 40)) + ")";
}

TEST(InPlaceReplaceRace, NoLineAppendedDuringTheRunIsLost) {
    TempDir dir;
    std::string original;
    for (int line = 0; original.size() < (4 << 20); ++line) original += "alpha " + std::to_string(line) + "\n";
    std::string replaced = original;
    for (std::size_t at = 0; (at = replaced.find("alpha", at)) != std::string::npos; at += 5) replaced.replace(at, 5, "ALPHA");
    const std::string path = dir.file("app.log");
    int told = 0;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(path);
        fs::remove(dir.file("second name"));
        dir.write("app.log", original);
        fs::create_hard_link(path, dir.file("second name"));
        const CommandResult ran = runShell(
            "(F=" + shellQuoted(path) + "; (i=0; while [ $i -lt 2000 ]; do echo \"appended $i\" >> \"$F\"; i=$((i+1)); "
            "done) & XDG_CACHE_HOME=" + shellQuoted(dir.file("cache")) + " " +
            shellQuoted(QUORVEX_EXECUTABLE) + " --replace alpha ALPHA \"$F\" \"$F\" >/dev/null; status=$?; wait; "
            "exit $status)");
        std::string appended;
        for (int line = 0; line < 2000; ++line) appended += "appended " + std::to_string(line) + "\n";
        const std::string now = TempDir::read(path);
        if (ran.status == 0) {
            // Every line came before the run mapped the file, or after it was written.
            EXPECT_TRUE(now == replaced + appended) << ran.output << describe(now);
        } else {
            ++told;
            EXPECT_TRUE(ran.output.find("Another program added") != std::string::npos ||
                        ran.output.find("changed on disk while it was being written") != std::string::npos)
                << ran.output;
        }
        // Whatever happened, every appended line is there once, in order, after the text.
        const std::size_t tail = now.find("appended 0\n");
        ASSERT_NE(tail, std::string::npos) << ran.output;
        EXPECT_TRUE(now.substr(tail) == appended) << ran.output << describe(now);
        EXPECT_TRUE(now.substr(0, tail) == replaced || now.substr(0, tail) == original) << ran.output;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().find(".quorvex-new.") != std::string::npos) fs::remove(entry.path());
        if (::testing::Test::HasFailure()) return;
    }
    std::printf("%d of 10 runs told another program's change\n", told);
}

} // namespace
} // namespace quorvex::testing
