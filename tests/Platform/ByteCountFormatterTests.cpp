#include <gtest/gtest.h>

#include "Platform/ByteCountFormatter.hpp"

using namespace quorvex;

TEST(ByteCountFormatter, FileStyleTable) {
    struct Case { int64_t count; const char* text; };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},              // rounds into the next unit
        {16'777'216, "16.8 MB"},
        {33'554'432, "33.6 MB"},
        {268'435'456, "268.4 MB"},
        {1'000'000'000, "1 GB"},
        {10'737'418'240, "10.7 GB"},
        {1'099'511'627'776, "1.1 TB"},  // 2^40
        {-1500, "-2 KB"},
    };
    for (const Case& c : cases) EXPECT_EQ(ByteCountFormatter::string(c.count), c.text) << c.count;
}

TEST(ByteCountFormatter, GroupedDecimal) {
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(0), "0");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(999), "999");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(1000), "1,000");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(16'777'216), "16,777,216");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(-1'234'567), "-1,234,567");
}
