#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::LineKeyText {

// Lines compare as Unicode text: equal when canonically equivalent, ordered by the scalars of
// their NFC forms. Keys are therefore kept as NFC UTF-8, so that byte comparison and hashing of
// keys agree with that equality and order. Each function answers a view of its input when the
// input is already in the wanted form (the common case: ASCII), else a view of scratch.

bool isAscii(std::string_view text);

// NFC of the text decoded as UTF-8, each maximal invalid subpart becoming U+FFFD.
std::string_view canonical(std::string_view text, std::string& scratch);

// Full Unicode lower-case mapping without locale, back in NFC. Expects canonical text.
std::string_view lowercased(std::string_view text, std::string& scratch);

// Without leading and trailing white space (Zs, tab, LF to CR, U+0085, U+2028, U+2029).
std::string_view trimmed(std::string_view text);

// Whether text contains needle as Unicode text, after both are made canonical (and lowercased).
bool contains(std::string_view haystack, std::string_view canonicalNeedle, bool lowercase);

inline uint64_t hash(std::string_view text) {
    auto mix = [](uint64_t a, uint64_t b) {
        __uint128_t product = static_cast<__uint128_t>(a) * b;
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    };
    auto read64 = [](const char* p) {
        uint64_t value;
        std::memcpy(&value, p, 8);
        return value;
    };
    constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    const char* p = text.data();
    std::size_t left = text.size();
    uint64_t seed = k0 ^ mix(text.size() ^ k1, k2);
    while (left > 16) {
        seed = mix(read64(p) ^ k1, read64(p + 8) ^ seed);
        p += 16;
        left -= 16;
    }
    uint64_t a = 0, b = 0;
    if (left >= 8) {
        a = read64(p);
        b = read64(p + left - 8);
    } else if (left > 0) {
        for (std::size_t i = 0; i < left; ++i) a = (a << 8) | static_cast<uint8_t>(p[i]);
        b = left;
    }
    return mix(seed ^ k2 ^ a, mix(b ^ k1, seed) ^ left);
}

// Whether a key's hash is among those sampled to judge how many keys of a list are distinct: one
// hash in 64, by bits that no table uses to place it.
inline bool isSampledHash(uint64_t hash) { return ((hash >> 24) & 63) == 0; }

// The share of distinct hashes among the sampled ones (sorted here); 1 when none were sampled.
double distinctShare(std::vector<uint64_t>& sampled);

} // namespace quorvex::LineKeyText
