#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Platform/CRC32C.hpp"

namespace quorvex {
namespace {

TEST(CRC32C, KnownValuesAgreeByInstructionAndByTable) {
    struct Case {
        std::string bytes;
        uint32_t expected;
    };
    // The check value of the algorithm, and the iSCSI test patterns (RFC 3720, B.4).
    const Case cases[] = {
        {"", 0},
        {"123456789", 0xE3069283},
        {std::string(32, '\0'), 0x8A9136AA},
        {std::string(32, '\xFF'), 0x62A8AB43},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC32C::of(byteView(c.bytes)), c.expected) << c.bytes.size();
        EXPECT_EQ(CRC32C::extendByTable(0, byteView(c.bytes)), c.expected) << c.bytes.size();
    }
}

TEST(CRC32C, ExtendingInPiecesGivesTheChecksumOfTheWhole) {
    std::mt19937 random(7);
    std::string text(1000, '\0');
    for (char& c : text) c = char(random());
    const uint32_t whole = CRC32C::of(byteView(text));
    EXPECT_EQ(CRC32C::extendByTable(0, byteView(text)), whole);
    // Every split point, so that both the 8-byte steps and the single-byte tails meet.
    for (std::size_t cut = 0; cut <= 17; ++cut) {
        const std::string_view all(text);
        EXPECT_EQ(CRC32C::extend(CRC32C::of(byteView(all.substr(0, cut))), byteView(all.substr(cut))), whole) << cut;
    }
    // Combining needs only the second part's length.
    for (std::size_t cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
        const std::string_view all(text);
        EXPECT_EQ(CRC32C::combine(CRC32C::of(byteView(all.substr(0, cut))), CRC32C::of(byteView(all.substr(cut))),
                                  int64_t(text.size() - cut)),
                  whole)
            << cut;
    }
    text[500] ^= 0x10;
    EXPECT_NE(CRC32C::of(byteView(text)), whole);
}

} // namespace
} // namespace quorvex
