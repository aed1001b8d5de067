#pragma once

#include <cstdint>

#include "Formatting/FormattingOptions.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// The output of a formatter, with the column reached on its current line.
class FormattedOutput {
public:
    explicit FormattedOutput(const FormattingOptions& options);

    const Bytes& bytes() const { return bytes_; }
    int64_t column() const { return column_; }
    const FormattingOptions& options() const { return options_; }

    void write(uint8_t byte) {
        bytes_.push_back(byte);
        if (byte == 0x0A) column_ = 0;
        else if (countsEveryByte_ || (byte & 0xC0) != 0x80) ++column_;
    }
    void write(ByteView bytes);
    void write(std::string_view text) { write(byteView(text)); }
    // Appends without touching the column (a byte-order mark).
    void writeUncounted(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    // n indentation units; nothing for n <= 0.
    void writeIndentation(int64_t levels);
    // The newline bytes, column 0, then n indentation units.
    void writeLineBreak(int64_t levels);
    // The output so far; leaves it empty with the column untouched.
    Bytes take();

    // Columns of bytes by the same rule, without resetting at line feeds.
    static int64_t columns(ByteView bytes, const FormattingOptions& options);

private:
    FormattingOptions options_;
    bool countsEveryByte_;
    Bytes bytes_;
    int64_t column_ = 0;
};

} // namespace quorvex
