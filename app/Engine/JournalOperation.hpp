#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Platform/UUID.hpp"
#include "Storage/SpanTable.hpp"

namespace quorvex {

// One splice recorded in a journal's "ops": the replaced range, in offsets of the document before
// the splice, and the pieces that stand in it afterwards.
struct JournalOperation {
    ByteRange range;
    std::vector<PieceTable::Piece> pieces;

    friend bool operator==(const JournalOperation&, const JournalOperation&) = default;
};

// One record of "ops", the only place that knows their bytes.
//
// "ops" starts with an 8-byte header (`header`), then holds records with no padding; integers are
// little-endian. Every record is framed as kind (1 byte), payload length (uint32), payload, and a
// CRC-32C (uint32) of the kind, the length and the payload, so that a flipped bit, a cut, records
// out of order or bytes that are no record at all end the part of the file that can be trusted.
// The checksums are chained: each one starts from the checksum of the record before it (0 for the
// baseline), so that a record removed, repeated or moved breaks the chain where it happens.
// Payloads ("time" is milliseconds since 1970 UTC, int64):
// - baseline: the first record after the header: byteCount (int64) and bytesChecksum (uint32),
//   "bytes" as it stood at the baseline; time; then, in journals written since the baseline had an
//   identity, the identity (16 bytes, also in "manifest.json", so that files of two moments are
//   never taken for one journal) and bytesOffset (int64): the offset in the add buffer of the first
//   byte of "bytes" (0 unless the mirror had to be written again without the bytes no piece used).
// - append: byteCount (int64) bytes appended to "bytes" after everything before, and their
//   bytesChecksum (uint32). The bytes are written before their record.
// - splice: flags (1 byte; bit 0: part of a step that a later stepEnd record closes), time,
//   lowerBound, upperBound (int64), pieceCount (uint32), then per piece its source (0x00
//   original, 0x01 added), start and length (int64).
// - stepEnd: time. Closes the splices of one step (a Replace All, an undone group).
// - marker: time. The journal stopped holding every edit here (a piece of a file saved over, or a
//   write that failed); nothing follows it until the next baseline.
struct JournalRecord {
    enum class Kind : uint8_t { baseline = 0x10, append = 0x11, splice = 0x12, stepEnd = 0x13, marker = 0x14 };
    static constexpr std::array<uint8_t, 8> header = {'Q', 'V', 'X', 'J', 'R', 'N', 'L', 3};
    static constexpr std::size_t frameLength = 9; // kind, length and checksum around the payload
    static constexpr std::size_t pieceLength = 17;

    // In an order that leaves little padding: an "ops" of many records is read whole at opening.
    Kind kind = Kind::splice;
    bool continuesStep = false;           // splice
    std::optional<UUID> baselineIdentity; // baseline; absent in journals written before it had one
    uint32_t bytesChecksum = 0;           // baseline, append
    int64_t time = 0;
    int64_t byteCount = 0;      // baseline, append
    int64_t bytesOffset = 0;    // baseline; 0 when baselineIdentity is absent
    JournalOperation operation; // splice

    friend bool operator==(const JournalRecord&, const JournalRecord&) = default;

    // The framed record after the record whose checksum is chain (0 for the first); chain then
    // becomes this record's. Absent for a splice that cannot be written (a retired piece, or more
    // pieces than 32 bits count): the journal then writes a marker instead.
    std::optional<Bytes> encode(uint32_t& chain) const;

    // The records of an "ops" file that passed their checks, in order, with where each ends.
    struct Decoded {
        std::vector<JournalRecord> records;
        std::vector<std::size_t> ends;     // offset in the file just after each record
        std::vector<uint32_t> checksums; // each record's, from which the next one's starts
        // Why reading stopped before the end of the file; empty when every byte was a good record.
        // A sentence part that follows "it": "is damaged", "was cut short".
        std::string problem;
    };
    // Reads records until the first one that fails a check: a cut record, a wrong checksum, an
    // unknown kind, a payload of the wrong size, a negative or reversed range, a piece of an
    // unknown source or with a negative or overflowing start or length, a baseline that is not
    // first or is missing. A damaged header is passed over when the records behind it are good.
    static Decoded decode(ByteView operations);
    // Whether operations starts like a file of this format (or could, being shorter than a header).
    static bool hasCurrentHeader(ByteView operations);
};

// The journal format of earlier versions, kept only to read their journals: records without a
// header or checksums, 0x01 lowerBound upperBound pieceCount pieces…, and the single byte 0xFF as
// the marker. Absent unless the whole file is complete records without a marker.
std::optional<std::vector<JournalOperation>> decodeEarlierJournalFormat(ByteView operations);

} // namespace quorvex
