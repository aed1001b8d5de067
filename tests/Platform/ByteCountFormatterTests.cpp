/*
 * Checks how byte counts are written, both shortened to a unit and in full with grouped digits.
 * Units step by 1000, not 1024; KB values are whole, larger units show at most one decimal.
 * Separators come from the caller or, for sizes written without them, from a shared source that
 * stays installed until it is replaced.
 */
#include <gtest/gtest.h>

#include "Platform/ByteCountFormatter.hpp"

using namespace quorvex;

namespace {

// The decimal separator comes first, the grouping separator second.
const ByteCountFormatter::NumberSymbols english{".", ","};
const ByteCountFormatter::NumberSymbols german{",", "."};

} // namespace

// Each size as English and German write it: the unit and the rounding are the same, the decimal
// separator is the locale's.
TEST(ByteCountFormatter, FileStyleTableInEnglishAndGerman) {
    struct Case { int64_t count; const char* english; const char* german; };
    // 16'777'216 / 1000² is 16.777, hence 16.8 MB, while an exact 1 GB shows no ".0". The unit is
    // settled after rounding: 999'499 gives 999 KB, but 999'999 would round to 1000 KB and so
    // becomes 1 MB. Negative counts round by magnitude, -1500 to -2 KB.
    const Case cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 byte", "1 byte"},
        {2, "2 bytes", "2 bytes"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1 KB", "1 KB"},
        {1500, "2 KB", "2 KB"},
        {999'499, "999 KB", "999 KB"},
        {999'999, "1 MB", "1 MB"},              // rounds into the next unit
        {16'777'216, "16.8 MB", "16,8 MB"},
        {33'554'432, "33.6 MB", "33,6 MB"},
        {268'435'456, "268.4 MB", "268,4 MB"},
        {1'000'000'000, "1 GB", "1 GB"},
        {1'073'744'408, "1.1 GB", "1,1 GB"},
        {10'737'418'240, "10.7 GB", "10,7 GB"},
        {1'099'511'627'776, "1.1 TB", "1,1 TB"},  // 2^40
        {-1500, "-2 KB", "-2 KB"},
        {-16'777'216, "-16.8 MB", "-16,8 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteCountFormatter::string(c.count, english), c.english) << c.count;
        EXPECT_EQ(ByteCountFormatter::string(c.count, german), c.german) << c.count;
    }
}

TEST(ByteCountFormatter, GroupedDecimal) {
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(0), "0");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(999), "999");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(1000), "1,000");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(16'777'216), "16,777,216");
    // Groups are counted from the right and the sign takes no part, so no separator follows the
    // minus.
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(-1'234'567), "-1,234,567");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(1'073'744'408, german), "1.073.744.408");
    EXPECT_EQ(ByteCountFormatter::groupedDecimal(1'073'744'408, {",", ""}), "1073744408");
}

// Sizes written without symbols take the installed source's, and English ones without a source.
TEST(ByteCountFormatter, SizesWithoutSymbolsFollowTheInstalledSource) {
    EXPECT_EQ(ByteCountFormatter::string(16'777'216), "16.8 MB");
    ByteCountFormatter::useSymbolsOf([] { return german; });
    EXPECT_EQ(ByteCountFormatter::string(16'777'216), "16,8 MB");
    // Needed for more than the next check: a source left installed would outlast this test, and a
    // repeat in the same process would fail its first line with 16,8 MB.
    ByteCountFormatter::useSymbolsOf(nullptr);
    EXPECT_EQ(ByteCountFormatter::string(16'777'216), "16.8 MB");
}
