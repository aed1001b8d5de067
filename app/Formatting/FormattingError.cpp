/*
 * Joins the message with its position, which what() leaves out, for display.
 */
#include "Formatting/FormattingError.hpp"

namespace quorvex {

std::string FormattingError::description() const {
    return message_ + " at line " + std::to_string(line_) + ", column " + std::to_string(column_) + " (byte " +
           std::to_string(offset_) + ")";
}

} // namespace quorvex
