#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// SHA-256 (FIPS 180-4). Feed bytes with update(), then take the digest once with finish().
// Written here rather than taken from a crypto library: it hashes a few kilobytes per document,
// and loading such a library would cost every headless run milliseconds at start.
class SHA256 {
public:
    using Digest = std::array<uint8_t, 32>;

    SHA256();

    void update(ByteView bytes);
    Digest finish();

    static Digest digest(ByteView bytes);
    // The 64 lower-case hexadecimal digits of the digest of bytes.
    static std::string hexDigest(ByteView bytes);
    // Lower-case hexadecimal digits of any bytes (two per byte).
    static std::string hex(ByteView bytes);

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    std::size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

} // namespace quorvex
