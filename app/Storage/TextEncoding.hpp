#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Platform/DecodedText.hpp"

namespace quorvex {

// The byte encoding in which a document is stored and edited. Decoded text is UTF-16
// (std::u16string, see DecodedText). All operations are pure and thread-safe.
class TextEncoding {
public:
    enum Kind : uint8_t { utf8, windows1252, latin1 };

    constexpr TextEncoding(Kind kind = utf8) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    constexpr operator Kind() const { return kind_; }

    // "UTF-8", "Windows-1252" or "ISO-8859-1".
    std::string_view displayName() const;

    // Strict encoding: absent when a character has no byte in a single-byte encoding. UTF-8 is
    // never absent (an unpaired surrogate becomes U+FFFD). The UTF-8 overload takes UTF-8 text
    // (invalid bytes repaired first).
    std::optional<Bytes> encode(std::u16string_view text) const;
    std::optional<Bytes> encode(std::string_view utf8Text) const;

    // The first user-perceived character that cannot be encoded on its own; absent for UTF-8,
    // for text that converts wholly, and when no single character fails alone.
    std::optional<std::u16string> firstUnrepresentableCharacter(std::u16string_view text) const;

    // Never fails. UTF-8 repairs each maximal invalid subpart (a sequence cut at either end
    // included) with one U+FFFD. Windows-1252 decodes a run holding any of its five unassigned
    // bytes (81, 8D, 8F, 90, 9D) wholly as Latin-1.
    std::u16string decode(ByteView bytes) const;
    // The same text with the source span of every UTF-16 unit.
    DecodedText decodeWithSpans(ByteView bytes) const;

    // UTF-8 bytes of one source byte, for byte-by-byte transcoding.
    struct EncodedByte {
        uint8_t count = 0;
        std::array<uint8_t, 3> bytes{};
        ByteView view() const { return {bytes.data(), count}; }
    };
    using UTF8Table = std::array<EncodedByte, 256>;
    // Built once on first use. Windows-1252's unassigned bytes map as Latin-1 would; the UTF-8
    // table (unused by the program) maps 80 to FF to the replacement character.
    static const UTF8Table& utf8Table(TextEncoding encoding);
    // The character of every byte, for decoding byte by byte: the UTF-16 unit of the UTF-8
    // table's entry (all single-byte characters lie below U+10000).
    using UTF16Table = std::array<char16_t, 256>;
    static const UTF16Table& utf16Table(TextEncoding encoding);
    static const UTF8Table& windows1252ToUTF8() { return utf8Table(windows1252); }
    static const UTF8Table& latin1ToUTF8() { return utf8Table(latin1); }

    // Delete keys. Every length is measured on the source bytes: a repaired U+FFFD counts as
    // the bytes it stands for, never as its re-encoding.
    //
    // Backspace: the byte length of the last deletion cluster of bytes (the bytes before the
    // caret) when it holds two or more scalars; absent otherwise (delete one character).
    std::optional<int64_t> backwardDeletionLength(ByteView endOf) const;
    // Forward delete: the byte length of the first cluster of bytes (read from the caret), cut
    // behind its first virama and the joiners directly after it, when two or more scalars remain.
    std::optional<int64_t> forwardDeletionLength(ByteView startOf) const;
    // Delete backward by decomposing: replace the last `length` bytes by `bytes`, which drops
    // the last scalar of the canonical decomposition of the last cluster.
    struct DecomposingDeletion {
        int64_t length = 0;
        Bytes bytes;
        bool operator==(const DecomposingDeletion&) const = default;
    };
    std::optional<DecomposingDeletion> decomposingDeletion(ByteView endOf) const;

    // The scalars of the last deletion cluster (a grapheme cluster); absent for empty text.
    static std::optional<std::u32string> lastDeletionCluster(std::u16string_view text);
    // Cuts scalars behind the first virama and the ZWNJ/ZWJ run that follows it.
    static std::u32string endingAtFirstVirama(std::u32string scalars);

private:
    Kind kind_;
};

} // namespace quorvex

template <>
struct std::hash<quorvex::TextEncoding> {
    std::size_t operator()(quorvex::TextEncoding encoding) const noexcept { return std::size_t(encoding.kind()); }
};
