#include <gtest/gtest.h>

#include <limits>

#include "Engine/JournalOperation.hpp"

namespace quorvex {
namespace {

using Piece = PieceTable::Piece;

Piece added(int64_t start, int64_t length) { return {Piece::Source::added(), start, length}; }
Piece original(int64_t start, int64_t length) { return {Piece::Source::original(), start, length}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes le64(int64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
    return out;
}

Bytes rawRecord(int64_t lower, int64_t upper, uint32_t count, std::initializer_list<Bytes> pieces) {
    Bytes record = concat({{0x01}, le64(lower), le64(upper), {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)}});
    for (const Bytes& piece : pieces) record.insert(record.end(), piece.begin(), piece.end());
    return record;
}

Bytes rawPiece(uint8_t source, int64_t start, int64_t length) { return concat({{source}, le64(start), le64(length)}); }

TEST(JournalOperation, EncodesTheGoldenSpliceRecord) {
    const Piece pieces[] = {added(100, 3)};
    const Bytes expected = {0x01, 5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                            0x01, 100, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(JournalOperation::encode({5, 9}, pieces), expected);
    EXPECT_EQ(JournalOperation::encode({2, 4}, {}).size(), 21u);

    const Piece withRetired[] = {original(0, 4), {Piece::Source::retired(0), 0, 2}};
    EXPECT_EQ(JournalOperation::encode({0, 1}, withRetired), Bytes{0xFF});
}

TEST(JournalOperation, RoundTripsRecords) {
    const std::vector<JournalOperation> records = {
        {{5, 9}, {added(100, 3)}},
        {{0, 0}, {}},
        {{7, 7}, {original(1, 2), added(0, 1), original(int64_t(1) << 40, 5)}},
    };
    Bytes ops;
    for (const auto& record : records) {
        Bytes encoded = JournalOperation::encode(record.range, record.pieces);
        ops.insert(ops.end(), encoded.begin(), encoded.end());
    }
    EXPECT_EQ(JournalOperation::decode(ops), records);
    EXPECT_EQ(JournalOperation::decode({}), std::vector<JournalOperation>{});
}

TEST(JournalOperation, CutLastRecordKeepsTheRecordsBeforeIt) {
    const Bytes first = JournalOperation::encode({5, 9}, std::vector{added(100, 3)});
    const Bytes second = JournalOperation::encode({1, 2}, {});
    const Bytes last = JournalOperation::encode({3, 8}, std::vector{original(0, 3), added(3, 4)});
    const Bytes whole = concat({first, second});
    for (std::size_t cut = 0; cut < last.size(); ++cut) {
        Bytes ops = whole;
        ops.insert(ops.end(), last.begin(), last.begin() + std::ptrdiff_t(cut));
        auto records = JournalOperation::decode(ops);
        ASSERT_TRUE(records) << cut;
        EXPECT_EQ(records->size(), 2u) << "cut at " << cut;
    }
    EXPECT_EQ(JournalOperation::decode(concat({whole, last}))->size(), 3u);
}

TEST(JournalOperation, ReaderStopsAtBadRecordsAndRejectsMarkers) {
    const Bytes good = JournalOperation::encode({5, 9}, std::vector{added(100, 3)});
    constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        Bytes tail;
        std::optional<std::size_t> records; // read from good, good, tail, good
    };
    const std::vector<Case> cases = {
        {"marker after complete records", {0xFF}, std::nullopt},
        {"unknown kind", concat({{0x02}, good}), 2},
        {"reversed bounds", rawRecord(9, 5, 0, {}), 2},
        {"negative lower bound", rawRecord(-1, 5, 0, {}), 2},
        {"negative bounds", rawRecord(-9, -5, 0, {}), 2},
        {"negative start", rawRecord(0, 1, 1, {rawPiece(1, -1, 3)}), 2},
        {"negative length", rawRecord(0, 1, 1, {rawPiece(0, 0, -3)}), 2},
        {"start plus length overflows", rawRecord(0, 1, 1, {rawPiece(0, maximum - 1, 2)}), 2},
        {"piece lengths overflow together", rawRecord(0, 1, 2, {rawPiece(0, 0, maximum), rawPiece(1, 0, 1)}), 2},
        {"count beyond the file", rawRecord(0, 1, 0xFFFFFFFF, {rawPiece(0, 0, 1)}), 2},
        {"largest valid piece", rawRecord(0, maximum, 1, {rawPiece(0, 0, maximum)}), 4},
    };
    for (const auto& testCase : cases) {
        auto records = JournalOperation::decode(concat({good, good, testCase.tail, good}));
        if (!testCase.records) {
            EXPECT_FALSE(records) << testCase.name;
            continue;
        }
        ASSERT_TRUE(records) << testCase.name;
        EXPECT_EQ(records->size(), *testCase.records) << testCase.name;
    }
    EXPECT_EQ(JournalOperation::decode(concat({{0x02}, good}))->size(), 0u);

    auto oddSource = JournalOperation::decode(rawRecord(0, 1, 1, {rawPiece(0x07, 4, 2)}));
    ASSERT_EQ(oddSource->size(), 1u);
    EXPECT_EQ((*oddSource)[0].pieces[0], added(4, 2));
}

} // namespace
} // namespace quorvex
