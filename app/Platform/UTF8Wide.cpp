// UTF-8 validation 32 bytes at a time for processors with AVX2: every system header comes before
// the target options, so only this file's own functions are compiled for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace quorvex::UTF8 {

namespace {

// Each byte pair (previous, current) is classified by three table lookups: the high and low
// nibble of the previous byte and the high nibble of the current one. A bit left set in all three
// names an error that pair shows; the 0x80 bit (two continuation bytes in a row) is an error only
// where the byte two or three back does not start a three- or four-byte sequence.
constexpr uint8_t tooShort = 1 << 0;  // a lead byte not followed by a continuation byte
constexpr uint8_t tooLong = 1 << 1;   // a continuation byte after ASCII
constexpr uint8_t overlong3 = 1 << 2; // E0 followed by 80..9F
constexpr uint8_t tooLarge = 1 << 3;  // above U+10FFFF: F4 90.. and more
constexpr uint8_t surrogate = 1 << 4; // ED followed by A0..BF
constexpr uint8_t overlong2 = 1 << 5; // C0 or C1
constexpr uint8_t tooLarge1000 = 1 << 6; // F5..FF followed by 80..8F
constexpr uint8_t overlong4 = 1 << 6;    // F0 followed by 80..8F
constexpr uint8_t twoContinuations = 1 << 7;
constexpr uint8_t carry = tooShort | tooLong | twoContinuations;

__m256i table(const uint8_t (&entries)[16]) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
    return _mm256_broadcastsi128_si256(half);
}

constexpr uint8_t firstHigh[16] = {
    tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
    twoContinuations, twoContinuations, twoContinuations, twoContinuations,
    tooShort | overlong2,
    tooShort,
    tooShort | overlong3 | surrogate,
    tooShort | tooLarge | tooLarge1000 | overlong4,
};
constexpr uint8_t firstLow[16] = {
    carry | overlong3 | overlong2 | overlong4,
    carry | overlong2,
    carry,
    carry,
    carry | tooLarge,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000 | surrogate,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
};
constexpr uint8_t secondHigh[16] = {
    tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4,
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge,
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge,
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge,
    tooShort, tooShort, tooShort, tooShort,
};

// The block shifted by n bytes, the last n bytes of the previous block coming in first.
template <int n>
__m256i shiftedIn(__m256i block, __m256i previous) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(previous, block, 0x21), 16 - n);
}

class Checker {
public:
    // Spelt out: a constructor the compiler makes would not have the target options.
    Checker()
        : firstHigh_(table(firstHigh)), firstLow_(table(firstLow)), secondHigh_(table(secondHigh)),
          openLimit_(_mm256_setr_epi8(char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xF0 - 1),
                                      char(0xE0 - 1), char(0xC0 - 1))),
          error_(_mm256_setzero_si256()), open_(_mm256_setzero_si256()), previous_(_mm256_setzero_si256()) {}

    // Notes the watched bytes in the blocks added from now on.
    void watch(const uint8_t (&watched)[3]) {
        for (int i = 0; i < 3; ++i) watched_[i] = _mm256_set1_epi8(char(watched[i]));
    }

    template <bool watching = false>
    void add(__m256i block) {
        if (_mm256_movemask_epi8(block) == 0)
            ascii(block);
        else
            check<watching>(block);
    }

    // ASCII up to and with last: only a sequence the block before left open can be wrong here.
    void ascii(__m256i last) {
        error_ = _mm256_or_si256(error_, open_);
        open_ = _mm256_setzero_si256();
        previous_ = last;
    }

    // A block with bytes beyond ASCII.
    template <bool watching = false>
    void check(__m256i block) {
        if constexpr (watching)
            seen_ = _mm256_or_si256(seen_, _mm256_or_si256(_mm256_cmpeq_epi8(block, watched_[0]),
                                                           _mm256_or_si256(_mm256_cmpeq_epi8(block, watched_[1]),
                                                                           _mm256_cmpeq_epi8(block, watched_[2]))));
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i prev1 = shiftedIn<1>(block, previous_);
        const __m256i cases = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(firstHigh_, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(firstLow_, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(secondHigh_, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble)));
        // Bytes that must be the third or fourth of a sequence: two after E0..FF, three after F0..FF.
        const __m256i third = _mm256_subs_epu8(shiftedIn<2>(block, previous_), _mm256_set1_epi8(char(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(shiftedIn<3>(block, previous_), _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        error_ = _mm256_or_si256(error_, _mm256_xor_si256(must, cases));
        // A lead byte among the last three that its sequence cannot fit after.
        open_ = _mm256_subs_epu8(block, openLimit_);
        previous_ = block;
    }

    bool valid() const {
        const __m256i all = _mm256_or_si256(error_, open_);
        return _mm256_testz_si256(all, all) != 0;
    }
    bool failedSoFar() const { return _mm256_testz_si256(error_, error_) == 0; }
    bool seen() const { return _mm256_testz_si256(seen_, seen_) == 0; }

private:
    const __m256i firstHigh_, firstLow_, secondHigh_;
    const __m256i openLimit_; // the most each of the last bytes may be with nothing after it
    __m256i error_, open_, previous_;
    __m256i watched_[3] = {}, seen_ = _mm256_setzero_si256();
};

template <bool watching>
bool check(Checker& checker, const uint8_t* bytes, std::size_t count) {
    std::size_t offset = 0;
    while (count - offset >= 64) {
        // A look at the error every kilobyte, so that bad text stops early. ASCII is told 64 bytes
        // at a time: in text where it alternates with other scalars, a test for every 32 bytes
        // goes the wrong way too often.
        const std::size_t stop = offset + std::min<std::size_t>((count - offset) / 64, 16) * 64;
        for (; offset < stop; offset += 64) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + offset));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + offset + 32));
            if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) == 0) {
                checker.ascii(second);
            } else {
                checker.check<watching>(first);
                checker.check<watching>(second);
            }
        }
        if (checker.failedSoFar()) return false;
    }
    if (count - offset >= 32) {
        checker.add<watching>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + offset)));
        offset += 32;
    }
    if (offset < count) {
        // The rest, padded with NULs: a sequence cut at the end meets a NUL and fails there.
        alignas(32) uint8_t tail[32] = {};
        std::memcpy(tail, bytes + offset, count - offset);
        checker.add<watching>(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    return checker.valid();
}

} // namespace

bool isValidWide(const uint8_t* bytes, std::size_t count) {
    Checker checker;
    return check<false>(checker, bytes, count);
}

bool isValidWideWatching(const uint8_t* bytes, std::size_t count, const uint8_t (&watched)[3], bool& seen) {
    Checker checker;
    checker.watch(watched);
    const bool valid = check<true>(checker, bytes, count);
    seen = !valid || checker.seen();
    return valid;
}

} // namespace quorvex::UTF8

#pragma GCC pop_options
#endif
