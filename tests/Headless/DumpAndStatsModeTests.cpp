/*
 * Checks the plain-text reports of --dump and --stats by running the program on temporary files.
 * Each table row supplies the file's bytes and the output expected from them, and the same file
 * name is rewritten for every row. A last test gives both modes paths that cannot be opened as
 * files and expects status 1 with nothing on standard output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(DumpMode, PrintsTheFirstVisualRowsDecoded) {
    TempDir dir;
    // The text is 2,500 bytes and rows end every 1,024 bytes, whatever character lies there. Row
    // one takes 1,023 a's and the first byte of é, row two the second byte and 1,023 b's, row
    // three the remaining 452. Each half of é is decoded alone, so each becomes U+FFFD.
    const std::string longLine = std::string(1023, 'a') + "\xC3\xA9" + std::string(1475, 'b'); // é cut by the row end
    struct Case {
        std::string text;
        std::vector<std::string> arguments; // after the path
        std::vector<std::string> rows;
    } cases[] = {
        {"one\ntwo\nthree\n", {}, {"one", "two", "three"}},
        {"one\ntwo\nthree\n", {"2"}, {"one", "two"}},
        {"one\ntwo\nthree\n", {"+2"}, {"one", "two"}},
        {"a\r\nb\r\r\nc", {}, {"a", "b\r", "c"}},              // one CR dropped
        {longLine, {}, {std::string(1023, 'a') + "\xEF\xBF\xBD", "\xEF\xBF\xBD" + std::string(1023, 'b'), std::string(452, 'b')}},
        {"caf\xE9\n", {}, {"caf\xC3\xA9"}},                     // Windows-1252
        {"", {}, {}},
        {"one\n", {"0"}, {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("text", c.text);
        std::vector<std::string> arguments{"--dump", path};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, 0) << c.text;
        EXPECT_THAT(result.outLines(), ElementsAreArray(c.rows)) << c.text.substr(0, 20);
        EXPECT_EQ(result.err, "");
    }
    std::string many;
    // Thirty lines without a limit argument must stop at the default of 20 rows.
    for (int i = 1; i <= 30; ++i) many += std::to_string(i) + "\n";
    EXPECT_EQ(runQuorvex({"--dump", dir.write("many", many)}).outLines().size(), 20u);
}

TEST(StatsMode, ReportsSizeEncodingLinesWordsAndCharacters) {
    TempDir dir;
    // Characters are the bytes that do not continue a UTF-8 sequence, whatever encoding is
    // reported, so the Windows-1252 é counts as one. The UTF-16 text needs its explicit length of
    // 8, as its zero bytes would otherwise end the string early.
    struct Case {
        std::string text, size, encoding, lines, words, chars;
    } cases[] = {
        {"one two\n", "8", "UTF-8", "1", "2", "8"},
        {"\xC3\xA9\n", "3", "UTF-8", "1", "1", "2"},          // the continuation byte is not counted
        {"caf\xE9 x\n", "7", "Windows-1252", "1", "2", "7"},
        {std::string("\xFF\xFE" "a\0 \0b\0", 8), "8", "UTF-16 LE", "1", "2", "8"}, // counted as UTF-8 bytes
        {"", "0", "UTF-8", "0", "0", "0"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("text", c.text);
        auto result = runQuorvex({"--stats", path});
        EXPECT_EQ(result.status, 0);
        EXPECT_THAT(result.outLines(),
                    ElementsAre("file:    " + path, "size:    " + c.size + " bytes", "encoding: " + c.encoding,
                                "lines:   " + c.lines, "words:   " + c.words, "chars:   " + c.chars));
    }
}

TEST(DumpAndStatsModes, AFileThatCannotBeOpenedFails) {
    TempDir dir;
    const std::string missing = dir.file("missing");
    for (const auto& [option, error] : {std::pair{"--dump", "Quorvex: cannot open "}, {"--stats", "Quorvex: cannot stat "}}) {
        // A directory must fail just as a missing path does, with the same sentence.
        for (const std::string& path : {missing, dir.path().string()}) {
            auto result = runQuorvex({option, path});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, error + path + "\n");
        }
    }
}
