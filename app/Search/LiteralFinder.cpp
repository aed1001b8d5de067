/*
 * Searches a buffer for a byte string by testing two of its bytes at many start positions together
 * and comparing in full only where both agree. The constructor folds the needle once, so a folded
 * comparison has only the buffer's bytes left to fold. find settles the short cases itself, then
 * on x86-64 hands whole blocks of positions to a vector scan and the remainder to findScalar; on
 * other processors findScalar does the rest alone.
 */
#include "Search/LiteralFinder.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvex {

namespace {

// A buffer byte b passes when (b | orMask) == target.
struct ByteTest {
    uint8_t orMask; // 0x20 for a folded letter, so both cases compare equal
    uint8_t target;
};

// Expects a needle byte already folded when caseSensitive is false. Only letters get the mask: '['
// (0x5B) with it would be compared as 0x7B and never equal its own target.
ByteTest testFor(uint8_t needleByte, bool caseSensitive) {
    bool letter = needleByte >= 'a' && needleByte <= 'z';
    return {uint8_t(!caseSensitive && letter ? 0x20 : 0), needleByte};
}

#if defined(__x86_64__)
// Start positions in [from, last] of 32 candidates at a time whose two probe bytes match.
// Returns the first position that also matches as a whole, or last + 1.
__attribute__((target("avx2"))) std::size_t scanAvx2(const uint8_t* base, std::size_t from, std::size_t last,
                                                     std::size_t firstIndex, std::size_t secondIndex,
                                                     ByteTest first, ByteTest second,
                                                     bool (*verify)(const void*, const uint8_t*),
                                                     const void* context) {
    const __m256i firstOr = _mm256_set1_epi8(char(first.orMask));
    const __m256i firstTarget = _mm256_set1_epi8(char(first.target));
    const __m256i secondOr = _mm256_set1_epi8(char(second.orMask));
    const __m256i secondTarget = _mm256_set1_epi8(char(second.target));
    std::size_t p = from;
    // A block runs only if all its start positions are at most last, which also keeps the loads
    // inside the buffer. With 100 bytes and a needle of 5, last is 95: the block at 64 covers
    // starts 64 to 95, and its second load ends at byte 64 + 4 + 31 = 99.
    while (p + 32 <= last + 1) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p + firstIndex));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p + secondIndex));
        __m256i ea = _mm256_cmpeq_epi8(_mm256_or_si256(a, firstOr), firstTarget);
        __m256i eb = _mm256_cmpeq_epi8(_mm256_or_si256(b, secondOr), secondTarget);
        uint32_t mask = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(ea, eb)));
        while (mask != 0) {
            // Bit i stands for position p + i, so taking the lowest bit first yields the earliest
            // match.
            std::size_t candidate = p + std::size_t(__builtin_ctz(mask));
            if (verify(context, base + candidate)) return candidate;
            mask &= mask - 1;
        }
        p += 32;
    }
    return p; // the caller finishes the tail one position at a time
}

// The same scan in blocks of 16. SSE2 belongs to the x86-64 baseline, so it needs no check at run
// time.
__attribute__((target("sse2"))) std::size_t scanSse2(const uint8_t* base, std::size_t from, std::size_t last,
                                                     std::size_t firstIndex, std::size_t secondIndex,
                                                     ByteTest first, ByteTest second,
                                                     bool (*verify)(const void*, const uint8_t*),
                                                     const void* context) {
    const __m128i firstOr = _mm_set1_epi8(char(first.orMask));
    const __m128i firstTarget = _mm_set1_epi8(char(first.target));
    const __m128i secondOr = _mm_set1_epi8(char(second.orMask));
    const __m128i secondTarget = _mm_set1_epi8(char(second.target));
    std::size_t p = from;
    while (p + 16 <= last + 1) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + firstIndex));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + secondIndex));
        __m128i ea = _mm_cmpeq_epi8(_mm_or_si128(a, firstOr), firstTarget);
        __m128i eb = _mm_cmpeq_epi8(_mm_or_si128(b, secondOr), secondTarget);
        uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
        while (mask != 0) {
            std::size_t candidate = p + std::size_t(__builtin_ctz(mask));
            if (verify(context, base + candidate)) return candidate;
            mask &= mask - 1;
        }
        p += 16;
    }
    return p;
}

// Must be true before scanAvx2 is called, since its instructions fault on a processor without
// them. Asked once and remembered.
bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

} // namespace

LiteralFinder::LiteralFinder(ByteView needle, bool caseSensitive)
    : needle_(needle.begin(), needle.end()), caseSensitive_(caseSensitive) {
    if (!caseSensitive_) {
        for (auto& byte : needle_) byte = fold(byte);
    }
    // The last byte is the second probe; for a one-byte needle both probes are the same byte.
    secondIndex_ = needle_.empty() ? 0 : needle_.size() - 1;
}

bool LiteralFinder::matchesAt(const uint8_t* at) const {
    if (caseSensitive_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        if (fold(at[i]) != needle_[i]) return false;
    }
    return true;
}

std::optional<std::size_t> LiteralFinder::findScalar(ByteView haystack, std::size_t from) const {
    const std::size_t n = needle_.size();
    for (std::size_t p = from; p + n <= haystack.size(); ++p) {
        if (matchesAt(haystack.data() + p)) return p;
    }
    return std::nullopt;
}

std::optional<std::size_t> LiteralFinder::find(ByteView haystack, std::size_t from) const {
    const std::size_t n = needle_.size();
    // from is compared with the size before the subtraction, which would otherwise wrap round to a
    // huge value.
    if (n == 0 || from > haystack.size() || haystack.size() - from < n) return std::nullopt;
    if (caseSensitive_ && n == 1) {
        const void* hit = std::memchr(haystack.data() + from, needle_[0], haystack.size() - from);
        if (!hit) return std::nullopt;
        return std::size_t(static_cast<const uint8_t*>(hit) - haystack.data());
    }
#if defined(__x86_64__)
    const std::size_t last = haystack.size() - n; // the last start position that still fits
    ByteTest first = testFor(needle_[firstIndex_], caseSensitive_);
    ByteTest second = testFor(needle_[secondIndex_], caseSensitive_);
    // Captures nothing, so that it converts to the plain function pointer the scans take; the
    // finder travels as context.
    auto verify = [](const void* self, const uint8_t* at) {
        return static_cast<const LiteralFinder*>(self)->matchesAt(at);
    };
    // Every start from `from` up to reached is ruled out. With 100 bytes, a needle of 5 and from
    // 10, AVX2 blocks without a match run at 10 and 42, and findScalar tries 74 to 95.
    std::size_t reached = hasAvx2()
        ? scanAvx2(haystack.data(), from, last, firstIndex_, secondIndex_, first, second, verify, this)
        : scanSse2(haystack.data(), from, last, firstIndex_, secondIndex_, first, second, verify, this);
    // A verified candidate is confirmed again here at once; otherwise the tail is tried.
    return findScalar(haystack, reached);
#else
    return findScalar(haystack, from);
#endif
}

} // namespace quorvex
