#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"

using namespace quorvex;

TEST(Unicode, GraphemeBoundaries) {
    EXPECT_EQ(Unicode::graphemeBoundaries(u""), std::vector<int64_t>{0});
    EXPECT_EQ(Unicode::graphemeBoundaries(u"ae\u0301\r\n\U0001F44D\U0001F3FDb"), (std::vector<int64_t>{0, 1, 3, 5, 9, 10}));
    // UTF-8 boundaries are source byte offsets, a repaired byte counting as itself.
    EXPECT_EQ(Unicode::graphemeBoundaries(byteView("a\xFF\xCC\x81" "b\xC3\xA9")), (std::vector<int64_t>{0, 1, 4, 5, 7}));
    EXPECT_EQ(Unicode::graphemeCount(u"e\u0301e"), 2);
    EXPECT_EQ(Unicode::graphemeCount(byteView("ab\r\nc")), 4);
    EXPECT_EQ(Unicode::graphemeCount(byteView("\xC3\xA9" "e\xCC\x81")), 2);
    EXPECT_EQ(Unicode::graphemeCluster(u"ae\u0301b", 2), (std::pair<int64_t, int64_t>{1, 3}));
    EXPECT_EQ(Unicode::lastGraphemeCluster(u"ab\U0001F44D"), (std::pair<int64_t, int64_t>{2, 4}));
}

// Which characters are drawn as pictures, and how far each picture's sequence reaches.
TEST(Unicode, EmojiSequences) {
    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    const struct {
        std::u16string text;
        Ranges expected;
    } cases[] = {
        {u"plain text, \u00A9 \u2122 digits 1 # and \u201Cquotes\u201D \u4E2D\u6587", {}},
        {u"a\U0001F600b", {{1, 3}}},                                   // emoji presentation
        {u"\U0001F44D\U0001F3FD!", {{0, 4}}},                            // skin tone
        {u"\u2764\uFE0F \u2764 \u2764\uFE0E", {{0, 2}}},                  // asked for, text by default, text asked for
        {u"\U0001F3F3\uFE0F\u200D\U0001F308", {{0, 6}}},                  // ZWJ sequence with a selector
        {u"\U0001F469\u200D\U0001F469\u200D\U0001F467x", {{0, 8}}},       // family
        {u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {{0, 4}, {4, 8}}},   // two flags, one pair each
        {u"1\uFE0F\u20E3#\u20E3 5", {{0, 3}, {3, 5}}},                   // keycaps, with and without the selector
        {u"\u261D\U0001F3FD \u261D", {{0, 3}}},                          // a modifier base takes its tone
        {u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", {{0, 14}}}, // tag sequence
        {u"\U0001F600\u200Dx", {{0, 2}}},                                // a joiner to no pictograph ends it
    };
    for (const auto& c : cases) EXPECT_EQ(Unicode::emojiSequences(c.text), c.expected) << UTF8::fromUTF16(c.text);
}

TEST(Unicode, Normalisation) {
    EXPECT_EQ(Unicode::nfd(u"\u00E9"), std::u16string(u"e\u0301"));
    EXPECT_EQ(Unicode::nfc(u"e\u0301"), std::u16string(u"\u00E9"));
    EXPECT_EQ(Unicode::nfc(std::string_view("e\xCC\x81")), "\xC3\xA9");
    EXPECT_EQ(Unicode::nfc(std::string_view("plain \xC3\xA9")), "plain \xC3\xA9");
    EXPECT_EQ(Unicode::nfc(std::string_view("a\xFF")), "a\xEF\xBF\xBD");
    EXPECT_TRUE(Unicode::isNFC("\xC3\xA9"));
    EXPECT_FALSE(Unicode::isNFC("e\xCC\x81"));
    EXPECT_FALSE(Unicode::isNFC("a\xFF"));
    EXPECT_EQ(Unicode::combiningClass(U'a'), 0);
    EXPECT_EQ(Unicode::combiningClass(0x0301), 230);
    EXPECT_EQ(Unicode::combiningClass(0x094D), Unicode::viramaCombiningClass);
}

// Text the quick test calls inert must really be in NFC, whatever precedes each scalar: a mark,
// a vowel or a final jamo that composes with the starter before it is never inert.
TEST(Unicode, InertTextIsInNFCWithoutALookAtTheNormaliser) {
    for (const char* text : {"", "plain ASCII line", "Gr\xC3\xBC\xC3\x9F" "e \xC3\x86r\xC3\xB8", "\xE4\xB8\xAD\xE6\x96\x87",
                             "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82", "\xF0\x9F\x99\x82", "\xEA\xB0\x80"})
        EXPECT_TRUE(Unicode::isInertNFC(text)) << text;
    for (const char* text : {"e\xCC\x81", "\xCC\x81", "\xEA\xB0\x80\xE1\x86\xA8", "\xE1\x84\x80\xE1\x85\xA1",
                             "a\xFF", "\xC3", "\xED\xA0\x80", "\xCD\x80"})
        EXPECT_FALSE(Unicode::isInertNFC(text)) << ::testing::PrintToString(std::string(text));
    const std::vector<char32_t> starters = {U'e', 0x1100, 0xAC00, 0x0B47, 0x11099};
    for (char32_t scalar = 0; scalar < 0x20000; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
        for (char32_t starter : starters) {
            std::string text;
            UTF8::append(text, starter);
            UTF8::append(text, scalar);
            if (Unicode::isInertNFC(text)) {
                // The UTF-16 form goes to the normaliser itself, without the quick test.
                const std::u16string wide = UTF8::toUTF16(byteView(text));
                ASSERT_EQ(Unicode::nfc(wide), wide) << std::hex << uint32_t(starter) << " " << uint32_t(scalar);
            }
        }
    }
}

// Long text is walked in stretches that are checked as a whole: the place found is that of a walk
// a scalar at a time, whether a scalar that combines or bytes that are not UTF-8 come first,
// wherever they stand beside the stretches' ends, and from wherever the walk starts.
TEST(Unicode, TheFirstScalarThatMayCombineIsFoundWhereverItStandsInLongText) {
    const std::vector<std::string> inert = {"plain words ", std::string(70, 'x'), "\xC3\xA9", "\xD0\xB6\xD0\xB5", "\xCE\x95\xCE\xBB",
                                            "\xE6\x97\xA5", "\xF0\x9F\x99\x82", "\xEA\xB0\x80", "\n"};
    const std::vector<std::string> odd = {"\xCC\x81", "\xE1\x86\xA8", "\xCD\x80", "\xFF", "\xC3", "\xED\xA0\x80", "\xE0\x80\x80",
                                          "\x80", "\xF4\x90\x80\x80", "\xE6\x97", "\xCE\x87"};
    // The scalar-at-a-time walk: each scalar beyond ASCII on its own.
    auto expected = [](const std::string& text, std::size_t from) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        for (std::size_t at = from; at < text.size();) {
            if (bytes[at] < 0x80) {
                ++at;
                continue;
            }
            const UTF8::Step step = UTF8::decodeStep(bytes + at, bytes + text.size());
            if (!step.valid || !Unicode::isInertNFC(text.substr(at, std::size_t(step.length)))) return at;
            at += std::size_t(step.length);
        }
        return text.size();
    };
    uint32_t seed = 1;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        std::vector<std::size_t> starts;
        const std::size_t length = 1 + next() % 40'000, oddAt = next() % (length + 2000);
        while (text.size() < length) {
            starts.push_back(text.size());
            text += inert[next() % inert.size()];
        }
        // One odd piece, or none, at a place at random; or the last thing in the text.
        if (oddAt < length) text.insert(starts[next() % starts.size()], odd[next() % odd.size()]);
        else if (oddAt < length + 1000) text += odd[next() % odd.size()];
        for (const std::size_t from : {std::size_t(0), starts[next() % starts.size()], starts.back()}) {
            ASSERT_EQ(Unicode::firstNotInertNFC(text, from), expected(text, from)) << "round " << round << ", from " << from;
        }
    }
}

namespace {

bool holdsAscii(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

std::u16string utf16Of(std::initializer_list<char32_t> scalars) {
    std::u16string text;
    for (char32_t scalar : scalars) UTF8::appendUTF16(text, scalar);
    return text;
}

} // namespace

// The scalars NFC may turn into ASCII are found from the normaliser's own data: a scalar whose
// decomposition holds ASCII is safe only when that is its first scalar, followed by a mark the
// ASCII composes with (which nothing that follows can keep apart from it). The safe ones are
// checked beside every scalar that does not begin a segment of its own.
TEST(Unicode, ScalarsThatNormaliseIntoAsciiAreFoundFromTheNormalisersData) {
    std::vector<char32_t> intoAscii, safe, combining;
    for (char32_t scalar = 0x80; scalar < 0x110000; ++scalar) {
        if (UTF8::isSurrogate(scalar)) continue;
        if (!Unicode::startsNFCSegment(scalar)) combining.push_back(scalar);
        const std::u16string decomposed = Unicode::nfd(utf16Of({scalar}));
        if (!holdsAscii(decomposed)) continue;
        const bool asciiFirstOnly = decomposed.size() >= 2 && decomposed[0] < 0x80 && !holdsAscii(decomposed.substr(1));
        const bool composes = asciiFirstOnly && !UTF8::isSurrogate(decomposed[1]) &&
                              Unicode::combiningClass(decomposed[1]) != 0 &&
                              Unicode::nfc(decomposed.substr(0, 2)).size() == 1;
        (composes ? safe : intoAscii).push_back(scalar);
    }
    EXPECT_EQ(intoAscii, std::vector<char32_t>(std::begin(Unicode::scalarsIntoAscii), std::end(Unicode::scalarsIntoAscii)));
    EXPECT_GT(safe.size(), 400u);
    EXPECT_GT(combining.size(), 900u);
    for (char c = 0x20; c < 0x7F; ++c) EXPECT_TRUE(Unicode::startsNFCSegment(char32_t(c))) << c;
    for (char32_t scalar : safe)
        for (char32_t mark : combining)
            ASSERT_FALSE(holdsAscii(Unicode::nfc(utf16Of({scalar, mark})))) << std::hex << uint32_t(scalar) << " " << uint32_t(mark);

    for (char32_t scalar : Unicode::scalarsIntoAscii) {
        std::string text;
        UTF8::append(text, scalar);
        EXPECT_NE(std::find(std::begin(Unicode::intoAsciiLeads), std::end(Unicode::intoAsciiLeads), uint8_t(text[0])),
                  std::end(Unicode::intoAsciiLeads));
    }

    // Found at every place in a vector's stretch, and not mistaken for scalars that share bytes with them.
    for (char32_t scalar : Unicode::scalarsIntoAscii)
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text = "\xCD\xBD \xE2\x84\xAB \xE1\xBF\xAE" + std::string(at, 'x');
            const std::size_t where = text.size();
            UTF8::append(text, scalar);
            text += "\xCE\xBE tail";
            EXPECT_EQ(Unicode::firstIntoAscii(text), where) << at;
            EXPECT_EQ(Unicode::firstIntoAscii(text, where + 1), text.size()) << at;
            EXPECT_EQ(Unicode::firstIntoAscii(text.substr(0, where)), where) << at;
        }
}

TEST(Unicode, DisplayColumnsOfCharacters) {
    const std::vector<std::pair<const char*, int64_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", 4},                           // 東京: wide
        {"\xEF\xBC\xA1", 2},                                       // fullwidth A
        {"\xEF\xBD\xB6", 1},                                       // halfwidth katakana
        {"\xED\x95\x9C", 2},                                       // 한
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},               // the same syllable in jamo
        {"e\xCC\x81\xCC\x82", 1},                                  // a letter and two marks
        {"\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9", 7}, // القاهرة
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 4},                   // שלום
        {"\xF0\x9F\x98\x80", 2},                                   // 😀
        {"\xE2\x9D\xA4", 1},                                       // ❤ as text
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                           // ❤️ as emoji
        {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 2},                   // a flag
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2}, // a family
        {"a\xE2\x80\x8B" "b", 2},                                  // zero-width space
        {"\xFF" "a", 2},                                           // a repaired byte
    };
    for (auto [text, width] : cases) EXPECT_EQ(Unicode::displayWidth(byteView(text)), width) << text;
    EXPECT_EQ(Unicode::displayClusters(byteView("a\xE6\x9D\xB1" "e\xCC\x81")),
              (std::vector<Unicode::DisplayCluster>{{0, 1, 1}, {1, 4, 2}, {4, 7, 1}}));
}
