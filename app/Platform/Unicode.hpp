#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"

// The Unicode text services Quorvex needs, over ICU: user-perceived characters (extended
// grapheme clusters), canonical normalisation and combining classes. UTF-8 input is repaired
// first (each invalid subpart as one U+FFFD) and UTF-8 offsets stay offsets of the source bytes.
namespace quorvex::Unicode {

// Grapheme cluster boundaries, from 0 to the end inclusive (just {0} for empty text).
std::vector<int64_t> graphemeBoundaries(std::u16string_view text);
std::vector<int64_t> graphemeBoundaries(ByteView utf8);
int64_t graphemeCount(std::u16string_view text);
int64_t graphemeCount(ByteView utf8);
// The UTF-16 range [start, end) of the cluster that holds the unit at offset (offset < size).
std::pair<int64_t, int64_t> graphemeCluster(std::u16string_view text, int64_t offset);
// The last cluster; {size, size} for empty text.
std::pair<int64_t, int64_t> lastGraphemeCluster(std::u16string_view text);

// The end of the grapheme cluster that starts at byte offset from (< size) of well-formed UTF-8.
std::size_t graphemeEnd(std::string_view utf8, std::size_t from);

// Whether a scalar has a Unicode numeric type (decimal, digit or numeric): the digits of every
// script, superscripts, fractions, Roman numerals and the like.
bool isNumeric(char32_t scalar);

// Which of the 64 scalars of scalar's block (bit i for the scalar whose low six bits are i) have
// no numeric type and are a grapheme cluster of their own beside any other such scalar or ASCII
// character: most letters and ideographs of any script; not marks, joiners, Hangul jamo or flag
// letters.
uint64_t loneNonNumericScalarsBeside(char32_t scalar);

// Columns of a fixed-pitch grid, as a table lays text out: East Asian Wide and Fullwidth
// characters and emoji shown as pictures take two, combining marks and format characters none,
// every other character one. A grapheme cluster takes the columns of its widest scalar (two for
// a pictograph made an emoji by U+FE0F).
int displayWidth(char32_t scalar);
struct DisplayCluster {
    int64_t start = 0; // byte offsets into the UTF-8 text
    int64_t end = 0;
    int width = 0;
    friend bool operator==(const DisplayCluster&, const DisplayCluster&) = default;
};
// The grapheme clusters of UTF-8 text (repaired as above) with their columns.
std::vector<DisplayCluster> displayClusters(ByteView utf8);
int64_t displayWidth(ByteView utf8);

// The UTF-16 ranges [start, end) of the emoji in text that are shown as pictures, in order: a
// character with emoji presentation, or one asked to be a picture (U+FE0F, a keycap mark, a skin
// tone, a zero-width joiner to another pictograph), with the rest of its sequence: modifiers,
// joined pictographs, the second flag letter, tags. A character followed by U+FE0E stays text.
std::vector<std::pair<int64_t, int64_t>> emojiSequences(std::u16string_view text);

// Canonical decomposition and composition.
std::u16string nfd(std::u16string_view text);
std::u16string nfc(std::u16string_view text);
// NFC of UTF-8 text as UTF-8 (invalid bytes repaired); text already in NFC comes back unchanged.
std::string nfc(std::string_view utf8);
bool isNFC(std::string_view utf8);
// Whether UTF-8 is valid and made only of scalars that NFC leaves alone whatever surrounds them,
// so that it is in NFC without a closer look: most text in any script. False says nothing more.
bool isInertNFC(std::string_view utf8);
// Where the first scalar from byte offset from on lies that is not such a scalar, or bytes that
// are not UTF-8 begin; the size when there is none.
std::size_t firstNotInertNFC(std::string_view utf8, std::size_t from = 0);
// The scalars beyond ASCII that NFC may turn into ASCII wherever they stand (the Kelvin sign into
// "K", for one), in order. Every other scalar beyond ASCII that holds ASCII in its decomposition
// composes it again with the mark after it, whatever follows.
inline constexpr char32_t scalarsIntoAscii[] = {0x037E, 0x1FEF, 0x212A};
// The first bytes of their UTF-8: text without these bytes holds none of them.
inline constexpr uint8_t intoAsciiLeads[3] = {0xCD, 0xE1, 0xE2};
// Where the first of scalarsIntoAscii lies in valid UTF-8 from byte offset from on; the size when
// none does.
std::size_t firstIntoAscii(std::string_view utf8, std::size_t from = 0);
// Whether NFC leaves what comes before a scalar alone whatever the scalar and what follows it are:
// it neither combines with it nor moves past it.
bool startsNFCSegment(char32_t scalar);

// Canonical combining class of a scalar (0 for a starter, 9 for a virama).
uint8_t combiningClass(char32_t scalar);
inline constexpr uint8_t viramaCombiningClass = 9;

} // namespace quorvex::Unicode
