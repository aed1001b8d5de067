#include "Formatting/FormattedOutput.hpp"

#include <algorithm>

namespace quorvex {

FormattedOutput::FormattedOutput(const FormattingOptions& options)
    : options_(options),
      countsEveryByte_(options.encoding != TextEncoding::utf8),
      columnsPerLevel_(FormattingOptions::columnsPerLevel(options.indentation)),
      unitLength_(FormattingOptions::unit(options.indentation).size()) {
    std::string_view unit = FormattingOptions::unit(options.indentation);
    lineStart_ = options.newline;
    for (int64_t i = 0; i < maxLevelsAtOnce; ++i) lineStart_.insert(lineStart_.end(), unit.begin(), unit.end());
    indentation_.assign(lineStart_.begin() + std::ptrdiff_t(options.newline.size()), lineStart_.end());
}

void FormattedOutput::write(ByteView bytes) {
    if (bytes.empty()) return;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    if (!tracksColumns_) return;
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    // Only the bytes after the last line feed count towards the column.
    const uint8_t* lastLineFeed = nullptr;
    for (const uint8_t* p = end; p > begin;) {
        --p;
        if (*p == 0x0A) {
            lastLineFeed = p;
            break;
        }
    }
    if (lastLineFeed) {
        column_ = countColumns(ByteView(lastLineFeed + 1, end), countsEveryByte_);
    } else {
        column_ += countColumns(ByteView(begin, end), countsEveryByte_);
    }
}

void FormattedOutput::writeIndentation(int64_t levels) {
    if (levels <= 0) return;
    column_ += levels * columnsPerLevel_;
    const int64_t levelsAtOnce = maxLevelsAtOnce;
    for (; levels > 0; levels -= levelsAtOnce) {
        size_t count = size_t(std::min(levels, levelsAtOnce)) * unitLength_;
        bytes_.insert(bytes_.end(), indentation_.begin(), indentation_.begin() + std::ptrdiff_t(count));
    }
}

void FormattedOutput::writeLineBreak(int64_t levels) {
    // A line break and its indentation in one append: the commonest output of the pretty styles.
    const size_t newline = options_.newline.size();
    if (levels >= 0 && levels <= maxLevelsAtOnce) {
        const size_t count = newline + size_t(levels) * unitLength_;
        bytes_.insert(bytes_.end(), lineStart_.begin(), lineStart_.begin() + std::ptrdiff_t(count));
        column_ = levels * columnsPerLevel_;
        return;
    }
    writeUncounted(options_.newline);
    column_ = 0;
    writeIndentation(levels);
}

Bytes FormattedOutput::take() {
    Bytes taken;
    taken.swap(bytes_);
    // Keep a reasonable buffer so the next window does not regrow from nothing.
    bytes_.reserve(std::min<size_t>(taken.capacity(), 1 << 20));
    return taken;
}


Bytes FormattedOutput::takeBefore(int64_t offset) {
    Bytes taken(bytes_.begin(), bytes_.begin() + offset);
    bytes_.erase(bytes_.begin(), bytes_.begin() + offset);
    return taken;
}

void FormattedOutput::takeBack(int64_t offset, int64_t column, Bytes& removed) {
    removed.assign(bytes_.begin() + offset, bytes_.end());
    bytes_.resize(size_t(offset));
    column_ = column;
}

} // namespace quorvex
