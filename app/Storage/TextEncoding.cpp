/*
 * Converts text between document bytes and UTF-16 for UTF-8 and two single-byte encodings, and
 * works out how many bytes a deletion at the caret covers. The single-byte paths share one table
 * for 0x80 to 0x9F, and their decoding first looks at the whole run to decide how that range is
 * read. The deletion methods decode a stretch of bytes with its offsets, find the grapheme cluster
 * at one end, and map the cluster's scalar boundaries back to bytes. They only measure or build
 * replacement bytes and change nothing themselves, and they judge the cluster solely by the bytes
 * passed in.
 */
#include "Storage/TextEncoding.hpp"

#include <algorithm>

#include "Platform/Unicode.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five bytes the code page leaves unassigned.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool isUnassignedInWindows1252(uint8_t byte) {
    return byte >= 0x80 && byte <= 0x9F && windows1252High[byte - 0x80] == 0;
}

// The character of one byte; a Windows-1252 unassigned byte reads as Latin-1.
char16_t singleByteCharacter(TextEncoding::Kind kind, uint8_t byte) {
    if (kind == TextEncoding::windows1252 && byte >= 0x80 && byte <= 0x9F && windows1252High[byte - 0x80] != 0)
        return windows1252High[byte - 0x80];
    return char16_t(byte);
}

// A Windows-1252 run that holds an unassigned byte is read wholly as Latin-1, so that its
// 0x80 to 0x9F bytes all show as control characters rather than a mixture.
TextEncoding::Kind effectiveSingleByteKind(TextEncoding::Kind kind, ByteView bytes) {
    // Alone, byte 0x80 reads as U+20AC, but in the run 0x80 0x81 the unassigned 0x81 turns both
    // into U+0080 and U+0081.
    if (kind != TextEncoding::windows1252) return kind;
    return std::any_of(bytes.begin(), bytes.end(), isUnassignedInWindows1252) ? TextEncoding::latin1 : kind;
}

// The byte of a scalar in a single-byte encoding. Windows-1252 also takes back the five
// unassigned bytes' Latin-1 characters, so that text decoded from any byte encodes again.
std::optional<uint8_t> singleByte(TextEncoding::Kind kind, char32_t scalar) {
    // Both single-byte encodings agree with Latin-1 outside 0x80 to 0x9F, so these scalars need no
    // lookup.
    if (scalar < 0x80 || (scalar >= 0xA0 && scalar <= 0xFF)) return uint8_t(scalar);
    if (kind == TextEncoding::latin1) return scalar <= 0xFF ? std::optional<uint8_t>(uint8_t(scalar)) : std::nullopt;
    if (scalar >= 0x80 && scalar <= 0x9F && isUnassignedInWindows1252(uint8_t(scalar))) return uint8_t(scalar);
    // The table is searched backwards from character to byte: U+20AC sits at index 0 and gives
    // 0x80. Zero entries are skipped because they mark unassigned bytes, not a character.
    for (std::size_t i = 0; i < windows1252High.size(); ++i)
        if (windows1252High[i] != 0 && windows1252High[i] == scalar) return uint8_t(0x80 + i);
    return std::nullopt;
}

// All or nothing: one scalar without a byte in the encoding discards the whole result. UTF-8 never
// takes that path.
std::optional<Bytes> encodeScalars(TextEncoding::Kind kind, const std::u32string& scalars) {
    Bytes bytes;
    bytes.reserve(scalars.size());
    for (char32_t scalar : scalars) {
        if (kind == TextEncoding::utf8) {
            std::string encoded;
            UTF8::append(encoded, scalar);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        } else if (auto byte = singleByte(kind, scalar)) {
            bytes.push_back(*byte);
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::u32string scalarsOf(std::u16string_view text) {
    std::u32string scalars;
    UTF8::forEachScalar(text, [&](char32_t scalar, int64_t, int) { scalars.push_back(scalar); });
    return scalars;
}

// UTF-16 offsets at which the scalars of text[start, end) begin.
std::vector<int64_t> scalarStarts(std::u16string_view text, int64_t start, int64_t end) {
    std::vector<int64_t> starts;
    // The callback's offsets count from the start of the substring, so start is added to make them
    // offsets into text.
    UTF8::forEachScalar(text.substr(std::size_t(start), std::size_t(end - start)),
                        [&](char32_t, int64_t offset, int) { starts.push_back(start + offset); });
    return starts;
}

// Gives the UTF-8 form of each byte taken by itself. In UTF-8 a byte from 0x80 up is no character
// alone, so it maps to the replacement character; in Windows-1252, 0x80 maps to the three bytes E2
// 82 AC.
TextEncoding::UTF8Table buildTable(TextEncoding::Kind kind) {
    TextEncoding::UTF8Table table{};
    for (int byte = 0; byte < 256; ++byte) {
        std::string encoded;
        if (kind == TextEncoding::utf8) UTF8::append(encoded, byte < 0x80 ? char32_t(byte) : UTF8::replacementCharacter);
        else UTF8::append(encoded, singleByteCharacter(kind, uint8_t(byte)));
        table[byte].count = uint8_t(encoded.size());
        std::copy(encoded.begin(), encoded.end(), table[byte].bytes.begin());
    }
    return table;
}

// Each entry is decided without its neighbours, so Windows-1252 0x80 is U+20AC here even where
// decode would read the surrounding run as Latin-1.
TextEncoding::UTF16Table buildUTF16Table(TextEncoding::Kind kind) {
    TextEncoding::UTF16Table table{};
    for (int byte = 0; byte < 256; ++byte) {
        table[std::size_t(byte)] = kind == TextEncoding::utf8 ? (byte < 0x80 ? char16_t(byte) : char16_t(UTF8::replacementCharacter))
                                                              : singleByteCharacter(kind, uint8_t(byte));
    }
    return table;
}

// One table per encoding, built once on first use.
template <typename Table>
const Table& perEncoding(TextEncoding encoding, Table (*build)(TextEncoding::Kind)) {
    // The order of these entries must match the numeric values of Kind, which index them below.
    // The static belongs to the Table type, not to the build function, so two builders returning
    // the same type would share whichever tables were made first.
    static const std::array<Table, 3> tables = {build(TextEncoding::utf8), build(TextEncoding::windows1252),
                                                build(TextEncoding::latin1)};
    return tables[std::size_t(encoding.kind())];
}

} // namespace

std::string_view TextEncoding::displayName() const {
    switch (kind_) {
    case utf8: return "UTF-8";
    case windows1252: return "Windows-1252";
    case latin1: return "ISO-8859-1";
    }
    return "UTF-8";
}

std::optional<Bytes> TextEncoding::encode(std::u16string_view text) const {
    if (kind_ == utf8) {
        std::string encoded = UTF8::fromUTF16(text);
        return Bytes(encoded.begin(), encoded.end());
    }
    return encodeScalars(kind_, scalarsOf(text));
}

std::optional<Bytes> TextEncoding::encode(std::string_view utf8Text) const {
    if (kind_ == utf8) {
        std::string repaired = UTF8::repaired(byteView(utf8Text));
        return Bytes(repaired.begin(), repaired.end());
    }
    // The single-byte encodings go through UTF-16 so that both overloads apply the same mapping.
    return encode(UTF8::toUTF16(byteView(utf8Text)));
}

std::optional<std::u16string> TextEncoding::firstUnrepresentableCharacter(std::u16string_view text) const {
    // The whole text is tried first, so the search for grapheme boundaries is paid for only when
    // something cannot be encoded.
    if (kind_ == utf8 || encode(text)) return std::nullopt;
    std::vector<int64_t> boundaries = Unicode::graphemeBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        // The cluster is reported whole: for "e" followed by U+0301 in Latin-1 the result holds
        // both units, though only the accent has no byte.
        std::u16string_view character = text.substr(std::size_t(boundaries[i]), std::size_t(boundaries[i + 1] - boundaries[i]));
        if (!encode(character)) return std::u16string(character);
    }
    return std::nullopt;
}

std::u16string TextEncoding::decode(ByteView bytes) const {
    if (kind_ == utf8) return UTF8::toUTF16(bytes);
    // The choice depends on the entire run passed in, so decoding the same bytes in smaller chunks
    // can give different characters.
    Kind kind = effectiveSingleByteKind(kind_, bytes);
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = singleByteCharacter(kind, bytes[i]);
    return text;
}

DecodedText TextEncoding::decodeWithSpans(ByteView bytes) const {
    if (kind_ == utf8) return UTF8::decodeWithSpans(bytes);
    DecodedText decoded;
    decoded.text = decode(bytes);
    // One byte gives one UTF-16 unit, so the offsets equal the indexes. The extra entry maps the
    // end of the text: 3 bytes give 0, 1, 2, 3.
    decoded.unitByteOffsets.resize(bytes.size() + 1);
    for (std::size_t i = 0; i <= bytes.size(); ++i) decoded.unitByteOffsets[i] = int64_t(i);
    return decoded;
}

const TextEncoding::UTF8Table& TextEncoding::utf8Table(TextEncoding encoding) {
    return perEncoding(encoding, buildTable);
}

const TextEncoding::UTF16Table& TextEncoding::utf16Table(TextEncoding encoding) {
    return perEncoding(encoding, buildUTF16Table);
}

std::optional<std::u32string> TextEncoding::lastDeletionCluster(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    auto [start, end] = Unicode::lastGraphemeCluster(text);
    return scalarsOf(text.substr(std::size_t(start), std::size_t(end - start)));
}

// Keeps everything up to the first virama, plus any zero-width non-joiners or joiners directly
// after it, and drops the rest. U+0915 U+094D U+0937 becomes U+0915 U+094D; scalars without a
// virama come back unchanged.
std::u32string TextEncoding::endingAtFirstVirama(std::u32string scalars) {
    auto virama = std::find_if(scalars.begin(), scalars.end(),
                               [](char32_t s) { return Unicode::combiningClass(s) == Unicode::viramaCombiningClass; });
    if (virama == scalars.end()) return scalars;
    auto cut = virama + 1;
    while (cut != scalars.end() && (*cut == 0x200C || *cut == 0x200D)) ++cut;
    scalars.erase(cut, scalars.end());
    return scalars;
}

// Gives a length only when the last cluster has at least two scalars. "e" followed by U+0301 in
// UTF-8 is 1 + 2 bytes, so the result is 3; a lone "e" gives nullopt.
std::optional<int64_t> TextEncoding::backwardDeletionLength(ByteView endOf) const {
    DecodedText decoded = decodeWithSpans(endOf);
    if (decoded.text.empty()) return std::nullopt;
    auto [start, end] = Unicode::lastGraphemeCluster(decoded.text);
    if (scalarStarts(decoded.text, start, end).size() < 2) return std::nullopt;
    return decoded.byteCount() - decoded.byteOffset(start);
}

std::optional<int64_t> TextEncoding::forwardDeletionLength(ByteView startOf) const {
    DecodedText decoded = decodeWithSpans(startOf);
    if (decoded.text.empty()) return std::nullopt;
    auto [start, end] = Unicode::graphemeCluster(decoded.text, 0);
    std::u16string_view cluster = std::u16string_view(decoded.text).substr(0, std::size_t(end));
    // Counts scalars rather than units, because the cut must later be found among the scalar
    // starts.
    std::size_t kept = endingAtFirstVirama(scalarsOf(cluster)).size();
    if (kept < 2) return std::nullopt;
    std::vector<int64_t> starts = scalarStarts(decoded.text, 0, end);
    // When the whole cluster is kept there is no next scalar, so its end is used. For U+0915
    // U+094D U+0937, provided they form one cluster, two scalars are kept and the third starts at
    // unit 2, which is byte 6 in UTF-8.
    int64_t keptEnd = kept < starts.size() ? starts[kept] : end;
    return decoded.byteOffset(keptEnd);
}

// Removes only the last scalar of the decomposed cluster. A precomposed U+00E9 decomposes to "e"
// and U+0301, so in UTF-8 the result is a length of 2 with the single byte of "e" to put in its
// place.
std::optional<TextEncoding::DecomposingDeletion> TextEncoding::decomposingDeletion(ByteView endOf) const {
    DecodedText decoded = decodeWithSpans(endOf);
    if (decoded.text.empty()) return std::nullopt;
    auto [start, end] = Unicode::lastGraphemeCluster(decoded.text);
    std::u16string_view cluster = std::u16string_view(decoded.text).substr(std::size_t(start), std::size_t(end - start));
    std::u32string original = scalarsOf(cluster);
    std::u32string remaining = scalarsOf(Unicode::nfd(cluster));
    remaining.pop_back();
    // A cluster that decomposes to one scalar has nothing left to write back, so there is no
    // partial deletion to offer.
    if (remaining.empty()) return std::nullopt;

    // Scalars that decomposition left as they were keep their source bytes (a repaired U+FFFD
    // stays the bytes it stands for); only the rest is encoded.
    std::size_t same = 0;
    while (same < original.size() && same < remaining.size() && original[same] == remaining[same]) ++same;
    std::vector<int64_t> starts = scalarStarts(decoded.text, start, end);
    // When each original scalar matched, the unchanged part reaches the cluster's end. For "e"
    // U+0301 U+0302, two scalars match, so the first 3 UTF-8 bytes are kept and nothing is encoded
    // anew.
    int64_t sameEnd = decoded.byteOffset(same < starts.size() ? starts[same] : end);
    auto rest = encodeScalars(kind_, remaining.substr(same));
    if (!rest) return std::nullopt;
    DecomposingDeletion deletion;
    int64_t clusterStart = decoded.byteOffset(start);
    // length counts back from the end of endOf and covers the whole cluster, including the
    // unchanged scalars, so bytes has to start with those again.
    deletion.length = decoded.byteCount() - clusterStart;
    deletion.bytes.assign(endOf.begin() + clusterStart, endOf.begin() + sameEnd);
    deletion.bytes.insert(deletion.bytes.end(), rest->begin(), rest->end());
    return deletion;
}

} // namespace quorvex
