#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/UTF8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex::ByteScan {

// The formatters find the ends of runs of ordinary bytes with these. Two implementations give the
// same answers: a portable one that looks at eight bytes at a time, and on x86-64 one that looks at
// sixteen with SSE2. The formatters use `Fast`; the tests run both and compare.

// Bits set in a 16-bit mask, by table: the bit-count instruction is not part of the x86-64 baseline.
inline int bitCount16(unsigned bits) {
    static constexpr auto table = [] {
        std::array<uint8_t, 256> counts{};
        for (unsigned i = 0; i < 256; ++i) counts[i] = uint8_t((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                                            ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
        return counts;
    }();
    return table[bits & 0xFF] + table[(bits >> 8) & 0xFF];
}

// Top bits set in the bytes of a word whose other bits are clear.
inline int topBitCount(uint64_t tops) { return int(((tops >> 7) * 0x0101010101010101ull) >> 56); }

__attribute__((always_inline)) constexpr bool isBlank(uint8_t byte) {
    return byte == 0x20 || byte == 0x0A || byte == 0x09 || byte == 0x0D;
}
// Bytes a JSON string copies without looking further.
constexpr bool isPlainStringByte(uint8_t byte) { return byte >= 0x20 && byte != '"' && byte != '\\'; }
using UTF8::isContinuation;

struct Portable {
    // The first byte from p that a JSON string cannot copy as it is ('"', '\' or a control byte),
    // or end; adds the UTF-8 continuation bytes before it to continuations.
    static const uint8_t* stringRun(const uint8_t* p, const uint8_t* end, int64_t& continuations) {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto hasZeroByte = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
        int64_t count = 0;
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            bool special = ((word - ones * 0x20) & ~word & highs) != 0 ||  // a byte below 0x20
                           hasZeroByte(word ^ (ones * '"')) || hasZeroByte(word ^ (ones * '\\'));
            if (special) break;
            // Continuation bytes have their top bits 10.
            count += topBitCount(word & ~(word << 1) & highs);
            p += 8;
        }
        for (; p < end && isPlainStringByte(*p); ++p) count += isContinuation(*p);
        continuations += count;
        return p;
    }

    // A short JSON string: from its opening quote at p, when it closes within the 16 bytes after
    // the quote with no escape or control byte before, the byte after its closing quote, and its
    // UTF-8 continuation bytes added to continuations; otherwise null. p + 17 must be readable.
    static const uint8_t* shortString(const uint8_t* p, int64_t& continuations) {
        int64_t count = 0;
        for (const uint8_t* q = p + 1; q < p + 17; ++q) {
            if (*q == '"') {
                continuations += count;
                return q + 1;
            }
            if (!isPlainStringByte(*q)) return nullptr;
            count += isContinuation(*q);
        }
        return nullptr;
    }

    // The first byte from p that is not a JSON blank (space, tab, CR, LF), or end; counts the line
    // feeds before it and notes the last of them.
    static const uint8_t* blankRun(const uint8_t* p, const uint8_t* end, int64_t& lineFeeds,
                                   const uint8_t*& lastLineFeed) {
        for (; p < end && isBlank(*p); ++p) {
            if (*p == 0x0A) {
                ++lineFeeds;
                lastLineFeed = p;
            }
        }
        return p;
    }

    // The first byte from p that is not an ASCII digit, or end.
    static const uint8_t* digitRun(const uint8_t* p, const uint8_t* end) {
        while (p < end && uint8_t(*p - '0') <= 9) ++p;
        return p;
    }

    // Which of the 16 bytes from p are ASCII digits, a bit each.
    static unsigned digitMask(const uint8_t* p) {
        unsigned digits = 0;
        for (unsigned i = 0; i < 16; ++i) digits |= unsigned(uint8_t(p[i] - '0') <= 9) << i;
        return digits;
    }

    // Which of the 16 bytes from p equal byte, a bit each.
    static unsigned byteMask(const uint8_t* p, uint8_t byte) {
        unsigned matches = 0;
        for (unsigned i = 0; i < 16; ++i) matches |= unsigned(p[i] == byte) << i;
        return matches;
    }

    // The first byte from p equal to byte, or end.
    static const uint8_t* find(const uint8_t* p, const uint8_t* end, uint8_t byte) {
        const void* found = std::memchr(p, byte, size_t(end - p));
        return found ? static_cast<const uint8_t*>(found) : end;
    }

    // The first byte from p that is "<", or end; notes whether the bytes before it are all blanks
    // (whitespace) or not (characters), and whether a line feed is among them.
    static const uint8_t* textRun(const uint8_t* p, const uint8_t* end, bool& hasCharacters, bool& hasLineFeed) {
        for (; p < end && *p != '<'; ++p) {
            if (*p == 0x0A) hasLineFeed = true;
            else if (!isBlank(*p)) hasCharacters = true;
        }
        return p;
    }

    // Line feeds and UTF-8 continuation bytes from p to end: a formatter's position is counted
    // only where it is needed, over the whole stretch read since.
    static int64_t lineFeedCount(const uint8_t* p, const uint8_t* end) {
        int64_t count = 0;
        for (; end - p >= 8; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            count += topBitCount(zeroBytes(word ^ 0x0A0A0A0A0A0A0A0Aull));
        }
        for (; p < end; ++p) count += *p == 0x0A;
        return count;
    }
    static int64_t continuationCount(const uint8_t* p, const uint8_t* end) { return UTF8::continuationCount(p, end); }

    // The printable ASCII bytes (0x21 to 0x7F) from p to end, or enough + 1 once past enough:
    // each is a column however the text is encoded, so their count is a lower bound of columns.
    static int64_t printableCount(const uint8_t* p, const uint8_t* end, int64_t enough) {
        int64_t count = 0;
        for (; p < end && count <= enough; ++p) count += *p > 0x20 && *p < 0x80;
        return count;
    }

    // The columns of the one-line form of the container whose opening bracket is at p, as far as
    // they can be told from its bytes: its printable ASCII bytes (see printableCount) through the
    // bracket that closes it, or to end, or enough + 1 once past enough. Brackets are matched as
    // they come, also inside strings: a closing one there ends the count early, so the count never
    // exceeds the columns. When separators are spaced and the container holds no other bracket and
    // no '"', each of its commas and colons is a separator followed by a space, counted as well.
    static int64_t oneLineColumns(const uint8_t* p, const uint8_t* end, int64_t enough, bool spaced) {
        return oneLineColumnsFrom(p, end, enough, {0, 0, 0, spaced});
    }
    // What oneLineColumns has counted so far.
    struct OneLineCount {
        int64_t depth;
        int64_t printable;
        int64_t separators;
        // Flat and without strings so far, with spaced separators.
        bool countsSeparators;
    };
    static int64_t oneLineColumnsFrom(const uint8_t* p, const uint8_t* end, int64_t enough, OneLineCount count) {
        for (; p < end && count.printable <= enough; ++p) {
            const uint8_t byte = *p;
            count.printable += byte > 0x20 && byte < 0x80;
            count.separators += byte == ',' || byte == ':';
            if (byte == '"') count.countsSeparators = false;
            if ((byte | 0x20) == '{') {
                if (++count.depth > 1) count.countsSeparators = false;
            } else if ((byte | 0x20) == '}' && --count.depth == 0) {
                return std::min(count.printable + (count.countsSeparators ? count.separators : 0), enough + 1);
            }
        }
        return std::min(count.printable, enough + 1);
    }

    // Whether the first bracket among the 32 bytes after p is a closing one: a container opening
    // at p then has at most 33 bytes in its one-line form.
    static bool closesWithinTwoBlocks(const uint8_t* p) {
        for (const uint8_t* q = p + 1; q < p + 33; ++q) {
            if ((*q | 0x20) == '{') return false;
            if ((*q | 0x20) == '}') return true;
        }
        return false;
    }

    // The last line feed among count bytes, or null; eight at a time from the end. The test for a
    // zero byte is exact, so the highest byte it marks is a line feed.
    static const uint8_t* lastLineFeed(const uint8_t* p, int64_t count) {
        static_assert(std::endian::native == std::endian::little);
        const uint8_t* q = p + count;
        while (q - p >= 8) {
            q -= 8;
            uint64_t word;
            std::memcpy(&word, q, 8);
            if (uint64_t zeros = zeroBytes(word ^ 0x0A0A0A0A0A0A0A0Aull)) return q + (63 - __builtin_clzll(zeros)) / 8;
        }
        while (q > p) {
            if (*--q == 0x0A) return q;
        }
        return nullptr;
    }

private:
    // The top bit of every zero byte of a word, exactly (no borrow between bytes).
    static uint64_t zeroBytes(uint64_t word) {
        constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
        return ~(((word & lows) + lows) | word | lows);
    }
};

#if defined(__SSE2__)
struct SSE2 {
    static __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static unsigned mask(__m128i v) { return unsigned(_mm_movemask_epi8(v)); }
    static __m128i continuationBytes(__m128i v) {
        // 0x80 to 0xBF are the signed bytes below -64.
        return _mm_cmplt_epi8(v, _mm_set1_epi8(char(0xC0)));
    }
    static __m128i blankBytes(__m128i v) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))),
                            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x09)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D))));
    }

    __attribute__((always_inline)) static const uint8_t* stringRun(const uint8_t* p, const uint8_t* end,
                                                                   int64_t& continuations) {
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
        int64_t count = 0;
        while (end - p >= 16) {
            __m128i v = load(p);
            // A byte at most 0x1F is its own maximum with 0x1F.
            __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                           _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
            unsigned stops = mask(special);
            // Most strings are ASCII: continuation bytes are counted only where a byte has its top bit.
            unsigned high = mask(v);
            if (stops) {
                unsigned before = (1u << __builtin_ctz(stops)) - 1;
                if (high & before) count += bitCount16(mask(continuationBytes(v)) & before);
                continuations += count;
                return p + __builtin_ctz(stops);
            }
            if (high) count += bitCount16(mask(continuationBytes(v)));
            p += 16;
        }
        continuations += count;
        return Portable::stringRun(p, end, continuations);
    }

    // Most strings (keys above all) are short: one block decides.
    __attribute__((always_inline)) static const uint8_t* shortString(const uint8_t* p, int64_t& continuations) {
        const __m128i v = load(p + 1);
        const unsigned quotes = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        const __m128i control = _mm_set1_epi8(0x1F);
        const unsigned others = mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                                  _mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
        // The bits below the first quote; all of them when there is none.
        const unsigned before = (quotes & (0u - quotes)) - 1;
        if (quotes == 0 || (others & before)) return nullptr;
        if (mask(v) & before) continuations += bitCount16(mask(continuationBytes(v)) & before);
        return p + 2 + __builtin_ctz(quotes);
    }

    static const uint8_t* blankRun(const uint8_t* p, const uint8_t* end, int64_t& lineFeeds,
                                   const uint8_t*& lastLineFeed) {
        const __m128i lineFeed = _mm_set1_epi8(0x0A);
        while (end - p >= 16) {
            __m128i v = load(p);
            unsigned others = ~mask(blankBytes(v)) & 0xFFFF;
            unsigned feeds = mask(_mm_cmpeq_epi8(v, lineFeed));
            if (others) feeds &= (1u << __builtin_ctz(others)) - 1;
            if (feeds) {
                lineFeeds += bitCount16(feeds);
                lastLineFeed = p + (31 - __builtin_clz(feeds));
            }
            if (others) return p + __builtin_ctz(others);
            p += 16;
        }
        return Portable::blankRun(p, end, lineFeeds, lastLineFeed);
    }

    __attribute__((always_inline)) static const uint8_t* digitRun(const uint8_t* p, const uint8_t* end) {
        // Most runs end within the first block: one comparison, no loop over bytes.
        while (end - p >= 16) {
            const __m128i shifted = _mm_sub_epi8(load(p), _mm_set1_epi8('0'));
            const unsigned others = ~mask(_mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(9)), shifted)) & 0xFFFF;
            if (others) return p + __builtin_ctz(others);
            p += 16;
        }
        return Portable::digitRun(p, end);
    }

    __attribute__((always_inline)) static unsigned digitMask(const uint8_t* p) {
        const __m128i shifted = _mm_sub_epi8(load(p), _mm_set1_epi8('0'));
        return mask(_mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(9)), shifted));
    }

    __attribute__((always_inline)) static unsigned byteMask(const uint8_t* p, uint8_t byte) {
        return mask(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(char(byte))));
    }

    static const uint8_t* find(const uint8_t* p, const uint8_t* end, uint8_t byte) {
        // Most searches end within a few bytes (attribute values): one block looked at here.
        if (end - p >= 16) {
            if (unsigned found = mask(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(char(byte))))) return p + __builtin_ctz(found);
            p += 16;
        }
        return Portable::find(p, end, byte);
    }

    static const uint8_t* textRun(const uint8_t* p, const uint8_t* end, bool& hasCharacters, bool& hasLineFeed) {
        const __m128i lessThan = _mm_set1_epi8('<'), lineFeed = _mm_set1_epi8(0x0A);
        while (end - p >= 16) {
            const __m128i v = load(p);
            const unsigned stops = mask(_mm_cmpeq_epi8(v, lessThan));
            const unsigned within = stops ? (1u << __builtin_ctz(stops)) - 1 : 0xFFFF;
            if (~mask(blankBytes(v)) & within) hasCharacters = true;
            if (mask(_mm_cmpeq_epi8(v, lineFeed)) & within) hasLineFeed = true;
            if (stops) return p + __builtin_ctz(stops);
            p += 16;
        }
        return Portable::textRun(p, end, hasCharacters, hasLineFeed);
    }

    static int64_t lineFeedCount(const uint8_t* p, const uint8_t* end) {
        return matchCount(p, end, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A)); }) +
               Portable::lineFeedCount(p + ((end - p) & ~ptrdiff_t(15)), end);
    }
    static int64_t continuationCount(const uint8_t* p, const uint8_t* end) {
        return matchCount(p, end, [](__m128i v) { return continuationBytes(v); }) +
               Portable::continuationCount(p + ((end - p) & ~ptrdiff_t(15)), end);
    }

    static int64_t printableCount(const uint8_t* p, const uint8_t* end, int64_t enough) {
        // Signed, the printable bytes are the ones above 0x20; each subtracts -1 from its lane.
        // Four blocks a step, summed once a step: counting may go a few blocks past enough.
        const __m128i space = _mm_set1_epi8(0x20);
        int64_t count = 0;
        for (; end - p >= 64 && count <= enough; p += 64) {
            __m128i lanes = _mm_sub_epi8(_mm_setzero_si128(), _mm_cmpgt_epi8(load(p), space));
            lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(load(p + 16), space));
            lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(load(p + 32), space));
            lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(load(p + 48), space));
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        }
        for (; end - p >= 16 && count <= enough; p += 16) count += bitCount16(mask(_mm_cmpgt_epi8(load(p), space)));
        if (count > enough) return enough + 1;
        return count + Portable::printableCount(p, end, enough - count);
    }

    static int64_t oneLineColumns(const uint8_t* p, const uint8_t* end, int64_t enough, bool spaced) {
        // "[" and "]" read "{" and "}" with bit 0x20 set.
        const __m128i space = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
        const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','), colon = _mm_set1_epi8(':');
        Portable::OneLineCount count{0, 0, 0, spaced};
        for (; end - p >= 16; p += 16) {
            const __m128i v = load(p);
            const unsigned printable = mask(_mm_cmpgt_epi8(v, space));
            const __m128i lower = _mm_or_si128(v, space);
            const unsigned opens = mask(_mm_cmpeq_epi8(lower, open)), closes = mask(_mm_cmpeq_epi8(lower, close));
            const unsigned quotes = count.countsSeparators ? mask(_mm_cmpeq_epi8(v, quote)) : 0;
            const unsigned separators =
                count.countsSeparators ? mask(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, colon))) : 0;
            // The brackets in order, until the one that closes the first.
            for (unsigned brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
                const unsigned at = unsigned(__builtin_ctz(brackets));
                if (opens >> at & 1) {
                    if (++count.depth > 1) count.countsSeparators = false;
                } else if (--count.depth == 0) {
                    const unsigned before = (2u << at) - 1;
                    int64_t columns = count.printable + bitCount16(printable & before);
                    if (count.countsSeparators && !(quotes & before)) {
                        columns += count.separators + bitCount16(separators & before);
                    }
                    return std::min(columns, enough + 1);
                }
            }
            if (quotes) count.countsSeparators = false;
            if (count.countsSeparators) count.separators += bitCount16(separators);
            count.printable += bitCount16(printable);
            if (count.printable > enough) return enough + 1;
        }
        return Portable::oneLineColumnsFrom(p, end, enough, count);
    }

    static bool closesWithinTwoBlocks(const uint8_t* p) {
        // "[" and "]" read "{" and "}" with bit 0x20 set.
        const __m128i space = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
        const __m128i first = _mm_or_si128(load(p + 1), space), second = _mm_or_si128(load(p + 17), space);
        const unsigned opens = mask(_mm_cmpeq_epi8(first, open)) | mask(_mm_cmpeq_epi8(second, open)) << 16;
        const unsigned closes = mask(_mm_cmpeq_epi8(first, close)) | mask(_mm_cmpeq_epi8(second, close)) << 16;
        // The lowest closing bracket comes before every opening one.
        return closes != 0 && (opens == 0 || __builtin_ctz(closes) < __builtin_ctz(opens));
    }

private:
    // Bytes of the whole blocks from p that match: each match subtracts -1 from its lane, and the
    // lanes are summed before any can pass 255. Two blocks a step, into lanes of their own, so
    // that a long stretch (a window's line feeds) costs few instructions a block. Kept out of
    // line: inlined, its size changes what the compiler inlines in the formatters' loops.
    template <class Matches> __attribute__((noinline)) static int64_t matchCount(const uint8_t* p, const uint8_t* end, Matches matches) {
        const uint8_t* const stop = p + ((end - p) & ~ptrdiff_t(15));
        int64_t count = 0;
        while (p < stop) {
            const uint8_t* const batchEnd = p + std::min<ptrdiff_t>(stop - p, 255 * 32);
            __m128i first = _mm_setzero_si128(), second = _mm_setzero_si128();
            for (; batchEnd - p >= 32; p += 32) {
                first = _mm_sub_epi8(first, matches(load(p)));
                second = _mm_sub_epi8(second, matches(load(p + 16)));
            }
            if (p < batchEnd) {
                first = _mm_sub_epi8(first, matches(load(p)));
                p += 16;
            }
            const __m128i sums = _mm_add_epi64(_mm_sad_epu8(first, _mm_setzero_si128()), _mm_sad_epu8(second, _mm_setzero_si128()));
            count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        }
        return count;
    }
};
using Fast = SSE2;
#else
using Fast = Portable;
#endif

// Which implementation a formatter uses; tests choose the portable one to compare.
enum class Path : uint8_t { fast, portable };

} // namespace quorvex::ByteScan
