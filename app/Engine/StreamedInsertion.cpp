/*
 * Encodes UTF-16 text in bounded slices and stores the bytes with their line breaks rewritten.
 * Each pass of append has encodeSlice fill a reused buffer, then stores that buffer as it is or
 * walks it byte by byte to replace the breaks. Two things carry over between passes: where
 * encoding stopped, which can lie before the slice's end, and whether a CR still waits for a
 * possible LF.
 */
#include "Engine/StreamedInsertion.hpp"

#include <array>
#include <cstring>

#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

namespace {

// Lies outside 0 to 255, so an entry can hold any byte, 0 included, or this mark.
constexpr int16_t unrepresentable = -1;

// The byte of each BMP scalar in a single-byte encoding, derived from the encoding's own strict
// conversion so that both always agree.
const std::array<int16_t, 0x10000>& singleByteTable(TextEncoding encoding) {
    auto build = [](TextEncoding encoding) {
        auto table = std::make_unique<std::array<int16_t, 0x10000>>();
        table->fill(unrepresentable);
        for (int byte = 0; byte < 256; ++byte) {
            const uint8_t raw = uint8_t(byte);
            std::u16string decoded = encoding.decode(ByteView(&raw, 1));
            if (decoded.size() != 1) continue;
            std::optional<Bytes> back = encoding.encode(std::u16string_view(decoded));
            // A byte gets an entry only if its character encodes back to that same byte; a
            // character without an entry is refused, not altered.
            if (back && back->size() == 1 && (*back)[0] == raw) (*table)[decoded[0]] = int16_t(byte);
        }
        return table;
    };
    static const auto windows1252 = build(TextEncoding::windows1252);
    static const auto latin1 = build(TextEncoding::latin1);
    return encoding == TextEncoding::windows1252 ? *windows1252 : *latin1;
}

// Encodes the units [from, to) into buffer; returns where the unconverted rest starts (at the
// first unit that cannot be encoded, or before a surrogate pair cut by the slice's end).
std::size_t encodeSlice(std::u16string_view text, std::size_t from, std::size_t to, TextEncoding encoding,
                        Bytes& buffer) {
    buffer.clear();
    const auto* table = encoding == TextEncoding::utf8 ? nullptr : &singleByteTable(encoding);
    std::size_t i = from;
    while (i < to) {
        char16_t unit = text[i];
        char32_t scalar = unit;
        std::size_t units = 1;
        if (UTF8::isHighSurrogate(unit)) {
            if (i + 1 < text.size() && UTF8::isLowSurrogate(text[i + 1])) {
                // The test above looks past the slice to the text's end, so a cut pair is not
                // taken for a lone surrogate. With to = 10 and the high half at 9, the result is
                // 9.
                if (i + 1 >= to) break; // the pair goes whole into the next slice
                scalar = UTF8::scalarOfSurrogates(unit, text[i + 1]);
                units = 2;
            } else {
                scalar = UTF8::replacementCharacter;
            }
        } else if (UTF8::isLowSurrogate(unit)) {
            scalar = UTF8::replacementCharacter;
        }
        if (table) {
            if (scalar > 0xFFFF || (*table)[scalar] == unrepresentable) break;
            buffer.push_back(uint8_t((*table)[scalar]));
        } else if (scalar < 0x80) {
            buffer.push_back(uint8_t(scalar));
        } else if (scalar < 0x800) {
            buffer.insert(buffer.end(), {uint8_t(0xC0 | (scalar >> 6)), uint8_t(0x80 | (scalar & 0x3F))});
        } else if (scalar < 0x10000) {
            buffer.insert(buffer.end(), {uint8_t(0xE0 | (scalar >> 12)), uint8_t(0x80 | ((scalar >> 6) & 0x3F)),
                                         uint8_t(0x80 | (scalar & 0x3F))});
        } else {
            buffer.insert(buffer.end(), {uint8_t(0xF0 | (scalar >> 18)), uint8_t(0x80 | ((scalar >> 12) & 0x3F)),
                                         uint8_t(0x80 | ((scalar >> 6) & 0x3F)), uint8_t(0x80 | (scalar & 0x3F))});
        }
        i += units;
    }
    return i;
}

} // namespace

std::optional<StreamedInsertion::Appended> StreamedInsertion::append(std::u16string_view text,
                                                                    EditedDocument& document) const {
    AddBuffer& addBuffer = document.addBuffer();
    auto store = [&](ByteView bytes) {
        if (bytes.empty()) return;
        document.appendAdded(bytes);
    };
    const int64_t startCount = addBuffer.count();
    const bool plainNewline = newlineBytes == Bytes{0x0A};
    Bytes encoded;
    // Three bytes per unit is the UTF-8 worst case: a surrogate pair takes four bytes for two
    // units.
    encoded.reserve(sliceUnits * 3);
    Bytes converted;
    bool pendingCR = false;
    bool containsNewline = false;
    bool failed = false;
    for (std::size_t location = 0; location < text.size();) {
        const std::size_t sliceEnd = location + std::min(text.size() - location, sliceUnits);
        const std::size_t rest = encodeSlice(text, location, sliceEnd, encoding, encoded);
        // A cut pair cannot cause this, since a slice of one unit ends the text. An unencodable
        // character in mid-slice ends that slice early, its prefix is stored, and the next pass
        // stops here.
        if (rest == location) {
            failed = true;
            break;
        }
        location = rest;
        // A waiting CR rules out this shortcut even when the slice holds no CR, as its break is
        // not yet written.
        if (!pendingCR && plainNewline && !std::memchr(encoded.data(), 0x0D, encoded.size())) {
            containsNewline = containsNewline || std::memchr(encoded.data(), 0x0A, encoded.size());
            store(encoded);
            continue;
        }
        converted.clear();
        converted.reserve(encoded.size() + encoded.size() / 8);
        for (uint8_t byte : encoded) {
            if (pendingCR) {
                // The break for the earlier CR is written once the next byte shows whether an LF
                // belongs to it. CR CR LF gives two breaks: the second CR writes the first and
                // waits, the LF writes the second and is swallowed.
                converted.insert(converted.end(), newlineBytes.begin(), newlineBytes.end());
                containsNewline = true;
                if (byte == 0x0A) {
                    pendingCR = false;
                    continue; // CR LF is one line break
                }
                if (byte == 0x0D) continue; // another CR stays pending
                pendingCR = false;
                converted.push_back(byte);
            } else if (byte == 0x0D) {
                pendingCR = true;
            } else if (byte == 0x0A) {
                converted.insert(converted.end(), newlineBytes.begin(), newlineBytes.end());
                containsNewline = true;
            } else {
                converted.push_back(byte);
            }
        }
        store(converted);
    }
    // A CR that ends the text has no next byte to settle it, so its break is written here.
    if (pendingCR) {
        store(newlineBytes);
        containsNewline = true;
    }
    if (failed) return std::nullopt;
    return Appended{{startCount, addBuffer.count()}, containsNewline};
}

} // namespace quorvex
