#include "Formatting/NestingStack.hpp"

#include <algorithm>

namespace quorvex {

namespace {

// A level's frame, pushed in this order: [line difference, column] unless the level opened on the
// line of the one below it as many columns after it as bytes, [payload] unless it is 0 or 1, then
// the head: the offset difference, whether the payload is folded into the head (and its bit),
// whether the line and column were left out.
constexpr uint64_t sameLineBit = 1, foldedBit = 2, payloadBit = 4, headBits = 3;

void pushNumber(GrowingBytes& bytes, uint64_t value) {
    while (value >= 0x80) {
        bytes.push_back(uint8_t(value) | 0x80);
        value >>= 7;
    }
    bytes.push_back(uint8_t(value));
}

// The number that ends just before end; end moves to its first byte.
uint64_t numberBefore(const GrowingBytes& bytes, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && (bytes[start - 1] & 0x80)) --start;
    uint64_t value = 0;
    for (std::size_t i = end; i-- > start;) value = (value << 7) | (bytes[i] & 0x7F);
    end = start;
    return value;
}

TextPosition origin(const TextPosition& like) {
    TextPosition position;
    position.countsEveryByte = like.countsEveryByte;
    return position;
}

} // namespace

void NestingStack::pack() {
    // Only levels whose line and column are known can be told as differences.
    const std::size_t resolved = unresolvedFrom_ > packedCount_ ? unresolvedFrom_ - packedCount_ : 0;
    const std::size_t count = std::min({hotLimit / 2, resolved, hot_.size()});
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = hot_[i];
        const TextPosition below = packedCount_ > 0 ? packedTop_.position : origin(entry.position);
        const uint64_t offsetDifference = uint64_t(entry.position.offset - below.offset);
        const uint64_t lineDifference = uint64_t(entry.position.line - below.line);
        const bool sameLine = lineDifference == 0 && entry.position.column - below.column == int64_t(offsetDifference);
        if (!sameLine) {
            pushNumber(packed_, lineDifference);
            pushNumber(packed_, uint64_t(lineDifference == 0 ? entry.position.column - below.column : below.column));
        }
        const bool folded = entry.payload <= 1;
        if (!folded) pushNumber(packed_, entry.payload);
        pushNumber(packed_, offsetDifference << headBits | (folded ? foldedBit | (entry.payload ? payloadBit : 0) : 0) |
                                (sameLine ? sameLineBit : 0));
        packedTop_ = entry;
        ++packedCount_;
    }
    hot_.eraseFront(count);
}

void NestingStack::unpack() {
    const std::size_t count = std::min(hotLimit / 2, packedCount_);
    hot_.resize(count);
    Entry entry = packedTop_;
    for (std::size_t i = count; i-- > 0;) {
        hot_[i] = entry;
        // The level below, from this level's frame.
        std::size_t end = packed_.size();
        const uint64_t head = numberBefore(packed_, end);
        if (!(head & foldedBit)) numberBefore(packed_, end);
        TextPosition below = entry.position;
        below.offset -= int64_t(head >> headBits);
        if (!(head & sameLineBit)) {
            const uint64_t column = numberBefore(packed_, end);
            const uint64_t lineDifference = numberBefore(packed_, end);
            below.line -= int64_t(lineDifference);
            below.column = lineDifference == 0 ? below.column - int64_t(column) : int64_t(column);
        } else {
            below.column -= int64_t(head >> headBits);
        }
        packed_.truncate(end);
        --packedCount_;
        if (packedCount_ == 0) break;
        // Its payload is in its own frame, now the last.
        std::size_t peek = packed_.size();
        const uint64_t belowHead = numberBefore(packed_, peek);
        entry.payload = (belowHead & foldedBit) ? ((belowHead & payloadBit) ? 1 : 0) : numberBefore(packed_, peek);
        entry.position = below;
    }
    if (packedCount_ > 0) packedTop_ = entry;
}

} // namespace quorvex
