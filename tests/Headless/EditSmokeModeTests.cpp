/*
 * Runs --edit-smoke, which applies a fixed script of edits to a file, walks the undo history and
 * saves the result under another path. The expected bytes come from a small model that performs
 * the same edits on a string, and the expected report takes its sizes and line counts from that
 * model. Two further tests separate a failed save, which still prints the report, from an
 * unopenable input, which prints none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// The scripted edits applied to a plain string: the bytes the saved output must hold.
std::string edited(std::string text) {
    // Inserting from the highest marker down keeps the lower offsets valid, since each insertion
    // moves only the bytes behind it. Below 17 bytes the step is 0, so all markers land at the
    // front, with marker 1 first because it goes in last.
    const std::size_t step = text.size() / 17;
    for (std::size_t k = 16; k >= 1; --k) text.insert(k * step, "<<EDIT " + std::to_string(k) + ">>\n");
    if (text.size() >= 10) text.erase(0, 10);
    return text + "<<END>>\n";
}

// Lines as the index counts them: LF-terminated ones plus an unterminated last one.
int64_t lineCount(const std::string& text) {
    // An unterminated tail adds one line: "a\nb" counts 2, "a\n" counts 1. The empty test comes
    // first because back() needs at least one character.
    return std::count(text.begin(), text.end(), '\n') + (text.empty() || text.back() == '\n' ? 0 : 1);
}

auto smokeReport(const std::string& path, const std::string& input) {
    const std::string output = edited(input);
    return ElementsAre("file:    " + path,
                       "size:    " + std::to_string(input.size()) + " bytes \u2192 " + std::to_string(output.size()) +
                           " bytes edited",
                       "lines:   " + std::to_string(lineCount(input)) + " \u2192 " + std::to_string(lineCount(output)) +
                           " edited",
                       MatchesRegex(timed("edits:   ") + " \\(including full undo/redo walk\\)"),
                       MatchesRegex(timed("saved:   ")));
}

// Cache and state go into the test's own folder, so a run neither reads nor leaves anything in the
// user's folders.
HeadlessOptions privateFolders(const TempDir& dir) {
    return {.workingDirectory = std::nullopt,
            .environment = {{"XDG_CACHE_HOME", dir.file("cache")}, {"XDG_STATE_HOME", dir.file("state")}}};
}

} // namespace

TEST(EditSmokeMode, SavesTheScriptedEditsAfterWalkingTheHistoryBothWays) {
    TempDir dir;
    // The 12-byte line is doubled until it reaches 5,000 bytes, which gives 6,144 bytes of
    // Windows-1252 text with CRLF ends.
    std::string latin1 = "caf\xE9 na\xEFve\r\n";
    while (latin1.size() < 5000) latin1 += latin1;
    std::string numbered;
    for (int i = 0; numbered.size() < 1700; ++i) numbered += std::to_string(i % 10);
    const std::pair<const char*, std::string> cases[] = {
        {"empty.txt", ""},
        {"short.txt", "tiny\n"},
        {"1700.txt", numbered.substr(0, 1700)},
        {"latin1.txt", latin1},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, input);
        const std::string out = dir.file(std::string("out-") + name);
        auto result = runQuorvex({"--edit-smoke", path, out}, privateFolders(dir));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(result.outLines(), smokeReport(path, input));
        EXPECT_EQ(TempDir::read(out), edited(input));
        // The input must keep its bytes, since the edits are saved only to the other path.
        EXPECT_EQ(TempDir::read(path), input);
        // The growth is the same for every input: nine markers of 11 bytes and seven of 12 make
        // 183, less the 10 erased bytes, plus 8 for the end marker.
        EXPECT_EQ(edited(input).size(), input.size() + 181);
    }
    // The 1,700-byte input carries the marker for k in front of its byte k × 100 (a 0), and its
    // first 10 bytes are gone.
    const std::string out = TempDir::read(dir.file("out-1700.txt"));
    EXPECT_EQ(out.substr(0, 3), "012");
    // Marker 1 goes in at byte 100 and the erased 10 bytes move it to 90; its 11 bytes and the
    // digit after it make 12.
    EXPECT_EQ(out.substr(90, 12), "<<EDIT 1>>\n0");
    EXPECT_NE(out.find("<<EDIT 16>>\n0"), std::string::npos);
}

// The output's parent folder does not exist, so the temporary file cannot be created. Status is 1,
// yet all five report lines appear, the saved one included.
TEST(EditSmokeMode, AFailedSaveStillReportsAndFails) {
    TempDir dir;
    const std::string path = dir.write("input.txt", "some text\n");
    auto result = runQuorvex({"--edit-smoke", path, dir.file("missing/out.txt")}, privateFolders(dir));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Quorvex: save failed: Could not create the temporary file beside " + dir.file("missing/out.txt") +
                              ": " + std::strerror(ENOENT) + ".\n");
    EXPECT_THAT(result.outLines(), smokeReport(path, "some text\n"));
}

TEST(EditSmokeMode, AnUnopenableInputFailsWithoutAReport) {
    TempDir dir;
    const std::string path = dir.file("missing.txt");
    auto result = runQuorvex({"--edit-smoke", path, dir.file("out.txt")}, privateFolders(dir));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Quorvex: cannot open " + path + "\n");
}
