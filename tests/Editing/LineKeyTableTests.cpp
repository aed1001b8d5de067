#include <gtest/gtest.h>

#include <string>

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
