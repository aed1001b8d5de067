#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Highlighting/Token.hpp"

namespace quorvex {

// The text of one row as a highlighter reads it: single UTF-16 code units, literal searches,
// and stretches of the text. Readings outside the row yield nothing.
class RowScanner {
public:
    // at() answers this for an offset outside the row; it equals no character.
    static constexpr int32_t none = -1;

    explicit RowScanner(std::u16string_view source) : source_(source) {}

    std::u16string_view source() const { return source_; }
    int64_t length() const { return static_cast<int64_t>(source_.size()); }

    // The code unit at offset, or `none`.
    int32_t at(int64_t offset) const {
        return offset >= 0 && offset < length() ? static_cast<int32_t>(source_[static_cast<std::size_t>(offset)])
                                                 : none;
    }
    bool is(int64_t offset, char16_t unit) const { return at(offset) == unit; }

    // The range of the first occurrence of delimiter in [from, length), or nothing.
    std::optional<UTF16Range> find(std::u16string_view delimiter, int64_t from) const {
        if (from < 0 || from > length() || delimiter.empty()) return std::nullopt;
        std::size_t found = source_.find(delimiter, static_cast<std::size_t>(from));
        if (found == std::u16string_view::npos) return std::nullopt;
        auto lower = static_cast<int64_t>(found);
        return UTF16Range::between(lower, lower + static_cast<int64_t>(delimiter.size()));
    }

    // Offset of the first occurrence of unit in [from, length), or nothing.
    std::optional<int64_t> find(char16_t unit, int64_t from) const {
        if (from < 0 || from >= length()) return std::nullopt;
        std::size_t found = source_.find(unit, static_cast<std::size_t>(from));
        if (found == std::u16string_view::npos) return std::nullopt;
        return static_cast<int64_t>(found);
    }

    // The text of [lower, upper).
    std::u16string_view text(int64_t lower, int64_t upper) const {
        return source_.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
    }
    std::u16string_view rest(int64_t from) const {
        return from >= length() ? std::u16string_view{} : source_.substr(static_cast<std::size_t>(from));
    }
    // A comment carried in from the previous row: the row up to and including the first
    // `closer` is one comment token (none for an empty row). Answers the offset after the
    // closer, or nothing when the whole row stays inside the comment.
    std::optional<int64_t> closeCarriedComment(std::u16string_view closer, std::vector<Token>* into) const {
        auto close = find(closer, 0);
        int64_t end = close ? close->upperBound.value : length();
        if (into && end > 0) into->push_back({TokenKind::comment, UTF16Range::between(0, end)});
        if (!close) return std::nullopt;
        return end;
    }

    bool matches(int64_t offset, std::u16string_view literal) const {
        return offset >= 0 && offset + static_cast<int64_t>(literal.size()) <= length() &&
               source_.substr(static_cast<std::size_t>(offset), literal.size()) == literal;
    }

private:
    std::u16string_view source_;
};

// Character classes shared by the highlighters (tests on single code units).
namespace CharacterClass {
inline bool isAsciiLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
inline bool isWord(int32_t c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }
// Tab, line feed, carriage return and space.
inline bool isSpace(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
} // namespace CharacterClass

} // namespace quorvex
