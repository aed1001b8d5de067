/*
 * Checks the helpers shared by headless modes directly, without starting the program: the choice
 * of working encoding and the formatting of timings and sizes.
 */
#include <gtest/gtest.h>

#include "Application/Headless/HeadlessFrame.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

TEST(HeadlessFrame, WorksInTheDetectedEncodingOrUTF8) {
    TempDir dir;
    const std::pair<std::string, TextEncoding> cases[] = {
        {"plain text\n", TextEncoding::utf8},
        {"caf\xE9\n", TextEncoding::windows1252},
        {std::string("\xFF\xFE" "a\0", 4), TextEncoding::utf8}, // UTF-16: not editable, read as UTF-8
        {std::string("bin\0ary", 7), TextEncoding::utf8},
        {"", TextEncoding::utf8},
    };
    for (const auto& [text, expected] : cases) {
        auto file = HeadlessFrame::open(dir.write("f", text));
        // Stops the test here, because the next line dereferences the opened file.
        ASSERT_TRUE(file);
        EXPECT_EQ(HeadlessFrame::workingEncoding(*file), expected) << text;
    }
}

// Sizes use decimal units, so 1,500,000 bytes read as 1.5 MB, and timings are rounded, 1.23456 to
// 1.235.
TEST(HeadlessFrame, FormatsTimingsAndSizes) {
    EXPECT_EQ(HeadlessFrame::timing("indexed: %.3f s", 1.23456), "indexed: 1.235 s");
    EXPECT_EQ(HeadlessFrame::timing("t: %.3f s", 0.0), "t: 0.000 s");
    EXPECT_EQ(HeadlessFrame::size(1500000), "1.5 MB (1500000 bytes)");
}
