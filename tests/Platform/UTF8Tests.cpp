#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UTF8.hpp"

using namespace quorvex;

namespace {

struct Span {
    char32_t scalar;
    int64_t offset;
    int length;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(std::string_view bytes) {
    std::vector<Span> result;
    UTF8::forEachScalar(byteView(bytes), [&](char32_t s, int64_t o, int l) { result.push_back({s, o, l}); });
    return result;
}

constexpr char32_t R = UTF8::replacementCharacter;

} // namespace

TEST(UTF8, EachMaximalInvalidSubpartBecomesOneReplacement) {
    struct Case { std::string bytes; std::vector<Span> expected; };
    const Case cases[] = {
        // The standard's worked example: a, F1 80 80 (cut), E1 80 (cut), C2 (cut), b, 80, c, 80, BF, d.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {{'a', 0, 1}, {R, 1, 3}, {R, 4, 2}, {R, 6, 1}, {'b', 7, 1}, {R, 8, 1}, {'c', 9, 1}, {R, 10, 1}, {R, 11, 1}, {'d', 12, 1}}},
        {"\xC0\xAF", {{R, 0, 1}, {R, 1, 1}}},                       // overlong lead
        {"\xE0\x80\x80", {{R, 0, 1}, {R, 1, 1}, {R, 2, 1}}},        // overlong three-byte form
        {"\xED\xA0\x80", {{R, 0, 1}, {R, 1, 1}, {R, 2, 1}}},        // surrogate
        {"\xF4\x90\x80\x80", {{R, 0, 1}, {R, 1, 1}, {R, 2, 1}, {R, 3, 1}}}, // above U+10FFFF
        {"\xF5", {{R, 0, 1}}},
        {"\xFF\xCC\x81", {{R, 0, 1}, {0x301, 1, 2}}},
        {"x\xE2\x82", {{'x', 0, 1}, {R, 1, 2}}},                    // cut at the end
        {"\x82\xACx", {{R, 0, 1}, {R, 1, 1}, {'x', 2, 1}}},         // cut at the start
        {"\xE2\x82\xAC\xF0\x9F\x91\x8D", {{0x20AC, 0, 3}, {0x1F44D, 3, 4}}},
        {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 0, 4}}},
        {"\xEF\xBF\xBD", {{0xFFFD, 0, 3}}},                         // a real U+FFFD is valid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        auto got = spans(c.bytes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.expected[i]) << "scalar " << i;
        bool valid = true;
        for (const Span& s : c.expected) valid = valid && !(s.scalar == R && s.length != 3);
        EXPECT_EQ(UTF8::isValid(byteView(c.bytes)), valid);
    }
}

TEST(UTF8, ValidityCheckAcrossTheAsciiFastPath) {
    std::string text(100, 'a');
    EXPECT_TRUE(UTF8::isValid(byteView(text)));
    EXPECT_TRUE(UTF8::isValid({}));
    for (std::size_t position : {0u, 7u, 8u, 63u, 99u}) {
        std::string bad = text;
        bad[position] = '\xE9';
        EXPECT_FALSE(UTF8::isValid(byteView(bad))) << position;
        bad.replace(position, 1, "\xC3\xA9");
        EXPECT_TRUE(UTF8::isValid(byteView(bad))) << position;
    }
}

namespace {

// Validity as the repairing decoder sees it: no step needs a repair.
bool validByDecoding(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (const uint8_t* q = p; q < p + bytes.size();) {
        const auto step = UTF8::decodeStep(q, p + bytes.size());
        if (!step.valid) return false;
        q += step.length;
    }
    return true;
}

} // namespace

// Long text goes through the vector checker (where the processor has one): every sequence, valid
// or not, cut or whole, at every place relative to its 16-, 32- and 64-byte blocks and at the very
// end.
TEST(UTF8, ValidityOfLongTextAgreesWithTheDecoderEverywhere) {
    const std::vector<std::string> sequences = {
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF3\xBF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF",
        "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
        "\x80", "\xBF", "\xFE", "\xFF", "\xE2\x82", "\xF0\x9F\x91", "\xC3", "\xC3\xA9\xA9", "\xE2\x82\xAC\x80"};
    for (const std::string& sequence : sequences) {
        for (std::size_t at = 0; at + sequence.size() <= 100; ++at) {
            for (const std::string& filler : {std::string("a"), std::string("\xC3\xA9")}) {
                std::string text;
                while (text.size() < at) text += filler;
                text.resize(at, 'a'); // a cut filler sequence would be a second fault
                text += sequence;
                while (text.size() < 160) text += 'b';
                SCOPED_TRACE(::testing::PrintToString(text));
                EXPECT_EQ(UTF8::isValid(byteView(text)), validByDecoding(text));
                // Watched bytes are seen wherever they stand.
                const uint8_t watched[3] = {0xE2, 0xF0, 0xC3};
                bool seen = false;
                EXPECT_EQ(UTF8::isValid(byteView(text), watched, seen), validByDecoding(text));
                if (text.find_first_of("\xE2\xF0\xC3") != std::string::npos) {
                    EXPECT_TRUE(seen);
                }
                // The sequence at the very end of the text.
                const std::string ending = text.substr(0, at + sequence.size());
                if (ending.size() >= 64) {
                    EXPECT_EQ(UTF8::isValid(byteView(ending)), validByDecoding(ending));
                }
            }
        }
    }
    // Every two-byte start followed by a continuation byte or not, across a block border.
    for (int first = 0x80; first <= 0xFF; ++first) {
        for (int second = 0; second <= 0xFF; ++second) {
            for (char third : {'\x80', '\xBF', 'a'}) {
                std::string text(30, 'a');
                text += char(first);
                text += char(second);
                text += third;
                text += std::string(40, 'a');
                ASSERT_EQ(UTF8::isValid(byteView(text)), validByDecoding(text)) << first << " " << second << " " << int(third);
            }
        }
    }
}

TEST(UTF8, ConversionsRepairAndRoundTrip) {
    EXPECT_EQ(UTF8::toUTF16(byteView("a\xFF\xF0\x9F\x91\x8D")), std::u16string(u"a\uFFFD\U0001F44D"));
    EXPECT_EQ(UTF8::repaired(byteView("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(UTF8::fromUTF16(u"\u00E9\U0001F44D"), "\xC3\xA9\xF0\x9F\x91\x8D");
    std::u16string lone = u"a";
    lone.push_back(char16_t(0xD800));
    EXPECT_EQ(UTF8::fromUTF16(lone), "a\xEF\xBF\xBD");
    EXPECT_EQ(UTF8::encodedLength(0x7F), 1);
    EXPECT_EQ(UTF8::encodedLength(0x7FF), 2);
    EXPECT_EQ(UTF8::encodedLength(0xFFFF), 3);
    EXPECT_EQ(UTF8::encodedLength(0x10000), 4);
}

TEST(UTF8, SpansMapUtf16OffsetsToSourceBytesWithoutReencoding) {
    // a, FF (repaired, one byte), U+1F44D (4 bytes, two units), E2 82 (cut, two bytes), b
    DecodedText decoded = UTF8::decodeWithSpans(byteView("a\xFF\xF0\x9F\x91\x8D\xE2\x82" "b"));
    EXPECT_EQ(decoded.text, std::u16string(u"a\uFFFD\U0001F44D\uFFFDb"));
    EXPECT_EQ(decoded.unitByteOffsets, (std::vector<int64_t>{0, 1, 2, 2, 6, 8, 9}));
    EXPECT_EQ(decoded.byteCount(), 9);
    EXPECT_EQ(decoded.byteRange(1, 2), (ByteRange{1, 2}));   // the repaired FF is one byte, not three
    EXPECT_EQ(decoded.byteRange(2, 4), (ByteRange{2, 6}));
    EXPECT_EQ(decoded.byteRange(4, 5), (ByteRange{6, 8}));
    EXPECT_EQ(decoded.byteOffset(99), 9);
    struct Case { int64_t byte; int64_t utf16; };
    for (Case c : {Case{0, 0}, {1, 1}, {2, 2}, {4, 2}, {5, 2}, {6, 4}, {7, 4}, {8, 5}, {9, 6}}) {
        EXPECT_EQ(decoded.utf16Offset(c.byte), c.utf16) << c.byte;
    }
    EXPECT_EQ(UTF8::decodeWithSpans({}).unitByteOffsets, std::vector<int64_t>{0});
}

// The scalar count reads eight bytes at a time: every start and length of a text that mixes one-
// to four-byte characters and stray bytes counts as the byte-by-byte rule does.
TEST(UTF8, ScalarCountAgreesWithTheBytesThatBeginACharacterAtEveryCut) {
    const std::string text = "a\xC3\xA9z\xE6\x97\xA5\xF0\x9F\x98\x80" "b\x80\xBF\xFF" "cd\xE2\x82\xAC\xC3\xA9" "efghijk";
    for (std::size_t from = 0; from <= text.size(); ++from)
        for (std::size_t to = from; to <= text.size(); ++to) {
            int64_t expected = 0;
            for (std::size_t i = from; i < to; ++i) expected += (uint8_t(text[i]) & 0xC0) != 0x80;
            const ByteView bytes = byteView(std::string_view(text).substr(from, to - from));
            ASSERT_EQ(UTF8::scalarCount(bytes), expected) << from << ".." << to;
        }
}
