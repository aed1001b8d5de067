/*
 * Brings line text into forms that can be compared byte by byte: NFC, lower case, or without outer
 * white space. Lower-casing passes its result through the NFC step again, and the search chains
 * both before looking for the needle. A result may view the input or the caller's scratch string,
 * so it holds only while both are left unchanged.
 */
#include "Editing/LineKeyText.hpp"

#include <algorithm>

#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvex::LineKeyText {

namespace {

// The space separators include the no-break space U+00A0, so that is trimmed too.
bool isWhiteSpace(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 || u_charType(c) == U_SPACE_SEPARATOR;
}

// Most non-ASCII lines are already NFC: the normaliser's quick check over the UTF-8 itself
// answers that without a UTF-16 copy of each line.
bool isNFCQuickly(std::string_view text) {
    static const icu::Normalizer2* nfc = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFCInstance(status);
    }();
    // Invalid UTF-8 counts as not normalised, which sends it on to the full conversion that
    // replaces the bad bytes.
    if (!nfc || !UTF8::isValid(byteView(text))) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool normalized = nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && normalized;
}

} // namespace

// Gathers all bytes with OR and tests the high bits once at the end. 11 bytes are read as one word
// and three single bytes, whose high bit lands in the mask's lowest byte. Empty text counts as
// ASCII.
bool isAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    uint64_t bits = 0;
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        bits |= word;
        p += 8;
        left -= 8;
    }
    while (left-- > 0) bits |= static_cast<uint8_t>(*p++);
    return (bits & 0x8080808080808080ull) == 0;
}

std::string_view canonical(std::string_view text, std::string& scratch) {
    if (Unicode::isInertNFC(text) || isNFCQuickly(text)) return text;
    scratch = Unicode::nfc(text);
    return scratch;
}

std::string_view lowercased(std::string_view text, std::string& scratch) {
    if (isAscii(text)) {
        bool hasUpper = false;
        for (char c : text) hasUpper |= (c >= 'A' && c <= 'Z');
        if (!hasUpper) return text;
        scratch.assign(text);
        for (char& c : scratch)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return scratch;
    }
    // Beyond ASCII the result goes to scratch even when no letter changes.
    std::string lower;
    icu::StringByteSink<std::string> sink(&lower);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    // Lower-casing can leave sequences that are not NFC. The view may point into either local
    // string, so it is copied to scratch before they go.
    std::string renormalised;
    std::string_view result = canonical(lower, renormalised);
    scratch.assign(result);
    return scratch;
}

std::string_view trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0, end = static_cast<int32_t>(text.size());
    // An ill-formed sequence gives a negative c and stops the trimming, so its bytes are kept. For
    // a space, "a" and a tab, start ends at 1 and end at 2.
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !isWhiteSpace(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !isWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Only the haystack is converted: the needle must already be canonical, and lower-cased too when
// lowercase is set. Two scratch strings are needed because the lower-casing may read from the
// first.
bool contains(std::string_view haystack, std::string_view canonicalNeedle, bool lowercase) {
    if (canonicalNeedle.empty()) return true;
    std::string scratch, lowerScratch;
    std::string_view text = canonical(haystack, scratch);
    if (lowercase) text = lowercased(text, lowerScratch);
    return text.find(canonicalNeedle) != std::string_view::npos;
}

double distinctShare(std::vector<uint64_t>& sampled) {
    if (sampled.empty()) return 1.0;
    std::sort(sampled.begin(), sampled.end());
    // The vector keeps its length, so the division below still uses the full sample: hashes 5, 3,
    // 5, 9 give 3 / 4 = 0.75.
    const auto distinct = std::unique(sampled.begin(), sampled.end()) - sampled.begin();
    return double(distinct) / double(sampled.size());
}

} // namespace quorvex::LineKeyText
