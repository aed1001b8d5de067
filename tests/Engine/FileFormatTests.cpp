#include <gtest/gtest.h>

#include <string>

#include "Engine/FileFormat.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

namespace {

const std::string dash = "\u2014";

// Small limits so boundary cases need only small inputs: head 16, whole file up to 64 bytes,
// else 16 windows of 8 bytes.
const FileFormat::Limits small{16, 64, 8, 16};

std::string encodingOf(std::string_view bytes, const FileFormat::Limits& limits = small) {
    return FileFormat::detect(byteView(bytes), limits).encoding;
}

} // namespace

TEST(FileFormat, MarksNulsAndValidity) {
    struct Case { std::string bytes; std::string label; std::optional<TextEncoding> encoding; };
    const Case cases[] = {
        {"", "UTF-8", TextEncoding::utf8},
        {std::string(1, '\0'), "Binary", std::nullopt},
        {std::string("\xFF\xFE" "A\0", 4), "UTF-16 LE", std::nullopt},  // the mark wins over the NULs
        {std::string("\xFE\xFF\0A", 4), "UTF-16 BE", std::nullopt},
        {"\xEF\xBB\xBF\xFF\xFE\xE9", "UTF-8", TextEncoding::utf8},      // the mark decides without validation
        {"\xEF\xBB", "Windows-1252", TextEncoding::windows1252},        // too short for the mark, and cut
        {"\xFF", "Windows-1252", TextEncoding::windows1252},
        {"caf\xC3\xA9\n", "UTF-8", TextEncoding::utf8},
        {"caf\xE9\n", "Windows-1252", TextEncoding::windows1252},
        {"ends cut \xE2\x82", "Windows-1252", TextEncoding::windows1252},
    };
    for (const Case& c : cases) {
        FileFormat format = FileFormat::detect(byteView(c.bytes));
        EXPECT_EQ(format.encoding, c.label) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(format.textEncoding, c.encoding) << ::testing::PrintToString(c.bytes);
    }
}

TEST(FileFormat, OnlyNulsInTheHeadMarkBinary) {
    std::string text(40, 'a');
    text[15] = '\0'; // last byte of a 16-byte head
    EXPECT_EQ(encodingOf(text), "Binary");
    text[15] = 'a';
    text[16] = '\0'; // first byte after it: NUL is valid UTF-8
    EXPECT_EQ(encodingOf(text), "UTF-8");
}

TEST(FileFormat, LineEndings) {
    struct Case { std::string bytes; std::string label; };
    const Case cases[] = {
        {"", dash}, {"a\r\nb", "CRLF"}, {"a\rb\nc", "LF"}, {"a\rb", "CR"}, {"\r", "CR"}, {"abc", dash},
        {"\n", "LF"}, {"a\n\r\n", "LF"}, {"\r\n", "CRLF"},
        {std::string(16, 'x') + "\n", dash},      // the first LF lies beyond the head
        {"\r" + std::string(15, 'x') + "\n", "CR"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileFormat::detect(byteView(c.bytes), small).lineEnding, c.label) << ::testing::PrintToString(c.bytes);
}

TEST(FileFormat, SampleWindows) {
    EXPECT_EQ(FileFormat::sampleWindows(0), (std::vector<ByteRange>{{0, 0}}));
    EXPECT_EQ(FileFormat::sampleWindows(4'194'304), (std::vector<ByteRange>{{0, 4'194'304}}));
    auto windows = FileFormat::sampleWindows(4'194'305);
    ASSERT_EQ(windows.size(), 16u);
    EXPECT_EQ(windows.front(), (ByteRange{0, 65'536}));
    EXPECT_EQ(windows[1], (ByteRange{275'251, 340'787})); // floor(4,128,769 / 15)
    EXPECT_EQ(windows.back(), (ByteRange{4'128'769, 4'194'305}));
    for (std::size_t k = 1; k < windows.size(); ++k) {
        EXPECT_EQ(windows[k].count(), 65'536);
        EXPECT_LE(windows[k - 1].upperBound, windows[k].lowerBound);
    }
    EXPECT_EQ(FileFormat::sampleWindows(int64_t(1) << 40).back().upperBound, int64_t(1) << 40);
}

TEST(FileFormat, CharactersCutByWindowEdgesAreNotJudged) {
    // Valid text of three- and four-byte characters at every alignment: each sampled window
    // edge inside the file cuts a character somewhere, and none of that makes it invalid.
    for (std::string character : {"\xE2\x82\xAC", "\xF0\x9F\x91\x8D", "\xC3\xA9"}) {
        for (int64_t size = 65; size < 65 + 40; ++size) {
            std::string text(std::size_t(size) % character.size(), 'a');
            while (int64_t(text.size()) < size) text += character;
            EXPECT_EQ(encodingOf(text), "UTF-8") << size << " " << character.size();
            // The same text cut at its end fails: the last window reaches the end untrimmed.
            EXPECT_EQ(encodingOf(text.substr(0, text.size() - 1)), "Windows-1252") << size;
        }
    }
}

TEST(FileFormat, InvalidBytesCountOnlyInsideSampledWindows) {
    std::string text(200, 'a');
    auto with = [&](std::size_t position, std::string_view bytes) {
        std::string copy = text;
        copy.replace(position, bytes.size(), bytes);
        return encodingOf(copy);
    };
    auto windows = FileFormat::sampleWindows(200, small);
    EXPECT_EQ(with(windows[3].lowerBound + 2, "\xE9"), "Windows-1252");
    EXPECT_EQ(with(windows[3].upperBound + 1, "\xE9"), "UTF-8");        // between windows 3 and 4
    EXPECT_EQ(with(0, "\x80"), "Windows-1252");                          // the file's start is never trimmed
    EXPECT_EQ(with(windows[3].lowerBound, "\x80"), "UTF-8");             // a stray byte at a window start is
    EXPECT_EQ(with(windows[3].lowerBound, "\x80\x80\x80\x80"), "Windows-1252"); // but at most three of them
    EXPECT_EQ(encodingOf(text, small), "UTF-8");
}

TEST(FileFormat, RealSizeBoundaries) {
    TempDir dir;
    auto detectFile = [&](const std::string& contents) {
        auto file = MappedFile::open(dir.write("f", contents));
        EXPECT_TRUE(file);
        return file ? FileFormat::detect(*file) : FileFormat{};
    };
    std::string text(4'194'304, 'a');
    text[2'097'152] = '\xE9';
    EXPECT_EQ(detectFile(text).encoding, "Windows-1252"); // validated whole
    text.push_back('a');
    EXPECT_EQ(detectFile(text).encoding, "UTF-8");        // the byte lies between windows 7 and 8

    std::string head(70'000, 'a');
    head[65'535] = '\0';
    EXPECT_EQ(detectFile(head).encoding, "Binary");
    head[65'535] = 'a';
    head[65'536] = '\0';
    EXPECT_EQ(detectFile(head), (FileFormat{"UTF-8", dash, TextEncoding::utf8}));

    EXPECT_EQ(detectFile(""), (FileFormat{"UTF-8", dash, TextEncoding::utf8}));
    EXPECT_EQ(detectFile("a\r\nb"), (FileFormat{"UTF-8", "CRLF", TextEncoding::utf8}));
    EXPECT_EQ(detectFile("a\rb\r"), (FileFormat{"UTF-8", "CR", TextEncoding::utf8}));
}
