/*
 * Maps each indentation choice to its name, its bytes and its column width.
 */
#include "Formatting/FormattingOptions.hpp"

namespace quorvex {

std::string_view FormattingOptions::rawValue(Indentation indentation) {
    switch (indentation) {
    case Indentation::twoSpaces: return "twoSpaces";
    case Indentation::fourSpaces: return "fourSpaces";
    case Indentation::tab: return "tab";
    }
    return "twoSpaces";
}

// Searches through rawValue, so both directions share one set of names; the match is exact, and an
// unknown name gives nullopt.
std::optional<FormattingOptions::Indentation> FormattingOptions::indentationFromRawValue(std::string_view raw) {
    for (Indentation candidate : allIndentations) {
        if (rawValue(candidate) == raw) return candidate;
    }
    return std::nullopt;
}

std::string_view FormattingOptions::unit(Indentation indentation) {
    switch (indentation) {
    case Indentation::twoSpaces: return "  ";
    case Indentation::fourSpaces: return "    ";
    case Indentation::tab: return "\t";
    }
    return "  ";
}

int64_t FormattingOptions::columnsPerLevel(Indentation indentation) {
    // Columns differ from bytes for a tab: three levels write 3 bytes but count 12 columns.
    return indentation == Indentation::twoSpaces ? 2 : 4;
}

} // namespace quorvex
