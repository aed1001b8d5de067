#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/SpanTable.hpp"

namespace quorvex {

// One splice recorded in a journal's "ops": the replaced range, in offsets of the document before
// the splice, and the pieces that stand in it afterwards.
//
// Records have no header, padding or alignment; integers are little-endian. A splice record is
// 0x01, lowerBound (int64), upperBound (int64), pieceCount (uint32), then per piece its source
// (0x00 original, 0x01 added), start (int64) and length (int64). The single byte 0xFF marks a
// splice that the journal cannot rebuild; a reader rejects the whole journal when it meets one.
struct JournalOperation {
    static constexpr uint8_t spliceKind = 0x01;
    static constexpr uint8_t markerKind = 0xFF;
    static constexpr std::size_t headerLength = 21;
    static constexpr std::size_t pieceLength = 17;

    ByteRange range;
    std::vector<PieceTable::Piece> pieces;

    friend bool operator==(const JournalOperation&, const JournalOperation&) = default;

    // The record of a splice, built whole; the marker alone when a piece is retired (or the
    // pieces are too many to count in 32 bits).
    static Bytes encode(ByteRange range, std::span<const PieceTable::Piece> pieces);
    // The records of an "ops" file in order; absent when a marker is met. Reading stops, keeping
    // the records before, at an unknown kind, a cut record, or a record whose bounds, starts or
    // lengths are negative, reversed or overflow.
    static std::optional<std::vector<JournalOperation>> decode(ByteView operations);
};

} // namespace quorvex
