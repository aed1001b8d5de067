#include <gtest/gtest.h>

#include <string>
#include <vector>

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
