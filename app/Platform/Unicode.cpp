#include "Platform/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Platform/UTF8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvex::Unicode {

namespace {

// Break iterators are costly to create and not thread-safe: one per thread, reused.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("The character break rules are not available.");
        return made;
    }();
    return *iterator;
}

const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !instance) throw std::runtime_error("Unicode normalisation is not available.");
    return *instance;
}

// Points the shared iterator at text (not copied) for one scope.
class IteratorOver {
public:
    explicit IteratorOver(std::u16string_view text) : iterator(characterIterator()) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&utext_, text.data(), int64_t(text.size()), &status);
        iterator.setText(&utext_, status);
    }
    ~IteratorOver() {
        UErrorCode status = U_ZERO_ERROR;
        static const UChar nothing[1] = {0};
        utext_openUChars(&utext_, nothing, 0, &status);
        iterator.setText(&utext_, status);
        utext_close(&utext_);
    }
    IteratorOver(const IteratorOver&) = delete;
    IteratorOver& operator=(const IteratorOver&) = delete;
    icu::BreakIterator& iterator;

private:
    UText utext_ = UTEXT_INITIALIZER;
};

icu::UnicodeString alias(std::u16string_view text) {
    // Read-only alias: no copy of the text.
    return icu::UnicodeString(false, text.data(), int32_t(text.size()));
}

std::u16string normalized(std::u16string_view text, bool compose) {
    const icu::Normalizer2& form = normalizer(compose);
    icu::UnicodeString source = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    if (form.isNormalized(source, status) && U_SUCCESS(status)) return std::u16string(text);
    status = U_ZERO_ERROR;
    icu::UnicodeString result = form.normalize(source, status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(result.getBuffer(), std::size_t(result.length()));
}

// A property of scalars, looked up in ICU's data 64 scalars at a time on first use; threads that
// fill one block together store the same bits.
template <bool (*has)(UChar32)>
class ScalarSet {
public:
    bool contains(char32_t scalar) { return (bitsOf(scalar) >> (scalar & 63)) & 1; }

    // The bits of the 64 scalars of scalar's block, bit i for the scalar whose low six bits are i.
    uint64_t bitsOf(char32_t scalar) {
        const std::size_t block = scalar >> 6;
        if (!((known_[block >> 6].load(std::memory_order_acquire) >> (block & 63)) & 1)) fill(block);
        return bits_[block].load(std::memory_order_relaxed);
    }

private:
    void fill(std::size_t block) {
        uint64_t bits = 0;
        for (UChar32 i = 0; i < 64; ++i)
            if (has(UChar32(block << 6) + i)) bits |= uint64_t(1) << i;
        bits_[block].store(bits, std::memory_order_relaxed);
        known_[block >> 6].fetch_or(uint64_t(1) << (block & 63), std::memory_order_release);
    }

    static constexpr std::size_t blocks = 0x110000 >> 6;
    std::atomic<uint64_t> bits_[blocks] = {};
    std::atomic<uint64_t> known_[blocks >> 6] = {};
};

// Scalars that NFC never changes and that never combine with a neighbour (quick check Yes and
// combining class 0): text made of them alone is in NFC.
bool isInert(UChar32 scalar) {
    return u_getIntPropertyValue(scalar, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(scalar) == 0;
}
using InertScalars = ScalarSet<isInert>;

// Scalars without a numeric type that are a grapheme cluster of their own beside any other such
// scalar or ASCII character (break class Other or Control).
bool isLoneNonNumericScalar(UChar32 scalar) {
    const int kind = u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return (kind == U_GCB_OTHER || kind == U_GCB_CONTROL) && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) == U_NT_NONE;
}

constinit InertScalars inertScalars;
constinit ScalarSet<isLoneNonNumericScalar> loneNonNumericScalars;

// The first byte at or after p that is not ASCII, or end.
const uint8_t* nextNonAscii(const uint8_t* p, const uint8_t* end) {
#if defined(__x86_64__)
    for (; end - p >= 16; p += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (high != 0) return p + std::countr_zero(unsigned(high));
    }
#endif
    while (p < end && *p < 0x80) ++p;
    return p;
}

// The first scalar from p on that is not inert, or bytes there that are not UTF-8, else end: one
// scalar at a time.
const uint8_t* firstNotInertScalar(const uint8_t* p, const uint8_t* end) {
    while ((p = nextNonAscii(p, end)) < end) {
        // The scalars beyond ASCII that stand here together: the words of one script mostly stay
        // within one block of 64 scalars, whose bits are asked for once.
        char32_t block = ~char32_t(0);
        uint64_t bits = 0;
        while (p < end && *p >= 0x80) {
            if (*p < 0xCC) {
                // Below U+0300, where nothing combines: only the form needs a look.
                if (*p < 0xC2 || end - p < 2 || !UTF8::isContinuation(p[1])) return p;
                p += 2;
                continue;
            }
            const UTF8::Step step = UTF8::decodeWide(p, end);
            if (!step.valid) return p;
            if (step.scalar >> 6 != block) {
                block = step.scalar >> 6;
                bits = inertScalars.bitsOf(step.scalar);
            }
            if (!((bits >> (step.scalar & 63)) & 1)) return p;
            p += step.length;
        }
    }
    return p;
}

// The lead of the first scalar in [p, end), valid UTF-8, that is not inert, else end. Only leads
// from 0xCC on start scalars from U+0300 on, where one may combine; they are found many bytes at a
// time, so that neither the ASCII between words nor the scalars below U+0300 cost a step each.
const uint8_t* firstNotInertInValid(const uint8_t* p, const uint8_t* end) {
    auto inert = [](const uint8_t* q) {
        char32_t scalar;
        if (q[0] < 0xE0)
            scalar = char32_t(q[0] & 0x1F) << 6 | (q[1] & 0x3F);
        else if (q[0] < 0xF0)
            scalar = char32_t(q[0] & 0x0F) << 12 | char32_t(q[1] & 0x3F) << 6 | (q[2] & 0x3F);
        else
            scalar = char32_t(q[0] & 0x07) << 18 | char32_t(q[1] & 0x3F) << 12 | char32_t(q[2] & 0x3F) << 6 | (q[3] & 0x3F);
        return (inertScalars.bitsOf(scalar) >> (scalar & 63)) & 1;
    };
#if defined(__x86_64__)
    // 64 bytes at a time: those without such leads, the most in text of few words beyond ASCII,
    // are passed over with one test.
    const __m128i least = _mm_set1_epi8(char(0xCC));
    for (; end - p >= 64; p += 64) {
        uint64_t leads = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
            leads |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, least), bytes)))) << (16 * part);
        }
        for (; leads; leads &= leads - 1)
            if (!inert(p + std::countr_zero(leads))) return p + std::countr_zero(leads);
    }
#endif
    for (; p < end; ++p)
        if (*p >= 0xCC && !inert(p)) return p;
    return end;
}

} // namespace

std::size_t firstNotInertNFC(std::string_view utf8, std::size_t from) {
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end = begin + utf8.size();
    const uint8_t* p = begin + std::min(from, utf8.size());
    // Long text goes a stretch at a time: the stretch is checked to be UTF-8 by the vector
    // checker, then only its leads that may start a scalar that combines are looked at. A stretch
    // ends before a byte that starts a scalar, so that it holds whole ones; one that is not UTF-8
    // is walked a scalar at a time, which finds where. Stretches start short and grow, so that a
    // walk that ends soon (the next line with a mark) checks little beyond where it ends.
    constexpr std::ptrdiff_t shortText = 64, longestStretch = 16 << 10;
    std::ptrdiff_t stretch = 256;
    while ((p = nextNonAscii(p, end)) < end) {
        if (end - p < shortText) return std::size_t(firstNotInertScalar(p, end) - begin);
        const uint8_t* to = end - p > stretch ? p + stretch : end;
        for (int back = 0; back < 3 && to < end && UTF8::isContinuation(*to); ++back) --to;
        if (!UTF8::isValid(ByteView(p, std::size_t(to - p)))) return std::size_t(firstNotInertScalar(p, end) - begin);
        if (const uint8_t* odd = firstNotInertInValid(p, to); odd < to) return std::size_t(odd - begin);
        p = to;
        stretch = std::min(2 * stretch, longestStretch);
    }
    return std::size_t(p - begin);
}

bool isInertNFC(std::string_view utf8) { return firstNotInertNFC(utf8, 0) == utf8.size(); }

namespace {

// The lead bytes of scalarsIntoAscii's scalars (CD BE, E1 BF AF, E2 84 AA), rare in any text.
constexpr bool isIntoAsciiLead(uint8_t byte) {
    return byte == intoAsciiLeads[0] || byte == intoAsciiLeads[1] || byte == intoAsciiLeads[2];
}

const uint8_t* nextIntoAsciiLeadPortable(const uint8_t* p, const uint8_t* end) {
#if defined(__x86_64__)
    const __m128i cd = _mm_set1_epi8(char(0xCD)), e1 = _mm_set1_epi8(char(0xE1)), e2 = _mm_set1_epi8(char(0xE2));
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i leads =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, cd), _mm_or_si128(_mm_cmpeq_epi8(bytes, e1), _mm_cmpeq_epi8(bytes, e2)));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(leads))) return p + std::countr_zero(mask);
    }
#endif
    while (p < end && !isIntoAsciiLead(*p)) ++p;
    return p;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline uint64_t intoAsciiLeads(__m256i bytes) {
    const __m256i found = _mm256_or_si256(
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(char(0xCD))),
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(char(0xE1))), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(char(0xE2)))));
    return uint32_t(_mm256_movemask_epi8(found));
}

// 64 bytes at a time, those of ASCII alone passed over with one test.
__attribute__((target("avx2"))) const uint8_t* nextIntoAsciiLeadWide(const uint8_t* p, const uint8_t* end) {
    for (; end - p >= 64; p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) continue;
        if (const uint64_t mask = intoAsciiLeads(a) | intoAsciiLeads(b) << 32) return p + std::countr_zero(mask);
    }
    return nextIntoAsciiLeadPortable(p, end);
}
#endif

const uint8_t* nextIntoAsciiLead(const uint8_t* p, const uint8_t* end) {
#if defined(__x86_64__)
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (wide) return nextIntoAsciiLeadWide(p, end);
#endif
    return nextIntoAsciiLeadPortable(p, end);
}

} // namespace

std::size_t firstIntoAscii(std::string_view utf8, std::size_t from) {
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end = begin + utf8.size();
    auto isOne = [end](const uint8_t* p) {
        if (p[0] == 0xCD) return end - p >= 2 && p[1] == 0xBE;
        if (end - p < 3) return false;
        return (p[0] == 0xE1 && p[1] == 0xBF && p[2] == 0xAF) || (p[0] == 0xE2 && p[1] == 0x84 && p[2] == 0xAA);
    };
    for (const uint8_t* p = begin + std::min(from, utf8.size());; ++p) {
        p = nextIntoAsciiLead(p, end);
        if (p == end) return utf8.size();
        if (isOne(p)) return std::size_t(p - begin);
    }
}

bool startsNFCSegment(char32_t scalar) {
    static const icu::Normalizer2& nfc = normalizer(true);
    return nfc.hasBoundaryBefore(UChar32(scalar));
}

std::vector<int64_t> graphemeBoundaries(std::u16string_view text) {
    std::vector<int64_t> boundaries{0};
    if (text.empty()) return boundaries;
    IteratorOver over(text);
    for (int32_t position = over.iterator.next(); position != icu::BreakIterator::DONE; position = over.iterator.next())
        boundaries.push_back(position);
    return boundaries;
}

std::vector<int64_t> graphemeBoundaries(ByteView utf8) {
    DecodedText decoded = UTF8::decodeWithSpans(utf8);
    std::vector<int64_t> boundaries = graphemeBoundaries(decoded.text);
    for (int64_t& boundary : boundaries) boundary = decoded.byteOffset(boundary);
    return boundaries;
}

int64_t graphemeCount(std::u16string_view text) { return int64_t(graphemeBoundaries(text).size()) - 1; }

int64_t graphemeCount(ByteView utf8) {
    bool ascii = true;
    for (uint8_t byte : utf8) ascii = ascii && byte < 0x80;
    // ASCII clusters are single bytes except CR LF.
    if (ascii) {
        int64_t count = int64_t(utf8.size());
        for (std::size_t i = 1; i < utf8.size(); ++i) count -= (utf8[i - 1] == '\r' && utf8[i] == '\n');
        return count;
    }
    return graphemeCount(UTF8::toUTF16(utf8));
}

std::pair<int64_t, int64_t> graphemeCluster(std::u16string_view text, int64_t offset) {
    if (text.empty()) return {0, 0};
    IteratorOver over(text);
    int32_t at = int32_t(std::clamp<int64_t>(offset, 0, int64_t(text.size()) - 1));
    int32_t end = over.iterator.following(at);
    int32_t start = over.iterator.previous();
    return {start, end};
}

std::pair<int64_t, int64_t> lastGraphemeCluster(std::u16string_view text) {
    if (text.empty()) return {0, 0};
    return graphemeCluster(text, int64_t(text.size()) - 1);
}

namespace {

// Whether the rules surely put a cluster boundary between two scalars, whatever stands before
// them: most pairs are settled here; the others are left to the break iterator.
bool surelyBreaks(char32_t before, char32_t after) {
    if (before < 0x80 && after < 0x80) return !(before == '\r' && after == '\n');
    const int left = u_getIntPropertyValue(UChar32(before), UCHAR_GRAPHEME_CLUSTER_BREAK);
    const int right = u_getIntPropertyValue(UChar32(after), UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (left == U_GCB_CR) return right != U_GCB_LF;
    if (left == U_GCB_CONTROL || left == U_GCB_LF) return true;
    if (right == U_GCB_CONTROL || right == U_GCB_CR || right == U_GCB_LF) return true;
    if (right == U_GCB_EXTEND || right == U_GCB_ZWJ || right == U_GCB_SPACING_MARK) return false;
    switch (left) {
    case U_GCB_OTHER: return true;
    case U_GCB_L: return right != U_GCB_L && right != U_GCB_V && right != U_GCB_LV && right != U_GCB_LVT;
    case U_GCB_LV:
    case U_GCB_V: return right != U_GCB_V && right != U_GCB_T;
    case U_GCB_LVT:
    case U_GCB_T: return right != U_GCB_T;
    default: return false;
    }
}

} // namespace

std::size_t graphemeEnd(std::string_view utf8, std::size_t from) {
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* end = begin + utf8.size();
    const UTF8::Step first = UTF8::decodeStep(begin + from, end);
    const std::size_t next = from + std::size_t(first.length);
    if (next >= utf8.size() || surelyBreaks(first.scalar, UTF8::decodeStep(begin + next, end).scalar)) return next;
    UText text = UTEXT_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text, utf8.data(), int64_t(utf8.size()), &status);
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(&text, status);
    const int32_t found = U_SUCCESS(status) ? iterator.following(int32_t(from)) : icu::BreakIterator::DONE;
    // The shared iterator must not keep pointing at text it does not own.
    static const char nothing[1] = {0};
    utext_openUTF8(&text, nothing, 0, &status);
    iterator.setText(&text, status);
    utext_close(&text);
    return found == icu::BreakIterator::DONE || std::size_t(found) <= from ? next : std::size_t(found);
}

uint64_t loneNonNumericScalarsBeside(char32_t scalar) { return loneNonNumericScalars.bitsOf(scalar); }

bool isNumeric(char32_t scalar) {
    if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

int displayWidth(char32_t scalar) {
    if (scalar < 0x7F) return 1;
    const UChar32 c = UChar32(scalar);
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_FORMAT_CHAR: return 0;
    default: break;
    }
    // Hangul vowels and final consonants join the syllable their leading consonant starts.
    if ((scalar >= 0x1160 && scalar <= 0x11FF) || (scalar >= 0xD7B0 && scalar <= 0xD7FF)) return 0;
    const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
    return 1;
}

std::vector<std::pair<int64_t, int64_t>> emojiSequences(std::u16string_view text) {
    std::vector<std::pair<int64_t, int64_t>> found;
    // Nothing below U+203C is a picture without U+FE0F or U+20E3 after it, which lie above it too:
    // most rows are done here.
    if (std::none_of(text.begin(), text.end(), [](char16_t unit) { return unit >= 0x203C; })) return found;
    const int64_t size = int64_t(text.size());
    // The scalar at i and its units; none past the end.
    auto at = [&](int64_t i) -> std::pair<UChar32, int64_t> {
        if (i >= size) return {-1, 0};
        UChar32 c;
        int32_t next = int32_t(i);
        U16_NEXT(text.data(), next, int32_t(size), c);
        return {c, next - i};
    };
    auto has = [](UChar32 c, UProperty property) { return c >= 0 && u_hasBinaryProperty(c, property); };
    auto isModifier = [](UChar32 c) { return c >= 0x1F3FB && c <= 0x1F3FF; };
    auto isRegionalIndicator = [](UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    auto isKeycapBase = [](UChar32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; };
    constexpr UChar32 textStyle = 0xFE0E, emojiStyle = 0xFE0F, keycap = 0x20E3, joiner = 0x200D;
    for (int64_t i = 0; i < size;) {
        // Most characters can start no picture, whatever follows: below U+203C only a digit, "#",
        // "*", "©" and "®" can (followed by U+FE0F or U+20E3), and no ideograph, syllable or
        // character of the private use area can.
        const char16_t unit = text[size_t(i)];
        if (unit < 0x203C) {
            const bool mayBeKeycapOrAsked = (unit >= '0' && unit <= '9') || unit == '#' || unit == '*' || unit == 0xA9 || unit == 0xAE;
            const char16_t following = i + 1 < size ? text[size_t(i) + 1] : 0;
            if (!mayBeKeycapOrAsked || (following != 0xFE0F && following != 0x20E3)) {
                ++i;
                continue;
            }
        } else if ((unit >= 0x3400 && unit < 0xD800) || unit >= 0xE000) {
            ++i;
            continue;
        }
        const auto [c, units] = at(i);
        const auto [next, nextUnits] = at(i + units);
        const UChar32 afterNext = at(i + units + nextUnits).first;
        bool picture = false;
        if (next != textStyle) {
            picture = has(c, UCHAR_EMOJI_PRESENTATION) ||
                      (isKeycapBase(c) && (next == keycap || (next == emojiStyle && afterNext == keycap))) ||
                      (has(c, UCHAR_EMOJI) && (next == emojiStyle || (isModifier(next) && has(c, UCHAR_EMOJI_MODIFIER_BASE)) ||
                                               (next == joiner && has(afterNext, UCHAR_EXTENDED_PICTOGRAPHIC))));
        }
        if (!picture) {
            i += units;
            continue;
        }
        int64_t end = i + units;
        if (isRegionalIndicator(c) && isRegionalIndicator(next)) end += nextUnits;
        while (end < size) {
            const auto [d, dUnits] = at(end);
            if (d == emojiStyle || d == keycap || isModifier(d) || (d >= 0xE0020 && d <= 0xE007F)) {
                end += dUnits;
                continue;
            }
            const auto [joined, joinedUnits] = at(end + dUnits);
            if (d != joiner || !has(joined, UCHAR_EXTENDED_PICTOGRAPHIC)) break;
            end += dUnits + joinedUnits;
        }
        found.emplace_back(i, end);
        i = end;
    }
    return found;
}

std::vector<DisplayCluster> displayClusters(ByteView utf8) {
    std::vector<DisplayCluster> clusters;
    // Printable ASCII is one column a byte; only CR LF is a cluster of two.
    bool ascii = true;
    for (uint8_t byte : utf8) ascii = ascii && byte < 0x80;
    if (ascii) {
        clusters.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            std::size_t length = utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 2 : 1;
            clusters.push_back({int64_t(i), int64_t(i + length), 1});
            i += length - 1;
        }
        return clusters;
    }
    DecodedText decoded = UTF8::decodeWithSpans(utf8);
    std::vector<int64_t> boundaries = graphemeBoundaries(decoded.text);
    clusters.reserve(boundaries.size());
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        std::u16string_view cluster(decoded.text.data() + boundaries[i - 1], std::size_t(boundaries[i] - boundaries[i - 1]));
        int width = 0;
        bool pictograph = false, emojiSelector = false;
        UTF8::forEachScalar(cluster, [&](char32_t scalar, int64_t, int) {
            width = std::max(width, displayWidth(scalar));
            pictograph = pictograph || u_hasBinaryProperty(UChar32(scalar), UCHAR_EXTENDED_PICTOGRAPHIC);
            emojiSelector = emojiSelector || scalar == 0xFE0F;
        });
        if (pictograph && emojiSelector) width = 2;
        clusters.push_back({decoded.byteOffset(boundaries[i - 1]), decoded.byteOffset(boundaries[i]), width});
    }
    return clusters;
}

int64_t displayWidth(ByteView utf8) {
    bool ascii = true;
    for (uint8_t byte : utf8) ascii = ascii && byte < 0x80;
    if (ascii) return graphemeCount(utf8);
    int64_t width = 0;
    for (const DisplayCluster& cluster : displayClusters(utf8)) width += cluster.width;
    return width;
}

std::u16string nfd(std::u16string_view text) { return normalized(text, false); }
std::u16string nfc(std::u16string_view text) { return normalized(text, true); }

bool isNFC(std::string_view utf8) {
    if (isInertNFC(utf8)) return true;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    bool result = normalizer(true).isNormalized(text, status);
    return U_SUCCESS(status) && result && UTF8::isValid(byteView(utf8));
}

std::string nfc(std::string_view utf8) {
    if (isInertNFC(utf8)) return std::string(utf8);
    std::string source = UTF8::repaired(byteView(utf8));
    const icu::Normalizer2& form = normalizer(true);
    UErrorCode status = U_ZERO_ERROR;
    std::string result;
    icu::StringByteSink<std::string> sink(&result, int32_t(source.size()));
    form.normalizeUTF8(0, icu::StringPiece(source.data(), int32_t(source.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return source;
    return result;
}

uint8_t combiningClass(char32_t scalar) { return u_getCombiningClass(UChar32(scalar)); }

} // namespace quorvex::Unicode
