/*
 * Lets ICU read a SegmentedText as UTF-16 through the UText interface, decoding about 2 KB at a
 * time. After open, ICU calls access to move; it reuses the decoded chunk when the index lies in
 * it, and otherwise fills a new one and sets the offset within it. Two tables built with each
 * chunk translate between byte offsets and UTF-16 units, so ICU's native indexes are byte offsets
 * in the text. The UText keeps only a pointer to the text, which must outlive it.
 */
#include "Search/SegmentedUText.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/UTF8.hpp"

namespace quorvex::SegmentedUText {

namespace {

// Bytes decoded per chunk (a scalar that starts inside may run up to 3 bytes past it).
constexpr int64_t kChunkBytes = 2048;
constexpr int64_t kRawBytes = kChunkBytes + 4;

// Lives in the extra space that open requests from utext_setup, so each UText has its own chunk
// and nothing here frees it.
struct Chunk {
    UChar units[kRawBytes + 1];
    int32_t unitToNative[kRawBytes + 2];  // chunk-relative native offset of each unit, plus the end
    int32_t nativeToUnit[kRawBytes + 2];  // unit of the scalar holding each chunk-relative byte
    uint8_t raw[kRawBytes];
};

const SegmentedText& textOf(const UText* ut) { return *static_cast<const SegmentedText*>(ut->context); }
const char16_t* tableOf(const UText* ut) { return static_cast<const char16_t*>(ut->p); }
Chunk& chunkOf(const UText* ut) { return *static_cast<Chunk*>(ut->pExtra); }

// Decodes the chunk that starts at native index start (a scalar boundary).
void fill(UText* ut, int64_t start) {
    const SegmentedText& text = textOf(ut);
    Chunk& chunk = chunkOf(ut);
    const int64_t rawCount = text.copy(start, kRawBytes, chunk.raw);
    // Scalars start only before stop, but the bytes up to rawCount stay available to finish the
    // last one: a 3-byte scalar at 2046 is decoded whole and the chunk ends at 2049.
    const int64_t stop = std::min<int64_t>(rawCount, kChunkBytes);
    int32_t unit = 0;
    int64_t at = 0;
    int32_t indexingLimit = -1;
    // With a table each byte is one unit, so offsets and units agree over the whole chunk; the
    // table needs an entry for every byte value that occurs.
    if (const char16_t* table = tableOf(ut)) {
        for (; at < stop; ++at, ++unit) {
            chunk.units[unit] = table[chunk.raw[at]];
            chunk.unitToNative[unit] = int32_t(at);
            chunk.nativeToUnit[at] = unit;
        }
    } else {
        while (at < stop) {
            uint8_t lead = chunk.raw[at];
            if (lead < 0x80) {
                chunk.units[unit] = lead;
                chunk.unitToNative[unit] = int32_t(at);
                chunk.nativeToUnit[at] = unit;
                ++unit;
                ++at;
                continue;
            }
            // Units before the first non-ASCII byte equal their byte offsets, and ICU skips the
            // mapping functions for them. For "abéc" the limit is 2: c is unit 3 but byte 4.
            if (indexingLimit < 0) indexingLimit = unit;
            const UTF8::Step step = UTF8::decodeStep(chunk.raw + at, chunk.raw + rawCount);
            const char32_t scalar = step.scalar;
            const int length = step.length;
            // Every byte of a scalar maps to its first unit, so an index inside a character lands
            // on its start.
            for (int i = 0; i < length; ++i) chunk.nativeToUnit[at + i] = unit;
            if (scalar >= 0x10000) {
                chunk.units[unit] = UChar(UTF8::highSurrogate(scalar));
                chunk.units[unit + 1] = UChar(UTF8::lowSurrogate(scalar));
                chunk.unitToNative[unit] = chunk.unitToNative[unit + 1] = int32_t(at);
                unit += 2;
            } else {
                chunk.units[unit] = UChar(scalar);
                chunk.unitToNative[unit] = int32_t(at);
                ++unit;
            }
            at += length;
        }
    }
    // The end needs entries too, because the offset may stand just past the last unit and a
    // backward access may ask for chunkNativeLimit itself.
    chunk.unitToNative[unit] = int32_t(at);
    chunk.nativeToUnit[at] = unit;
    ut->chunkContents = chunk.units;
    ut->chunkLength = unit;
    ut->chunkNativeStart = start;
    ut->chunkNativeLimit = start + at;
    ut->nativeIndexingLimit = indexingLimit < 0 ? unit : indexingLimit;
    ut->chunkOffset = 0;
}

// The start of the scalar that holds index (index itself when it starts one).
int64_t scalarStart(const UText* ut, int64_t index) {
    if (tableOf(ut) || index <= 0 || index >= textOf(ut).length()) return index;
    uint8_t window[8];
    // A UTF-8 sequence has at most 4 bytes, so its start is at most 3 bytes back.
    int64_t from = std::max<int64_t>(0, index - 3);
    int64_t count = textOf(ut).copy(from, index - from + 4, window);
    if (!UTF8::isContinuation(window[index - from])) return index;
    for (int64_t candidate = index - 1; candidate >= from; --candidate) {
        if (UTF8::isContinuation(window[candidate - from])) continue;
        int length = UTF8::decodeStep(window + (candidate - from), window + count).length;
        // The sequence found must reach past index. In C3 A9 80 with index on the 80, the C3
        // covers only two bytes, so the stray byte starts its own step.
        return candidate + length > index ? candidate : index;
    }
    return index;
}

// index must lie in [chunkNativeStart, chunkNativeLimit]; the table is read without a check.
void setOffset(UText* ut, int64_t index) {
    ut->chunkOffset = chunkOf(ut).nativeToUnit[index - ut->chunkNativeStart];
}

int64_t U_CALLCONV nativeLength(UText* ut) { return textOf(ut).length(); }

// Forward access needs the character at index, so a chunk serves [start, limit); backward access
// needs the one before it, so the chunk serves (start, limit]. Returns false when there is no
// character in that direction.
UBool U_CALLCONV access(UText* ut, int64_t index, UBool forward) {
    const int64_t length = textOf(ut).length();
    index = std::clamp<int64_t>(index, 0, length);
    if (forward) {
        if (index >= ut->chunkNativeStart && index < ut->chunkNativeLimit) {
            setOffset(ut, index);
            return true;
        }
        if (index >= length) {
            if (ut->chunkNativeLimit != length || ut->chunkLength == 0) {
                // Starting about 1024 bytes before the end keeps the end within one chunk and
                // leaves decoded text behind it for moving backwards.
                fill(ut, scalarStart(ut, std::max<int64_t>(0, length - kChunkBytes / 2)));
            }
            ut->chunkOffset = ut->chunkLength;
            return false;
        }
        fill(ut, scalarStart(ut, index));
        setOffset(ut, index);
        return true;
    }
    if (index > ut->chunkNativeStart && index <= ut->chunkNativeLimit) {
        setOffset(ut, index);
        return true;
    }
    if (index <= 0) {
        // A newly opened UText also has chunkNativeStart 0, so the zero length is what shows that
        // nothing has been decoded yet.
        if (ut->chunkNativeStart != 0 || ut->chunkLength == 0) fill(ut, 0);
        ut->chunkOffset = 0;
        return false;
    }
    // Puts nearly the whole chunk before index for backward movement. For index 10000 it starts at
    // 7960; the 8 spare bytes cover the up to 3 that scalarStart may step back, so the chunk still
    // reaches index.
    fill(ut, scalarStart(ut, std::max<int64_t>(0, index - (kChunkBytes - 8))));
    setOffset(ut, std::min(index, ut->chunkNativeLimit));
    return true;
}

int32_t U_CALLCONV extract(UText* ut, int64_t start, int64_t limit, UChar* dest, int32_t capacity,
                           UErrorCode* status) {
    if (U_FAILURE(*status)) return 0;
    if (capacity < 0 || (dest == nullptr && capacity > 0) || start > limit) {
        *status = U_ILLEGAL_ARGUMENT_ERROR;
        return 0;
    }
    const int64_t length = textOf(ut).length();
    start = scalarStart(ut, std::clamp<int64_t>(start, 0, length));
    limit = scalarStart(ut, std::clamp<int64_t>(limit, 0, length));
    int32_t written = 0;
    int64_t index = start;
    while (index < limit) {
        access(ut, index, true);
        int32_t from = ut->chunkOffset;
        int32_t to = ut->chunkLength;
        // The last chunk may run past limit, so it is cut at the unit where limit falls.
        if (ut->chunkNativeLimit > limit) to = chunkOf(ut).nativeToUnit[limit - ut->chunkNativeStart];
        for (int32_t u = from; u < to; ++u, ++written) {
            // Counting goes on past capacity, so the caller learns the full length. For 5 units,
            // capacity 6 adds a terminator, 5 gives the warning, and 4 gives the overflow error
            // while still returning 5.
            if (written < capacity) dest[written] = ut->chunkContents[u];
        }
        index = std::min(limit, ut->chunkNativeLimit);
    }
    // Leaves the iteration position at limit, as ICU expects of extract.
    access(ut, limit, true);
    if (written < capacity) {
        dest[written] = 0;
    } else if (written == capacity) {
        *status = U_STRING_NOT_TERMINATED_WARNING;
    } else {
        *status = U_BUFFER_OVERFLOW_ERROR;
    }
    return written;
}

int64_t U_CALLCONV mapOffsetToNative(const UText* ut) {
    return ut->chunkNativeStart + chunkOf(ut).unitToNative[ut->chunkOffset];
}

int32_t U_CALLCONV mapNativeIndexToUTF16(const UText* ut, int64_t index) {
    return chunkOf(ut).nativeToUnit[index - ut->chunkNativeStart];
}

// Declared ahead because kFunctions refers to clone, while clone calls open, which needs
// kFunctions.
UText* U_CALLCONV clone(UText* dest, const UText* source, UBool deep, UErrorCode* status);

void U_CALLCONV close(UText*) {}

// The entries are positional; the two nulls after extract are replace and copy, absent because the
// text is read-only.
const UTextFuncs kFunctions = {
    sizeof(UTextFuncs), 0, 0, 0, clone, nativeLength, access, extract,
    nullptr, nullptr, mapOffsetToNative, mapNativeIndexToUTF16, close, nullptr, nullptr, nullptr,
};

UText* U_CALLCONV clone(UText* dest, const UText* source, UBool deep, UErrorCode* status) {
    if (U_FAILURE(*status)) return dest;
    // A deep clone would need its own copy of the text, so only shallow ones are made, sharing the
    // source's SegmentedText.
    if (deep) {
        *status = U_UNSUPPORTED_ERROR;
        return dest;
    }
    dest = open(dest, textOf(source), tableOf(source), status);
    if (U_FAILURE(*status)) return dest;
    std::memcpy(dest->pExtra, source->pExtra, sizeof(Chunk));
    // Must point at the clone's own units: the source refills its chunk in place, which would
    // change the text under the clone.
    dest->chunkContents = chunkOf(dest).units;
    dest->chunkLength = source->chunkLength;
    dest->chunkNativeStart = source->chunkNativeStart;
    dest->chunkNativeLimit = source->chunkNativeLimit;
    dest->nativeIndexingLimit = source->nativeIndexingLimit;
    dest->chunkOffset = source->chunkOffset;
    return dest;
}

} // namespace

UText* open(UText* ut, const SegmentedText& text, const char16_t* singleByteTable, UErrorCode* status) {
    if (U_FAILURE(*status)) return ut;
    ut = utext_setup(ut, int32_t(sizeof(Chunk)), status);
    if (U_FAILURE(*status)) return ut;
    ut->pFuncs = &kFunctions;
    ut->context = &text;
    ut->p = singleByteTable;
    ut->providerProperties = 0; // chunks are refilled in place
    ut->chunkContents = chunkOf(ut).units;
    ut->chunkLength = 0;
    // An empty chunk at 0 contains no index, so the first access decodes.
    ut->chunkNativeStart = ut->chunkNativeLimit = 0;
    ut->nativeIndexingLimit = 0;
    ut->chunkOffset = 0;
    return ut;
}

} // namespace quorvex::SegmentedUText
