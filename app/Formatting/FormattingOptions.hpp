#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

enum class FormattingStyle { pretty, compact };

// How formatted output is laid out.
struct FormattingOptions {
    enum class Indentation { twoSpaces, fourSpaces, tab };

    Indentation indentation = Indentation::twoSpaces;
    // Column limit for fitting JSON containers and wrapping XML attributes; 0 or less switches both off.
    int64_t lineWidth = 80;
    // JSON only: a space after ":" and "," inside a container written on one line.
    bool spacesAfterSeparators = true;
    Bytes newline = {0x0A};
    TextEncoding encoding = TextEncoding::utf8;

    friend bool operator==(const FormattingOptions&, const FormattingOptions&) = default;

    static constexpr std::array<Indentation, 3> allIndentations = {
        Indentation::twoSpaces, Indentation::fourSpaces, Indentation::tab};
    static std::string_view rawValue(Indentation indentation);
    static std::optional<Indentation> indentationFromRawValue(std::string_view rawValue);
    // The bytes written once per level.
    static std::string_view unit(Indentation indentation);
    // The columns one level counts for (a tab counts as 4).
    static int64_t columnsPerLevel(Indentation indentation);
};

} // namespace quorvex
