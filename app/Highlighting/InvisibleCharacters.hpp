#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvex {

// Which characters of a row get an invisible-character mark, of which kind and at which
// UTF-16 offset. Classified by Unicode scalar, so the same for every document encoding.
namespace InvisibleCharacters {

enum class Kind : uint8_t { space, tab, unusualSpace, zeroWidth, control, carriageReturn, lineFeed, carriageReturnLineFeed };

struct Mark {
    Kind kind = Kind::space;
    int64_t offset = 0; // the marked character's offset; a terminator mark's is the row's length

    friend constexpr bool operator==(Mark, Mark) = default;
};

// How the row ends in the document's bytes.
enum class LineTerminator : uint8_t {
    none,                   // a wrapped row, or the document's last row without a line break
    lineFeed,
    carriageReturnLineFeed,
    carriageReturn,         // CR with no LF after it, at the end of the document
};

// The kind of mark a scalar gets, if any.
std::optional<Kind> kind(char32_t scalar);

// The row's marks in order of offset, then the terminator mark when there is one. The row
// comes without its line feed and without the carriage return that ends its line. A byte
// order mark at the very start of the document gets no mark (it still takes one offset).
std::vector<Mark> marks(std::u16string_view row, LineTerminator terminator, bool startsDocument);

} // namespace InvisibleCharacters

} // namespace quorvex
