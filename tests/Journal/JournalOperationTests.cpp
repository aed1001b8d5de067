/*
 * Pins the byte format of the journal's "ops" file and how much of a damaged one is still read.
 * Small builders put records together by hand, so the encoder is held against bytes it did not
 * make and the decoder gets input the encoder would not write. Each record's checksum continues
 * from the one before it, so reading stops at the first record that fails and keeps those ahead of
 * it. The last test covers the earlier format, which is read whole or not at all.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Engine/JournalOperation.hpp"
#include "Platform/CRC32C.hpp"

namespace quorvex {
namespace {

using Piece = PieceTable::Piece;
using Kind = JournalRecord::Kind;

Piece added(int64_t start, int64_t length) { return {Piece::Source::added(), start, length}; }
Piece original(int64_t start, int64_t length) { return {Piece::Source::original(), start, length}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Writes the lowest byte first: le(5, 4) gives 05 00 00 00. Negative numbers are passed as
// uint64_t and appear in two's complement.
Bytes le(uint64_t value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

Bytes header() { return Bytes(JournalRecord::header.begin(), JournalRecord::header.end()); }

JournalRecord baseline(int64_t count = 0, uint32_t checksum = 0) {
    JournalRecord record;
    record.kind = Kind::baseline;
    record.byteCount = count;
    record.bytesChecksum = checksum;
    record.time = 1'700'000'000'000;
    return record;
}

JournalRecord splice(ByteRange range, std::vector<Piece> pieces, bool continues = false) {
    JournalRecord record;
    record.kind = Kind::splice;
    record.time = 1'700'000'000'123;
    record.continuesStep = continues;
    record.operation = {range, std::move(pieces)};
    return record;
}

// A framed record around a payload after a record whose checksum is chain, with its own checksum
// right or wrong.
Bytes framed(Kind kind, const Bytes& payload, uint32_t chain = 0, bool goodChecksum = true) {
    // The checksum covers kind, length and payload, and starts from the chain value instead of
    // from zero. A wrong one differs in a single bit, so nothing else about the record is off.
    Bytes record = concat({{uint8_t(kind)}, le(payload.size(), 4), payload});
    return concat({record, le(CRC32C::extend(chain, record) ^ (goodChecksum ? 0 : 1), 4)});
}

// An "ops" file: the header, then records with their checksums chained.
struct Ops {
    // The header stays outside the chain, which starts at 0 with the first record.
    Bytes bytes = header();
    uint32_t chain = 0;
    Ops& operator<<(const JournalRecord& record) {
        // Encoding also moves chain on to the new record's checksum, so the order of the << calls
        // is part of the bytes. The result is dereferenced unchecked, so records that cannot be
        // encoded do not belong here.
        bytes = concat({bytes, *record.encode(chain)});
        return *this;
    }
};

// A record alone, as the first after the header.
Bytes encoded(const JournalRecord& record) {
    // The checksum fits only a first record, but the length holds at any position, which is why
    // other tests use this to measure.
    uint32_t chain = 0;
    return *record.encode(chain);
}

TEST(JournalRecord, EncodesTheGoldenSpliceRecord) {
    // Flags, time, lower and upper bound and piece count come first, then 17 bytes for each piece:
    // source, start and length.
    const Bytes payload = concat({{0x00}, le(1'700'000'000'123, 8), le(5, 8), le(9, 8), le(1, 4), {0x01}, le(100, 8), le(3, 8)});
    EXPECT_EQ(encoded(splice({5, 9}, {added(100, 3)})), framed(Kind::splice, payload));
    // With no pieces the payload is 1 + 8 + 8 + 8 + 4 = 29 bytes.
    EXPECT_EQ(encoded(splice({2, 4}, {})).size(), JournalRecord::frameLength + 29);

    // A piece of a file saved over cannot be written.
    uint32_t chain = 0;
    // One such piece refuses the whole record, even next to one that could be written.
    EXPECT_FALSE(splice({0, 1}, {original(0, 4), {Piece::Source::retired(0), 0, 2}}).encode(chain));
}

TEST(JournalRecord, RoundTripsEveryKind) {
    JournalRecord append;
    append.kind = Kind::append;
    append.byteCount = 12;
    append.bytesChecksum = 0xDEADBEEF;
    JournalRecord stepEnd;
    stepEnd.kind = Kind::stepEnd;
    stepEnd.time = 42;
    JournalRecord marker = stepEnd;
    marker.kind = Kind::marker;
    const std::vector<JournalRecord> records = {
        baseline(7, 99), append, splice({5, 9}, {added(100, 3)}, true),
        splice({7, 7}, {original(1, 2), added(0, 1), original(int64_t(1) << 40, 5)}), stepEnd, marker,
    };
    Ops ops;
    for (const auto& record : records) ops << record;
    const JournalRecord::Decoded decoded = JournalRecord::decode(ops.bytes);
    // The baseline in this list carries no identity or offset, so both its forms are covered by
    // this test.
    EXPECT_EQ(decoded.records, records);
    // A baseline with its identity and the add-buffer offset where "bytes" starts.
    JournalRecord identified = baseline(7, 99);
    identified.baselineIdentity = UUID::random();
    identified.bytesOffset = int64_t(1) << 33;
    Ops withIdentity;
    withIdentity << identified << append;
    EXPECT_EQ(encoded(identified).size(), JournalRecord::frameLength + 44);
    EXPECT_EQ(JournalRecord::decode(withIdentity.bytes).records, (std::vector{identified, append}));
    EXPECT_TRUE(decoded.problem.empty());
    EXPECT_EQ(decoded.ends.back(), ops.bytes.size());
    // The last checksum is what a writer needs to continue the chain behind the records it has
    // read.
    EXPECT_EQ(decoded.checksums.back(), ops.chain);
    // An empty file is no damage: there are no records and no problem.
    EXPECT_TRUE(JournalRecord::decode({}).records.empty());
    EXPECT_TRUE(JournalRecord::decode({}).problem.empty());
}

// Every cut and every flipped bit ends the trusted part at the record it hits, keeping the ones
// before; nothing ever decodes into a record that was not written.
TEST(JournalRecord, ACutOrAFlippedBitKeepsOnlyTheRecordsBeforeIt) {
    Ops ops;
    ops << baseline() << splice({5, 9}, {added(100, 3)});
    const Bytes first = ops.bytes;
    ops << splice({3, 8}, {original(0, 3), added(3, 4)});
    const Bytes whole = ops.bytes;
    // Where the header, the baseline and the first splice end.
    const std::size_t ends[] = {JournalRecord::header.size(), JournalRecord::header.size() + encoded(baseline()).size(),
                                first.size()};
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const auto decoded = JournalRecord::decode(ByteView(whole.data(), cut));
        // The baseline and the first splice count once their last byte is inside the cut. The
        // third record is not whole at any cut, as the loop stops one byte short.
        const std::size_t expected = std::size_t(cut >= ends[1]) + std::size_t(cut >= ends[2]);
        EXPECT_EQ(decoded.records.size(), expected) << "cut at " << cut;
        // A cut exactly between records looks like a file that simply ends there, so it raises no
        // problem, and neither does an empty file.
        const bool atAnEnd = cut == 0 || cut == ends[0] || cut == ends[1] || cut == ends[2];
        EXPECT_EQ(decoded.problem.empty(), atAnEnd) << "cut at " << cut;
    }
    for (std::size_t bit = 0; bit < whole.size() * 8; ++bit) {
        Bytes flipped = whole;
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        const auto decoded = JournalRecord::decode(flipped);
        const std::size_t at = bit / 8;
        // A flipped bit in the header alone costs nothing: the records behind it vouch for themselves.
        EXPECT_EQ(decoded.problem.empty(), at < ends[0]) << "bit " << bit;
        // A bit in the baseline leaves 0 records, one in the first splice leaves 1 and one in the
        // last leaves 2. Records after the damage are lost even if intact.
        const std::size_t expected = at < ends[0] ? 3 : std::size_t(at >= ends[1]) + std::size_t(at >= ends[2]);
        EXPECT_EQ(decoded.records.size(), expected) << "bit " << bit;
    }
}

TEST(JournalRecord, RecordsThatFailTheirChecksEndTheTrustedPart) {
    constexpr uint64_t maximum = std::numeric_limits<int64_t>::max();
    auto splicePayload = [](uint64_t lower, uint64_t upper, std::vector<Bytes> pieces, uint8_t flags = 0) {
        Bytes payload = concat({{flags}, le(0, 8), le(lower, 8), le(upper, 8), le(pieces.size(), 4)});
        for (const Bytes& piece : pieces) payload = concat({payload, piece});
        return payload;
    };
    // Source 0 is the original file and 1 is added text, as the golden record shows for the
    // latter.
    auto piece = [](uint8_t source, uint64_t start, uint64_t length) { return concat({{source}, le(start, 8), le(length, 8)}); };
    // Each bad record is framed after the good ones, its checksum chained to theirs unless said.
    struct Case {
        const char* name;
        std::optional<Kind> kind; // absent: raw holds the bytes as they are
        Bytes raw;
        bool goodChecksum = true;
    };
    // Apart from the first case, framed records carry a right checksum, so it must be the check on
    // their content that turns them down. The overflow cases sit just past the limit: a start of
    // maximum - 1 plus 2 is one too many, as is a length of maximum followed by 1. A piece count
    // of 0xFFFFFFFF with 17 bytes behind it has to be held against the payload, not believed.
    const Case cases[] = {
        {"wrong checksum", Kind::splice, splicePayload(0, 1, {}), false},
        {"unknown kind", Kind(0x01), splicePayload(0, 1, {})},
        {"the marker of the earlier format", std::nullopt, {0xFF}},
        {"a second baseline", std::nullopt, {}},
        {"reversed bounds", Kind::splice, splicePayload(9, 5, {})},
        {"negative lower bound", Kind::splice, splicePayload(uint64_t(-1), 5, {})},
        {"unknown flags", Kind::splice, splicePayload(0, 1, {}, 0x02)},
        {"unknown source", Kind::splice, splicePayload(0, 1, {piece(0x07, 4, 2)})},
        {"negative length", Kind::splice, splicePayload(0, 1, {piece(0, 0, uint64_t(-3))})},
        {"start plus length overflows", Kind::splice, splicePayload(0, 1, {piece(0, maximum - 1, 2)})},
        {"lengths overflow together", Kind::splice, splicePayload(0, 1, {piece(0, 0, maximum), piece(1, 0, 1)})},
        {"count beyond the payload", Kind::splice, concat({{0}, le(0, 8), le(0, 8), le(1, 8), le(0xFFFFFFFF, 4), piece(0, 0, 1)})},
        {"payload too short", Kind::stepEnd, le(0, 4)},
        {"length beyond the file", std::nullopt, concat({{uint8_t(Kind::stepEnd)}, le(0xFFFFFFFF, 4), le(0, 8)})},
    };
    const JournalRecord good = splice({5, 9}, {added(100, 3)});
    for (const Case& c : cases) {
        Ops ops;
        ops << baseline() << good;
        // Raw bytes go in unframed, and an empty raw stands for a second baseline, properly
        // chained, so that only its position is wrong.
        if (c.kind) {
            ops.bytes = concat({ops.bytes, framed(*c.kind, c.raw, ops.chain, c.goodChecksum)});
        } else if (c.raw.empty()) {
            ops << baseline();
        } else {
            ops.bytes = concat({ops.bytes, c.raw});
        }
        // After a bad record that was added by hand, this one is still chained to the last good
        // record. A decoder that skipped the bad one and went on would therefore accept it and
        // return three.
        ops << good;
        const auto decoded = JournalRecord::decode(ops.bytes);
        EXPECT_EQ(decoded.records.size(), 2u) << c.name;
        EXPECT_FALSE(decoded.problem.empty()) << c.name;
    }
    // Records removed, repeated or moved break the chain of checksums.
    const JournalRecord other = splice({0, 0}, {added(0, 1)});
    Ops three;
    three << baseline() << good << other << good;
    // Used for their lengths only: inside the file the same records have other checksums.
    const Bytes goodBytes = encoded(good), otherBytes = encoded(other);
    const std::size_t start = JournalRecord::header.size() + encoded(baseline()).size();
    Bytes removed = three.bytes, repeated = three.bytes, moved = three.bytes;
    removed.erase(removed.begin() + std::ptrdiff_t(start), removed.begin() + std::ptrdiff_t(start + goodBytes.size()));
    // The copy is taken from three.bytes because a vector must not insert a range of its own
    // elements.
    repeated.insert(repeated.begin() + std::ptrdiff_t(start), three.bytes.begin() + std::ptrdiff_t(start),
                    three.bytes.begin() + std::ptrdiff_t(start + goodBytes.size()));
    std::rotate(moved.begin() + std::ptrdiff_t(start), moved.begin() + std::ptrdiff_t(start + goodBytes.size()),
                moved.begin() + std::ptrdiff_t(start + goodBytes.size() + otherBytes.size()));
    EXPECT_EQ(JournalRecord::decode(three.bytes).records.size(), 4u);
    // Without the first splice, the next record's checksum no longer follows from the baseline's,
    // so just the baseline is left.
    EXPECT_EQ(JournalRecord::decode(removed).records.size(), 1u);
    // The first copy still follows the baseline, but the second was chained to the baseline too
    // and not to the copy before it.
    EXPECT_EQ(JournalRecord::decode(repeated).records.size(), 2u);
    EXPECT_EQ(JournalRecord::decode(moved).records.size(), 1u);
    // Records without a baseline first are not read; a damaged header before good records loses
    // none of them.
    EXPECT_TRUE(JournalRecord::decode(concat({header(), encoded(good)})).records.empty());
    EXPECT_EQ(JournalRecord::decode(concat({header(), encoded(good)})).problem, "is damaged");
    Ops damaged;
    damaged << baseline() << good;
    Bytes damagedHeader = damaged.bytes;
    damagedHeader[0] ^= 0x40;
    EXPECT_EQ(JournalRecord::decode(damagedHeader).records.size(), 2u);
    // Nine bytes hold no whole record behind the damaged header, so nothing makes up for it.
    EXPECT_EQ(JournalRecord::decode(ByteView(damagedHeader.data(), 9)).problem, "is damaged");
}

TEST(JournalRecord, TheEarlierFormatIsReadOnlyWhenWhole) {
    // This format has no header, length or checksum: a 0x01 byte, the two bounds, a piece count,
    // then the pieces.
    auto earlier = [](uint64_t lower, uint64_t upper, std::vector<Bytes> pieces) {
        Bytes record = concat({{0x01}, le(lower, 8), le(upper, 8), le(pieces.size(), 4)});
        for (const Bytes& piece : pieces) record = concat({record, piece});
        return record;
    };
    const Bytes piece = concat({{0x01}, le(100, 8), le(3, 8)});
    const Bytes two = concat({earlier(5, 9, {piece}), earlier(0, 2, {})});
    auto records = decodeEarlierJournalFormat(two);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<JournalOperation>{{{5, 9}, {added(100, 3)}}, {{0, 2}, {}}}));
    // The first record takes 1 + 8 + 8 + 4 bytes plus 17 for its piece, 38 in all. A cut there
    // leaves one complete record, which cannot be told from a whole file, so it is left out.
    for (std::size_t cut = 1; cut < two.size(); ++cut)
        if (cut != 38) { EXPECT_FALSE(decodeEarlierJournalFormat(ByteView(two.data(), cut))) << cut; }
    // One stray byte at the end rejects the two good records before it as well, unlike in the
    // chained format.
    EXPECT_FALSE(decodeEarlierJournalFormat(concat({two, {0xFF}})));
    EXPECT_FALSE(decodeEarlierJournalFormat(concat({two, {0x02}})));
    EXPECT_FALSE(decodeEarlierJournalFormat(earlier(9, 5, {})));
}

} // namespace
} // namespace quorvex
