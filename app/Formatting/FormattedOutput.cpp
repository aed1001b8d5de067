#include "Formatting/FormattedOutput.hpp"

#include <algorithm>
#include <cstring>

namespace quorvex {

FormattedOutput::FormattedOutput(const FormattingOptions& options)
    : options_(options),
      countsEveryByte_(options.encoding != TextEncoding::utf8),
      columnsPerLevel_(FormattingOptions::columnsPerLevel(options.indentation)),
      unitLength_(FormattingOptions::unit(options.indentation).size()),
      newlineLength_(options.newline.size()) {
    std::string_view unit = FormattingOptions::unit(options.indentation);
    lineStart_ = options.newline;
    for (int64_t i = 0; i < maxLevelsAtOnce; ++i) lineStart_.insert(lineStart_.end(), unit.begin(), unit.end());
    indentation_.assign(lineStart_.begin() + std::ptrdiff_t(options.newline.size()), lineStart_.end());
}

void FormattedOutput::reserve(size_t count) {
    store_.resize(std::max({store_.size() * 2, size_ + count, size_t(4096)}));
}

void FormattedOutput::writeIndentation(int64_t levels) {
    if (levels <= 0) return;
    if (!countsWhenAsked_) column_ += levels * columnsPerLevel_;
    const int64_t levelsAtOnce = maxLevelsAtOnce;
    for (; levels > 0; levels -= levelsAtOnce) {
        size_t count = size_t(std::min(levels, levelsAtOnce)) * unitLength_;
        append(ByteView(indentation_.data(), count));
    }
}

void FormattedOutput::writeDeepLineBreak(int64_t levels) {
    writeUncounted(options_.newline);
    writeIndentation(levels);
    column_ = std::max<int64_t>(levels, 0) * columnsPerLevel_;
    pendingFrom_ = size_;
}

void FormattedOutput::settleColumn() const {
    if (pendingFrom_ >= size_) return;
    column_ = columnAt(int64_t(size_), int64_t(pendingFrom_), column_);
    pendingFrom_ = size_;
}

int64_t FormattedOutput::columnAt(int64_t offset, int64_t from, int64_t column) const {
    // Only the bytes after the last line feed count towards the column.
    const uint8_t* begin = data() + from;
    const uint8_t* end = data() + offset;
    if (const uint8_t* lastLineFeed = ByteScan::Portable::lastLineFeed(begin, end - begin)) {
        return countColumns(ByteView(lastLineFeed + 1, end), countsEveryByte_);
    }
    return column + countColumns(ByteView(begin, end), countsEveryByte_);
}

Bytes FormattedOutput::take() {
    if (countsWhenAsked_) settleColumn();
    Bytes taken(data(), data() + size_);
    size_ = pendingFrom_ = 0;
    // A store grown by one long stretch of output shrinks back once it is taken.
    if (store_.size() > (size_t(8) << 20)) Bytes(size_t(1) << 20).swap(store_);
    return taken;
}

Bytes FormattedOutput::takeBefore(int64_t offset) {
    if (countsWhenAsked_) settleColumn();
    Bytes taken(data(), data() + offset);
    if (offset > 0) std::memmove(store_.data(), data() + offset, size_ - size_t(offset));
    size_ -= size_t(offset);
    pendingFrom_ = size_;
    return taken;
}

void FormattedOutput::takeBack(int64_t offset, int64_t column, Bytes& removed) {
    removed.assign(data() + offset, data() + size_);
    size_ = size_t(offset);
    column_ = column;
    pendingFrom_ = size_;
}

} // namespace quorvex
