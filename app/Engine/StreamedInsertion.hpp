#pragma once

#include <optional>
#include <string_view>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class EditedDocument;

// Inserts a very large text without building its whole encoded form in memory: the text is
// encoded slice by slice, every line break (CR LF, lone CR, lone LF) becomes the document's
// newline bytes, and each slice is appended to the add buffer and the journal. The caller splices
// the returned add-buffer range into the document. Main thread only.
struct StreamedInsertion {
    static constexpr std::size_t sliceUnits = 1'048'576; // UTF-16 code units per slice

    struct Appended {
        ByteRange range; // in the add buffer
        bool containsNewline = false;
        friend bool operator==(const Appended&, const Appended&) = default;
    };

    TextEncoding encoding;
    Bytes newlineBytes{0x0A};

    // Absent when a character cannot be encoded; the slices before it stay in the add buffer
    // (and journal), referenced by no piece, and the document's text is unchanged.
    std::optional<Appended> append(std::u16string_view text, EditedDocument& document) const;
};

} // namespace quorvex
