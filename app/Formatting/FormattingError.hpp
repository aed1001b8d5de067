#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "Formatting/TextPosition.hpp"

namespace quorvex {

// The one error a formatter reports: a sentence for the user and where the offending input is,
// relative to the first byte the formatter was fed.
class FormattingError : public std::runtime_error {
public:
    FormattingError(std::string message, int64_t line, int64_t column, int64_t offset)
        : std::runtime_error(message), message_(std::move(message)), line_(line), column_(column), offset_(offset) {}
    FormattingError(std::string message, const TextPosition& at)
        : FormattingError(std::move(message), at.line, at.column, at.offset) {}

    const std::string& message() const { return message_; }
    int64_t line() const { return line_; }
    int64_t column() const { return column_; }
    int64_t offset() const { return offset_; }

    // "<message> at line L, column C (byte B)"
    std::string description() const;

    friend bool operator==(const FormattingError& a, const FormattingError& b) {
        return a.message_ == b.message_ && a.line_ == b.line_ && a.column_ == b.column_ && a.offset_ == b.offset_;
    }

    // Readable in test failures.
    friend void PrintTo(const FormattingError& error, std::ostream* out) { *out << error.description(); }

private:
    std::string message_;
    int64_t line_;
    int64_t column_;
    int64_t offset_;
};

} // namespace quorvex
