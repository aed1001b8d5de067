/*
 * Computes SHA-256 digests, either of one buffer in a single call or of input that arrives in
 * pieces. Input runs through 64-byte blocks: update() compresses each full block straight from the
 * caller's data and holds the remainder in pending_ for the next call, so how the input is split
 * does not change the result. finish() sends its padding through the same update(), then reads the
 * digest out of state_. It does not reset the object, so a new message needs a new SHA256.
 */
#include "Platform/SHA256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvex {

namespace {

constexpr std::array<uint32_t, 64> roundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

} // namespace

SHA256::SHA256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Folds one block into state_; block must have 64 readable bytes, taken as sixteen big-endian
// words whatever the machine's byte order.
void SHA256::compress(const uint8_t* block) {
    std::array<uint32_t, 64> schedule;
    for (std::size_t i = 0; i < 16; ++i)
        schedule[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
                      uint32_t(block[4 * i + 3]);
    for (std::size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = std::rotr(schedule[i - 15], 7) ^ std::rotr(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
        const uint32_t s1 = std::rotr(schedule[i - 2], 17) ^ std::rotr(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    // This copies state_, so the values from before the rounds are still there to be added to at
    // the end.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                            roundConstants[i] + schedule[i];
        const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's value before that neighbour is
        // overwritten.
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const std::array<uint32_t, 8> worked{a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i) state_[i] += worked[i];
}

void SHA256::update(ByteView bytes) {
    const uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    totalLength_ += left;
    if (pendingLength_ > 0) {
        const std::size_t taken = std::min(left, pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, data, taken);
        pendingLength_ += taken, data += taken, left -= taken;
        // Still short of a block: the bytes wait in pending_, and compressing now would take in
        // stale ones.
        if (pendingLength_ < pending_.size()) return;
        compress(pending_.data());
        pendingLength_ = 0;
    }
    for (; left >= 64; data += 64, left -= 64) compress(data);
    if (left > 0) std::memcpy(pending_.data(), data, left);
    pendingLength_ = left;
}

SHA256::Digest SHA256::finish() {
    // Taken before the padding goes through update(), which adds to totalLength_ too.
    const uint64_t bits = totalLength_ * 8;
    // A one bit, zeros up to 8 bytes short of a block, then the length in bits.
    uint8_t padding[72] = {0x80};
    // The count includes the 0x80 byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one
    // block; with 60 it is 60, and 60 + 60 + 8 fills two. The most is 64, at 56 pending, which
    // with the length takes all 72 bytes of padding.
    const std::size_t zeros = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
    for (std::size_t i = 0; i < 8; ++i) padding[zeros + i] = uint8_t(bits >> (56 - 8 * i));
    update(ByteView(padding, zeros + 8));
    Digest result;
    // Most significant byte first: a word 0x6a09e667 comes out as 6a, 09, e6, 67.
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) result[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
    return result;
}

SHA256::Digest SHA256::digest(ByteView bytes) {
    SHA256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string SHA256::hexDigest(ByteView bytes) {
    Digest value = digest(bytes);
    return hex(value);
}

std::string SHA256::hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // High half first, so 0x4a becomes "4a".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace quorvex
