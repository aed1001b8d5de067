/*
 * Converts journal records to bytes and back, and reads the earlier unframed format. Encoding
 * builds a payload by kind, frames it and extends the caller's running checksum, so records must
 * be encoded in the order they are written. Decoding walks the same frames with its own running
 * checksum and stops at the first record that fails, keeping those before it. The earlier format
 * has no checksums to show where damage begins, so there one bad record rejects the whole input.
 * Both readers share the piece and range checks.
 */
#include "Engine/JournalOperation.hpp"

#include <algorithm>
#include <limits>

#include "Platform/CRC32C.hpp"

namespace quorvex {

namespace {

using Piece = PieceTable::Piece;
using Kind = JournalRecord::Kind;

// Shifting fixes the byte order whatever the machine's own: 0x0102 at width 4 becomes 02 01 00 00.
void putLittleEndian(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t readLittleEndian(const uint8_t* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

int64_t readInt64(const uint8_t* bytes) { return static_cast<int64_t>(readLittleEndian(bytes, 8)); }

// 29 bytes: flags, time, the two bounds and the piece count. The baseline forms below come to 20
// and 44 bytes.
constexpr std::size_t spliceFixedLength = 1 + 8 + 8 + 8 + 4;
constexpr std::size_t baselineLength = 8 + 4 + 8;
constexpr std::size_t identifiedBaselineLength = baselineLength + 16 + 8;

// Pieces as both formats store them: a source byte, start and length. False for a source other
// than original (0x00) or added (0x01), or a start or length that is negative or overflows.
bool readPieces(const uint8_t* bytes, uint64_t count, std::vector<Piece>& pieces) {
    // The running total keeps the sum of the lengths within int64_t, not just each piece, so
    // adding them up later cannot overflow.
    int64_t total = 0;
    for (uint64_t i = 0; i < count; ++i, bytes += JournalRecord::pieceLength) {
        if (bytes[0] > 0x01) return false;
        Piece piece;
        piece.source = bytes[0] == 0x00 ? Piece::Source::original() : Piece::Source::added();
        piece.start = readInt64(bytes + 1);
        piece.length = readInt64(bytes + 9);
        constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
        // The limits are tested by subtraction because adding first could overflow a signed
        // integer, which is undefined. The negative tests must come first, or maximum -
        // piece.length could itself overflow.
        if (piece.start < 0 || piece.length < 0 || piece.start > maximum - piece.length || total > maximum - piece.length)
            return false;
        total += piece.length;
        pieces.push_back(piece);
    }
    return true;
}

// Equal bounds are valid: an empty range is a pure insertion.
bool isValidRange(ByteRange range) { return range.lowerBound >= 0 && range.lowerBound <= range.upperBound; }

// The payload of a record of kind, checked for its size and values; absent when it fails.
std::optional<JournalRecord> readPayload(Kind kind, const uint8_t* payload, std::size_t length) {
    JournalRecord record;
    record.kind = kind;
    switch (kind) {
    case Kind::baseline:
        // The length alone tells the two baseline forms apart, and checking it first keeps the
        // reads below inside the payload.
        if (length != baselineLength && length != identifiedBaselineLength) return std::nullopt;
        record.byteCount = readInt64(payload);
        record.bytesChecksum = uint32_t(readLittleEndian(payload + 8, 4));
        record.time = readInt64(payload + 12);
        if (length == identifiedBaselineLength) {
            std::array<uint8_t, 16> identity;
            std::copy(payload + 20, payload + 36, identity.begin());
            record.baselineIdentity = UUID(identity);
            record.bytesOffset = readInt64(payload + 36);
        }
        return record.byteCount >= 0 && record.bytesOffset >= 0 ? std::optional(record) : std::nullopt;
    case Kind::append:
        if (length != 12) return std::nullopt;
        record.byteCount = readInt64(payload);
        record.bytesChecksum = uint32_t(readLittleEndian(payload + 8, 4));
        return record.byteCount >= 0 ? std::optional(record) : std::nullopt;
    case Kind::stepEnd:
    case Kind::marker:
        if (length != 8) return std::nullopt;
        record.time = readInt64(payload);
        return record;
    case Kind::splice: {
        // The length is tested before payload[0] is read, since a payload may be empty. A flags
        // byte other than 0 or 1 is refused.
        if (length < spliceFixedLength || payload[0] > 0x01) return std::nullopt;
        record.continuesStep = payload[0] == 0x01;
        record.time = readInt64(payload + 1);
        record.operation.range = {readInt64(payload + 9), readInt64(payload + 17)};
        const uint64_t count = readLittleEndian(payload + 25, 4);
        // The piece count must account for the payload exactly: two pieces need 29 + 34 = 63
        // bytes. The product is taken in 64 bits, so a 32-bit count cannot wrap it.
        if (length - spliceFixedLength != count * JournalRecord::pieceLength || !isValidRange(record.operation.range))
            return std::nullopt;
        if (!readPieces(payload + spliceFixedLength, count, record.operation.pieces)) return std::nullopt;
        return record;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<Bytes> JournalRecord::encode(uint32_t& chain) const {
    Bytes payload;
    switch (kind) {
    case Kind::baseline:
        putLittleEndian(payload, uint64_t(byteCount), 8);
        putLittleEndian(payload, bytesChecksum, 4);
        putLittleEndian(payload, uint64_t(time), 8);
        // Identity and offset are written together or not at all, which gives the two lengths
        // readPayload accepts.
        if (baselineIdentity) {
            payload.insert(payload.end(), baselineIdentity->bytes().begin(), baselineIdentity->bytes().end());
            putLittleEndian(payload, uint64_t(bytesOffset), 8);
        }
        break;
    case Kind::append:
        putLittleEndian(payload, uint64_t(byteCount), 8);
        putLittleEndian(payload, bytesChecksum, 4);
        break;
    case Kind::stepEnd:
    case Kind::marker:
        putLittleEndian(payload, uint64_t(time), 8);
        break;
    case Kind::splice: {
        const auto& pieces = operation.pieces;
        if (pieces.size() > std::numeric_limits<uint32_t>::max() / pieceLength) return std::nullopt;
        payload.reserve(spliceFixedLength + pieceLength * pieces.size());
        payload.push_back(continuesStep ? 0x01 : 0x00);
        putLittleEndian(payload, uint64_t(time), 8);
        putLittleEndian(payload, uint64_t(operation.range.lowerBound), 8);
        putLittleEndian(payload, uint64_t(operation.range.upperBound), 8);
        putLittleEndian(payload, pieces.size(), 4);
        for (const Piece& piece : pieces) {
            // Returning here leaves chain untouched, so the caller can encode another record in
            // this one's place.
            if (piece.source.kind == Piece::Source::Kind::retired) return std::nullopt;
            payload.push_back(piece.source.kind == Piece::Source::Kind::original ? 0x00 : 0x01);
            putLittleEndian(payload, uint64_t(piece.start), 8);
            putLittleEndian(payload, uint64_t(piece.length), 8);
        }
        break;
    }
    }
    Bytes record;
    record.reserve(frameLength + payload.size());
    record.push_back(uint8_t(kind));
    putLittleEndian(record, payload.size(), 4);
    record.insert(record.end(), payload.begin(), payload.end());
    // At this point record holds kind, length and payload but not yet the checksum, the same bytes
    // that decode checks. A stepEnd with its 8-byte payload is covered for 13 bytes and ends up 17
    // long.
    chain = CRC32C::extend(chain, record);
    putLittleEndian(record, chain, 4);
    return record;
}

// Only the bytes present are compared, so a shorter input that agrees so far passes, and so does
// an empty one.
bool JournalRecord::hasCurrentHeader(ByteView operations) {
    const std::size_t compared = std::min(operations.size(), header.size());
    return std::equal(operations.begin(), operations.begin() + std::ptrdiff_t(compared), header.begin());
}

JournalRecord::Decoded JournalRecord::decode(ByteView operations) {
    Decoded decoded;
    // An empty file gives no records and no problem.
    if (operations.empty()) return decoded;
    if (operations.size() < header.size()) {
        decoded.problem = hasCurrentHeader(operations) ? "was cut short" : "is damaged";
        return decoded;
    }
    const uint8_t* bytes = operations.data();
    const std::size_t size = operations.size();
    std::size_t offset = header.size();
    uint32_t chain = 0;
    while (offset < size) {
        // This test must precede the next one: the sizes are unsigned, and size - offset -
        // frameLength would wrap if fewer than 9 bytes were left.
        if (size - offset < frameLength) {
            decoded.problem = "was cut short";
            break;
        }
        const uint64_t payloadLength = readLittleEndian(bytes + offset + 1, 4);
        if (payloadLength > size - offset - frameLength) {
            decoded.problem = "was cut short";
            break;
        }
        const std::size_t checked = 5 + std::size_t(payloadLength);
        const uint32_t stored = uint32_t(readLittleEndian(bytes + offset + checked, 4));
        std::optional<JournalRecord> record;
        // Kind and payload are interpreted only once the checksum matches. As it starts from the
        // previous record's, an intact record in the wrong place normally fails too.
        if (CRC32C::extend(chain, ByteView(bytes + offset, checked)) == stored) {
            const uint8_t kind = bytes[offset];
            if (kind >= uint8_t(Kind::baseline) && kind <= uint8_t(Kind::marker))
                record = readPayload(Kind(kind), bytes + offset + 5, std::size_t(payloadLength));
        }
        // The baseline comes first and only first.
        if (record && (record->kind == Kind::baseline) != decoded.records.empty()) record.reset();
        if (!record) {
            decoded.problem = "is damaged";
            break;
        }
        offset += checked + 4;
        // Records, ends and checksums grow together, so index i in each concerns the same record.
        // The last checksum is the chain value from which encode can continue.
        chain = stored;
        decoded.records.push_back(std::move(*record));
        decoded.ends.push_back(offset);
        decoded.checksums.push_back(chain);
    }
    // A damaged header alone loses nothing when the records behind it pass their checks; without
    // a single one the file cannot be taken for a journal of this format.
    if (!hasCurrentHeader(operations) && decoded.records.empty()) decoded.problem = "is damaged";
    return decoded;
}

std::optional<std::vector<JournalOperation>> decodeEarlierJournalFormat(ByteView operations) {
    // One type byte, two 8-byte bounds and a 4-byte count.
    constexpr std::size_t headerLength = 21;
    std::vector<JournalOperation> records;
    const uint8_t* bytes = operations.data();
    const std::size_t size = operations.size();
    std::size_t offset = 0;
    while (offset < size) {
        // The marker byte 0xFF fails this test as well, so a journal that ends in one gives no
        // result.
        if (bytes[offset] != 0x01 || size - offset < headerLength) return std::nullopt;
        JournalOperation record;
        record.range = {readInt64(bytes + offset + 1), readInt64(bytes + offset + 9)};
        const uint64_t count = readLittleEndian(bytes + offset + 17, 4);
        // Dividing the room left avoids multiplying an unchecked count. With 100 bytes left, 5
        // pieces fit and the other 15 bytes belong to what follows, so more room than needed is no
        // error here.
        if (!isValidRange(record.range) || (size - offset - headerLength) / JournalRecord::pieceLength < count)
            return std::nullopt;
        if (!readPieces(bytes + offset + headerLength, count, record.pieces)) return std::nullopt;
        offset += headerLength + count * JournalRecord::pieceLength;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace quorvex
