#pragma once

#include <cstdint>
#include <functional>
#include <limits>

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

    // An output whose column nobody reads (compact JSON) can skip counting.
    void setTracksColumns(bool tracks) { tracksColumns_ = tracks; }
    bool tracksColumns() const { return tracksColumns_; }

    void write(uint8_t byte) {
        bytes_.push_back(byte);
        if (!tracksColumns_) return;
        if (byte == 0x0A) column_ = 0;
        else if (countsEveryByte_ || (byte & 0xC0) != 0x80) ++column_;
    }
    void write(ByteView bytes);
    void write(std::string_view text) { write(byteView(text)); }
    // Bytes known to hold no line feed (JSON scalars): one pass.
    void writeWithinLine(ByteView bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        if (tracksColumns_) column_ += countColumns(bytes, countsEveryByte_);
    }
    // The same with the columns already counted.
    void writeWithinLine(ByteView bytes, int64_t columns) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        column_ += columns;
    }
    // Appends without touching the column (a byte-order mark).
    void writeUncounted(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    // n indentation units; nothing for n <= 0.
    void writeIndentation(int64_t levels);
    // The newline bytes, column 0, then n indentation units.
    void writeLineBreak(int64_t levels);
    // The output so far; leaves it empty with the column untouched.
    Bytes take();
    // The output before offset; what follows stays, moved to the front.
    Bytes takeBefore(int64_t offset);
    // Removes the bytes from offset on into removed and sets the column back.
    void takeBack(int64_t offset, int64_t column, Bytes& removed);
    int64_t size() const { return int64_t(bytes_.size()); }

    // Where output goes while it is produced (see StreamingFormatter::setOutputHandler). The
    // writer decides which bytes are final and hands them on when ready ones reach the threshold.
    void setHandler(std::function<void(Bytes)> handler, int64_t threshold) {
        handler_ = std::move(handler);
        threshold_ = handler_ ? threshold : std::numeric_limits<int64_t>::max();
    }
    bool isDue(int64_t ready) const { return ready >= threshold_; }
    void handOn(Bytes piece) {
        if (!piece.empty()) handler_(std::move(piece));
    }

    // Columns of bytes by the same rule, without resetting at line feeds.
    static int64_t columns(ByteView bytes, const FormattingOptions& options) {
        return countColumns(bytes, options.encoding != TextEncoding::utf8);
    }
    static int64_t countColumns(ByteView bytes, bool countsEveryByte) {
        if (countsEveryByte) return int64_t(bytes.size());
        int64_t count = 0;
        for (uint8_t byte : bytes) count += (byte & 0xC0) != 0x80;
        return count;
    }

private:
    FormattingOptions options_;
    static constexpr int64_t maxLevelsAtOnce = 32;

    bool countsEveryByte_;
    bool tracksColumns_ = true;
    int64_t columnsPerLevel_;
    size_t unitLength_;
    Bytes lineStart_;    // the newline bytes and maxLevelsAtOnce indentation units
    Bytes indentation_;  // maxLevelsAtOnce indentation units
    Bytes bytes_;
    int64_t column_ = 0;
    std::function<void(Bytes)> handler_;
    int64_t threshold_ = std::numeric_limits<int64_t>::max();
};

} // namespace quorvex
