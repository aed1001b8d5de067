/*
 * Runs --index on temporary files and checks the line count, the visual row count and the size it
 * reports, as well as the path it echoes and its failure on paths that are not readable files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// Everything but the timing is matched exactly; the timing varies from run to run, so only its
// form is checked.
auto indexReport(const std::string& path, const std::string& size, int64_t lines, int64_t rows) {
    return ElementsAre("file:    " + path, "size:    " + size, "lines:   " + std::to_string(lines),
                       "rows:    " + std::to_string(rows) + "  (visual rows at default wrap)",
                       MatchesRegex(timed("indexed: ")));
}

} // namespace

TEST(IndexMode, ReportsLinesAndVisualRows) {
    TempDir dir;
    // Lines and rows differ once a line wraps: 3,000 bytes without a line end are one line but
    // three rows. Only LF ends a line, so five CRs alone are a single unterminated line.
    struct Case {
        std::string name, text, size;
        int64_t lines, rows;
    } cases[] = {
        {"empty.txt", "", "0 bytes (0 bytes)", 0, 0},
        {"two.txt", "a\nb\n", "4 bytes (4 bytes)", 2, 2},
        {"unterminated.txt", std::string(3000, 'x'), "3 KB (3000 bytes)", 1, 3},
        {"crlf.txt", "a\r\nb\r\nc", "7 bytes (7 bytes)", 3, 3},
        {"cr-only.txt", std::string(5, '\r'), "5 bytes (5 bytes)", 1, 1},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.text);
        auto result = runQuorvex({"--index", path});
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_THAT(result.outLines(), indexReport(path, c.size, c.lines, c.rows)) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

TEST(IndexMode, PrintsThePathExactlyAsPassed) {
    TempDir dir;
    dir.write("a file.txt", "x\n");
    // The relative path resolves only because the run starts in the temporary folder, and the
    // report must not normalize its leading dot.
    auto result = runQuorvex({"--index", "./a file.txt"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.outLines(), indexReport("./a file.txt", "2 bytes (2 bytes)", 1, 1));
}

TEST(IndexMode, UnopenablePathsFailWithoutAReport) {
    TempDir dir;
    for (const std::string& path : {dir.file("missing.txt"), dir.path().string()}) {
        auto result = runQuorvex({"--index", path});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_EQ(result.err, "Quorvex: cannot open " + path + "\n");
    }
}
