#include "Engine/JournalOperation.hpp"

#include <limits>

namespace quorvex {

namespace {

using Piece = PieceTable::Piece;

void putLittleEndian(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t readLittleEndian(const uint8_t* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

} // namespace

Bytes JournalOperation::encode(ByteRange range, std::span<const Piece> pieces) {
    if (pieces.size() > std::numeric_limits<uint32_t>::max()) return {markerKind};
    Bytes record;
    record.reserve(headerLength + pieceLength * pieces.size());
    record.push_back(spliceKind);
    putLittleEndian(record, static_cast<uint64_t>(range.lowerBound), 8);
    putLittleEndian(record, static_cast<uint64_t>(range.upperBound), 8);
    putLittleEndian(record, pieces.size(), 4);
    for (const Piece& piece : pieces) {
        switch (piece.source.kind) {
        case Piece::Source::Kind::retired:
            return {markerKind};
        case Piece::Source::Kind::original:
            record.push_back(0x00);
            break;
        case Piece::Source::Kind::added:
            record.push_back(0x01);
            break;
        }
        putLittleEndian(record, static_cast<uint64_t>(piece.start), 8);
        putLittleEndian(record, static_cast<uint64_t>(piece.length), 8);
    }
    return record;
}

std::optional<std::vector<JournalOperation>> JournalOperation::decode(ByteView operations) {
    std::vector<JournalOperation> records;
    const uint8_t* bytes = operations.data();
    std::size_t size = operations.size();
    std::size_t offset = 0;
    auto readInt64 = [&](std::size_t at) { return static_cast<int64_t>(readLittleEndian(bytes + at, 8)); };
    while (offset < size) {
        if (bytes[offset] == markerKind) return std::nullopt;
        if (bytes[offset] != spliceKind || size - offset < headerLength) break;
        JournalOperation record;
        record.range = {readInt64(offset + 1), readInt64(offset + 9)};
        uint64_t pieceCount = readLittleEndian(bytes + offset + 17, 4);
        if (record.range.lowerBound < 0 || record.range.lowerBound > record.range.upperBound) break;
        std::size_t cursor = offset + headerLength;
        int64_t total = 0;
        bool whole = true;
        // Pieces are read one by one, so a huge announced count costs nothing past the end.
        for (uint64_t i = 0; i < pieceCount && whole; ++i) {
            if (size - cursor < pieceLength) {
                whole = false;
                break;
            }
            Piece piece;
            piece.source = bytes[cursor] == 0x00 ? Piece::Source::original() : Piece::Source::added();
            piece.start = readInt64(cursor + 1);
            piece.length = readInt64(cursor + 9);
            whole = piece.start >= 0 && piece.length >= 0 &&
                    piece.start <= std::numeric_limits<int64_t>::max() - piece.length &&
                    total <= std::numeric_limits<int64_t>::max() - piece.length;
            total += whole ? piece.length : 0;
            record.pieces.push_back(piece);
            cursor += pieceLength;
        }
        if (!whole) break;
        records.push_back(std::move(record));
        offset = cursor;
    }
    return records;
}

} // namespace quorvex
