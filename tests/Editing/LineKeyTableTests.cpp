#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Editing/LineKeyTable.hpp"

using namespace quorvex;

// An empty line is a key like any other, also as the very first one a table stores.
TEST(LineKeyTable, AnEmptyKeyIsStoredAndFoundLikeAnyOther) {
    for (bool stable : {false, true}) {
        SCOPED_TRACE(stable ? "stable key" : "copied key");
        LineKeyTable table;
        EXPECT_TRUE(table.insert(std::string_view(), stable));
        EXPECT_TRUE(table.contains(std::string_view()));
        EXPECT_FALSE(table.insert(std::string_view(""), stable));
        EXPECT_TRUE(table.insert("line", stable));
        EXPECT_TRUE(table.contains(""));
        EXPECT_FALSE(table.contains("other"));
    }
}

// A table given room for far more keys than came moves them to fewer slots: every key keeps its
// value, no other is found, and keys added afterwards are held as before.
TEST(LineKeyTable, RoomMadeForFarMoreKeysIsGivenBackWithEveryKeyKept) {
    LineKeyTable table;
    table.reserve(100000);
    const std::size_t reserved = table.slotBytes();
    std::vector<std::string> keys;
    for (int n = 0; n < 300; ++n) keys.push_back("key " + std::to_string(n * 7919));
    for (std::size_t n = 0; n < keys.size(); ++n) table.insert(keys[n], LineKeyText::hash(keys[n]), false, int64_t(n));
    table.shrinkToFit();
    EXPECT_LT(table.slotBytes() * 64, reserved);
    for (std::size_t n = 0; n < keys.size(); ++n) {
        const int64_t* value = table.find(keys[n], LineKeyText::hash(keys[n]));
        ASSERT_NE(value, nullptr) << keys[n];
        EXPECT_EQ(*value, int64_t(n));
    }
    EXPECT_FALSE(table.contains("key 1"));
    for (int n = 0; n < 2000; ++n) table.insert("more " + std::to_string(n), false);
    EXPECT_EQ(table.size(), 2300u);
    EXPECT_TRUE(table.contains("key 0"));
    EXPECT_TRUE(table.contains("more 1999"));
    // A table as full as its keys need keeps its slots.
    const std::size_t full = table.slotBytes();
    table.shrinkToFit();
    EXPECT_EQ(table.slotBytes(), full);
}
