#include "Formatting/FormattedOutput.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Formatting/OutputBuffers.hpp"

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

namespace {

// Output at least this long leaves as the store itself; shorter output is copied out of it.
constexpr size_t handedWhole = OutputBuffers::smallestKept;

} // namespace

void FormattedOutput::setHandler(std::function<void(Bytes)> handler, int64_t threshold) {
    handler_ = std::move(handler);
    threshold_ = handler_ ? threshold : std::numeric_limits<int64_t>::max();
    if (!handler_) return;
    // Room for a piece and the token that makes it due, so that the store seldom grows.
    storeRoom_ = size_t(threshold) + size_t(threshold) / 8;
    if (size_ == 0 && store_.size() < storeRoom_) store_ = OutputBuffers::take(storeRoom_);
}

void FormattedOutput::reserve(size_t count) {
    const size_t room = std::max({store_.size() * 2, size_ + count, storeRoom_});
    if (size_ > 0) {
        store_.resize(room);
        return;
    }
    store_ = OutputBuffers::take(room);
}

Bytes FormattedOutput::handOver(size_t count) {
    Bytes taken;
    if (count < handedWhole) {
        taken.assign(data(), data() + count);
        // A store grown by one long stretch of output shrinks back once it is taken.
        if (count == size_ && store_.size() > (size_t(8) << 20)) store_ = Bytes();
        return taken;
    }
    // The store goes as the piece; what follows the piece moves to a buffer of its own.
    taken = std::exchange(store_, Bytes());
    const size_t rest = size_ - count;
    if (rest > 0) {
        store_ = OutputBuffers::take(std::max(rest, storeRoom_));
        std::memcpy(store_.data(), taken.data() + count, rest);
    }
    taken.resize(count);
    return taken;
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
    Bytes taken = handOver(size_);
    size_ = pendingFrom_ = 0;
    return taken;
}

Bytes FormattedOutput::takeBefore(int64_t offset) {
    if (countsWhenAsked_) settleColumn();
    const size_t count = size_t(offset);
    Bytes taken = handOver(count);
    if (count > 0 && count < handedWhole) std::memmove(store_.data(), data() + count, size_ - count);
    size_ -= count;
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
