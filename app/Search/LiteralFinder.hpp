#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Finds a byte string in a buffer, exactly or with ASCII letters folded (A–Z equal a–z; every
// other byte, including all bytes of 128 and above, only equals itself). Candidates are found by
// comparing two bytes of the needle at once across 32 positions, both cases of a letter included,
// so the folded search costs about as much as the exact one instead of a comparison at every
// position.
class LiteralFinder {
public:
    LiteralFinder(ByteView needle, bool caseSensitive);

    // The first start position >= from of the needle lying wholly inside haystack.
    std::optional<std::size_t> find(ByteView haystack, std::size_t from = 0) const;

    std::size_t length() const { return needle_.size(); }
    bool caseSensitive() const { return caseSensitive_; }

    // A-Z ORed with 0x20, every other byte as it is.
    static uint8_t fold(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') ? uint8_t(byte | 0x20) : byte; }

private:
    bool matchesAt(const uint8_t* at) const;
    std::optional<std::size_t> findScalar(ByteView haystack, std::size_t from) const;

    Bytes needle_;       // folded when not case-sensitive
    bool caseSensitive_;
    // The two needle bytes compared first: the first byte and the rarest later one.
    std::size_t firstIndex_ = 0;
    std::size_t secondIndex_ = 0;
};

} // namespace quorvex
