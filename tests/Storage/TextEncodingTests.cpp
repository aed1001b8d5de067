/*
 * Pins down how UTF-8, Windows-1252 and ISO-8859-1 text is decoded, encoded and measured for
 * deletion, mostly by running tables of literal cases through one loop. Malformed UTF-8 decodes to
 * U+FFFD, whereas encoding into a single-byte encoding yields no result once a character has no
 * byte there. The deletion tests count in bytes of the source, so malformed input is measured as
 * stored and not as repaired.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/UTF8.hpp"
#include "Storage/TextEncoding.hpp"

using namespace quorvex;

namespace {

const TextEncoding utf8 = TextEncoding::utf8;
const TextEncoding windows1252 = TextEncoding::windows1252;
const TextEncoding latin1 = TextEncoding::latin1;

Bytes bytesOf(std::string_view text) { return toBytes(text); }
std::string utf8Of(std::u16string_view text) { return UTF8::fromUTF16(text); }

} // namespace

TEST(TextEncoding, DisplayNames) {
    EXPECT_EQ(utf8.displayName(), "UTF-8");
    EXPECT_EQ(windows1252.displayName(), "Windows-1252");
    EXPECT_EQ(latin1.displayName(), "ISO-8859-1");
}

TEST(TextEncoding, DecodeTable) {
    struct Case { TextEncoding encoding; std::string bytes; std::u16string text; };
    const Case cases[] = {
        {windows1252, "\x80", u"\u20AC"},
        {windows1252, "\x99\x9F", u"\u2122\u0178"},
        {windows1252, "\x80\x81", u"\u0080\u0081"},        // an unassigned byte: the whole run as Latin-1
        {windows1252, "a\x9D\x80\xE9", u"a\u009D\u0080\u00E9"},
        {windows1252, "\xE9\xFF", u"\u00E9\u00FF"},
        {latin1, "\x80\x99", u"\u0080\u0099"},
        {utf8, "caf\xC3\xA9", u"caf\u00E9"},
        {utf8, "ab\xE2\x82", u"ab\uFFFD"},                 // cut at the end: one replacement
        {utf8, "\xFF\xCC\x81", u"\uFFFD\u0301"},
        {utf8, "", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoding.decode(byteView(c.bytes)), c.text) << c.encoding.displayName() << " " << ::testing::PrintToString(c.bytes);
        // Spans must account for the whole input even where repair changes the length: "ab" and a
        // cut-off E2 82 decode to three characters but still cover four bytes.
        DecodedText spans = c.encoding.decodeWithSpans(byteView(c.bytes));
        EXPECT_EQ(spans.text, c.text);
        EXPECT_EQ(spans.byteCount(), int64_t(c.bytes.size()));
    }
}

// The tables work byte by byte, so each entry is compared with decoding that byte alone.
// Neighbours play no part: 0x80 is the euro sign in the Windows-1252 table, although a run that
// also holds 0x81 decodes it as U+0080.
TEST(TextEncoding, TranscodingTablesAgreeWithDecodingEveryByte) {
    for (TextEncoding encoding : {windows1252, latin1}) {
        const auto& table = TextEncoding::utf8Table(encoding);
        for (int byte = 0; byte < 256; ++byte) {
            uint8_t single = uint8_t(byte);
            std::string expected = utf8Of(encoding.decode(ByteView(&single, 1)));
            EXPECT_EQ(stringView(table[byte].view()), expected) << encoding.displayName() << " byte " << byte;
            // No byte may vanish in transcoding; even NUL takes one byte of output.
            EXPECT_GE(table[byte].count, 1);
        }
    }
    EXPECT_EQ(stringView(TextEncoding::windows1252ToUTF8()[0x80].view()), "\xE2\x82\xAC");
    EXPECT_EQ(stringView(TextEncoding::windows1252ToUTF8()[0x81].view()), "\xC2\x81");
    EXPECT_EQ(stringView(TextEncoding::windows1252ToUTF8()[0xE9].view()), "\xC3\xA9");
    EXPECT_EQ(stringView(TextEncoding::latin1ToUTF8()[0x80].view()), "\xC2\x80");
    // A lone 0x80 is a continuation byte, invalid by itself in UTF-8, so its entry is the three
    // bytes of U+FFFD.
    EXPECT_EQ(stringView(TextEncoding::utf8Table(utf8)[0x80].view()), "\xEF\xBF\xBD");
    EXPECT_EQ(stringView(TextEncoding::utf8Table(utf8)[0x41].view()), "A");
}

// A missing result means the text as a whole was refused, with no substitute character written.
// Empty text is different: it encodes to a present but empty result.
TEST(TextEncoding, StrictEncoding) {
    struct Case { TextEncoding encoding; std::u16string text; std::optional<std::string> bytes; };
    const Case cases[] = {
        {windows1252, u"\u20AC", "\x80"},
        {latin1, u"\u20AC", std::nullopt},
        {windows1252, u"caf\u00E9 \u2122", "caf\xE9 \x99"},
        {latin1, u"caf\u00E9", "caf\xE9"},
        {windows1252, u"\u0081\u009D", "\x81\x9D"},   // the unassigned bytes' own characters come back
        {windows1252, u"\u0080", std::nullopt},       // 0x80 is the euro sign here
        {latin1, u"\u0080", "\x80"},
        {windows1252, u"e\u0301", std::nullopt},
        {utf8, u"\u20AC\U0001F44D", "\xE2\x82\xAC\xF0\x9F\x91\x8D"},
        {utf8, u"", ""},
    };
    for (const Case& c : cases) {
        auto encoded = c.encoding.encode(c.text);
        // Must stop the test on a mismatch, since the comparison below dereferences c.bytes
        // whenever encoding succeeded.
        ASSERT_EQ(encoded.has_value(), c.bytes.has_value()) << c.encoding.displayName() << " " << utf8Of(c.text);
        if (encoded) {
            EXPECT_EQ(*encoded, bytesOf(*c.bytes));
        }
    }
    EXPECT_EQ(windows1252.encode(std::string_view("\xE2\x82\xAC")), bytesOf("\x80")); // UTF-8 input
    // UTF-8 output repairs malformed input where the single-byte encodings would refuse: FF
    // becomes EF BF BD.
    EXPECT_EQ(utf8.encode(std::string_view("a\xFF")), bytesOf("a\xEF\xBF\xBD"));
}

// Bytes go through singly because the round trip does not hold for every run: 80 81 in
// Windows-1252 decodes to U+0080 U+0081, and U+0080 has no byte to go back to.
TEST(TextEncoding, EverySingleByteDecodesAndEncodesBack) {
    for (TextEncoding encoding : {windows1252, latin1}) {
        for (int byte = 0; byte < 256; ++byte) {
            uint8_t single = uint8_t(byte);
            auto encoded = encoding.encode(encoding.decode(ByteView(&single, 1)));
            ASSERT_TRUE(encoded) << encoding.displayName() << " byte " << byte;
            EXPECT_EQ(*encoded, Bytes{single});
        }
    }
}

TEST(TextEncoding, FirstUnrepresentableCharacter) {
    EXPECT_EQ(latin1.firstUnrepresentableCharacter(u"abc\u20ACd\u2122"), std::u16string(u"\u20AC"));
    EXPECT_EQ(windows1252.firstUnrepresentableCharacter(u"ab\u20AC\u0101"), std::u16string(u"\u0101"));
    EXPECT_EQ(windows1252.firstUnrepresentableCharacter(u"xe\u0301y"), std::u16string(u"e\u0301")); // a whole cluster
    EXPECT_EQ(latin1.firstUnrepresentableCharacter(u"plain"), std::nullopt);
    EXPECT_EQ(utf8.firstUnrepresentableCharacter(u"\u20AC\U0001F44D"), std::nullopt);
}

// A length is given where the cluster before the caret spans several scalars, and no value where
// it is one scalar or there is no text. Thumbs up and its skin tone take 4 + 4 = 8 bytes; FF with
// an accent takes 1 + 2 = 3, although the repaired text would take 3 + 2 = 5.
TEST(TextEncoding, BackwardDeletionMeasuresSourceBytes) {
    struct Case { TextEncoding encoding; std::string before; std::optional<int64_t> length; };
    const Case cases[] = {
        {utf8, "x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 8},   // thumbs up with a skin tone
        {utf8, "xe\xCC\x81", 3},
        {utf8, "x\xFF\xCC\x81", 3},                        // repaired FF counts one byte, not three; x stays
        {utf8, "\xC3\xA9\xFF\xCC\x81", 3},                 // nothing of the character before
        {utf8, "x\xC3\xA9", std::nullopt},                 // one scalar: delete one character
        {utf8, "ab", std::nullopt},
        {utf8, "", std::nullopt},
        {latin1, "a\r\n", 2},
        {windows1252, "ab", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoding.backwardDeletionLength(byteView(c.before)), c.length) << ::testing::PrintToString(c.before);
    EXPECT_EQ(TextEncoding::lastDeletionCluster(u"a\U0001F44D\U0001F3FD"), std::u32string(U"\U0001F44D\U0001F3FD"));
    EXPECT_EQ(TextEncoding::lastDeletionCluster(u""), std::nullopt);
}

// Forward deletion takes less than a full conjunct. The consonant and the virama are three bytes
// each, giving 6, a joiner after them makes 9, and the second consonant stays in the text.
TEST(TextEncoding, ForwardDeletionStopsAfterTheFirstVirama) {
    struct Case { TextEncoding encoding; std::u16string after; std::optional<int64_t> length; };
    const Case cases[] = {
        {utf8, u"e\u0301x", 3},
        {utf8, u"ab", std::nullopt},
        {utf8, u"\u0915\u094D\u0937", 6},           // a conjunct: the first consonant and its virama
        {utf8, u"\u0915\u094D\u200D\u0937", 9},     // with the joiner that follows the virama
        {utf8, u"\U0001F44D\U0001F3FDz", 8},
        {utf8, u"", std::nullopt},
        {latin1, u"\r\nx", 2},
    };
    for (const Case& c : cases) {
        // Dereferenced unchecked, so a case added to this table must be representable in its
        // encoding.
        Bytes bytes = *c.encoding.encode(c.after);
        EXPECT_EQ(c.encoding.forwardDeletionLength(bytes), c.length) << utf8Of(c.after);
    }
    EXPECT_EQ(utf8.forwardDeletionLength(byteView("\xFF\xCC\x81z")), 3); // repaired bytes measured as they stand
    // Both joiners directly after the first virama are kept; the later consonant and its virama
    // are cut off. Text without a virama comes back whole, as the next check shows.
    EXPECT_EQ(TextEncoding::endingAtFirstVirama(U"\u0915\u094D\u200C\u200D\u0937\u094D"), std::u32string(U"\u0915\u094D\u200C\u200D"));
    EXPECT_EQ(TextEncoding::endingAtFirstVirama(U"ab"), std::u32string(U"ab"));
}

// The result pairs the number of source bytes to remove before the caret with the bytes to put in
// their place, which drops just the last mark of the decomposed character. For e, acute, dot
// below, canonical order is e, dot below, acute: the acute goes, so five bytes are replaced by e
// and the dot. A plain e has no mark to drop and gives no value.
TEST(TextEncoding, DecomposingDeletion) {
    using D = TextEncoding::DecomposingDeletion;
    struct Case { TextEncoding encoding; std::string before; std::optional<D> result; };
    const Case cases[] = {
        {utf8, "x\xC3\xA9", D{2, bytesOf("e")}},
        {latin1, "x\xE9", D{1, bytesOf("e")}},
        {windows1252, "\xE9", D{1, bytesOf("e")}},
        {utf8, "e\xCC\x81\xCC\xA3", D{5, bytesOf("e\xCC\xA3")}},   // canonical order puts the dot below first
        {utf8, "\xFF\xCC\x81", D{3, bytesOf("\xFF")}},              // the invalid byte is kept as it was
        {utf8, "e", std::nullopt},
        {utf8, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoding.decomposingDeletion(byteView(c.before)), c.result) << ::testing::PrintToString(c.before);
}
