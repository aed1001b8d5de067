#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "Formatting/ByteScan.hpp"
#include "Formatting/FormattingOptions.hpp"
#include "Formatting/GrowingBytes.hpp"
#include "Platform/ByteRange.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

// The output of a formatter, with the column reached on its current line.
class FormattedOutput {
public:
    explicit FormattedOutput(const FormattingOptions& options);

    // A copy of the output not yet taken.
    Bytes bytes() const { return Bytes(data(), data() + size_); }
    int64_t column() const {
        if (countsWhenAsked_) settleColumn();
        return column_;
    }
    const FormattingOptions& options() const { return options_; }

    // An output whose column nobody reads (compact JSON) can skip counting.
    void setTracksColumns(bool tracks) { tracksColumns_ = tracks; }
    bool tracksColumns() const { return tracksColumns_; }
    // Counts columns only when the column is asked for, over what was written since: writing is
    // then a copy. For a layout that asks seldom (XML asks before wide tags); line breaks still
    // set the column at once.
    void setCountsColumnsWhenAsked() {
        tracksColumns_ = false;
        countsWhenAsked_ = true;
        pendingFrom_ = size_;
    }

    void write(uint8_t byte) {
        *grow(1) = byte;
        if (!tracksColumns_) return;
        if (byte == 0x0A) column_ = 0;
        else if (countsEveryByte_ || !UTF8::isContinuation(byte)) ++column_;
    }
    void write(ByteView bytes) {
        if (bytes.empty()) return;
        append(bytes);
        countWritten(bytes);
    }
    void write(std::string_view text) { write(byteView(text)); }
    // Bytes known to hold no line feed (JSON scalars): one pass.
    void writeWithinLine(ByteView bytes) {
        append(bytes);
        if (tracksColumns_) column_ += countColumns(bytes, countsEveryByte_);
    }
    // The same with the columns already counted.
    void writeWithinLine(ByteView bytes, int64_t columns) {
        append(bytes);
        if (!countsWhenAsked_) column_ += columns;
    }
    // Copies of at most this many bytes are made as whole blocks.
    static constexpr size_t shortLength = 16;
    // Unchecked writing, for a writer that makes room for a whole step first (JSON's pretty
    // loop): room() bytes may be put after the end, and makeRoom gives at least count.
    int64_t room() const { return int64_t(store_.size() - size_); }
    // The column, for an output that counts as it goes (not when asked).
    int64_t trackedColumn() const { return column_; }
    void makeRoom(size_t count) {
        if (store_.size() - size_ < count) reserve(count);
    }
    // A line break and its indentation (levels >= 0). A deep one is written by the checked path,
    // which then makes room again for the rest of the step.
    __attribute__((always_inline)) void putLineBreak(int64_t levels, size_t roomAfterDeep) {
        if (levels > maxLevelsAtOnce) {
            writeDeepLineBreak(levels);
            makeRoom(roomAfterDeep);
            return;
        }
        const size_t count = newlineLength_ + size_t(levels) * unitLength_;
        uint8_t* at = store_.data() + size_;
        if (count <= shortLength) std::memcpy(at, lineStart_.data(), shortLength);
        else std::memcpy(at, lineStart_.data(), count);
        size_ += count;
        column_ = levels * columnsPerLevel_;
        pendingFrom_ = size_;
    }
    // The most a step of putLineBreak adds (the deep ones make room of their own).
    size_t lineBreakRoom() const { return std::max(lineStart_.size(), shortLength); }
    // For a writer that keeps the end and the column in variables of its own over many unchecked
    // steps (JSON's pretty loop; kept here, every byte written would make them be stored and read
    // again): where the bytes begin and end now, and where they end and the column stands after.
    uint8_t* begin() { return store_.data(); }
    uint8_t* end() { return store_.data() + size_; }
    void setEnd(uint8_t* end, int64_t column) {
        size_ = pendingFrom_ = size_t(end - store_.data());
        column_ = column;
    }
    // The newline bytes followed by maxLevelsAtOnce indentation units, and the parts of a line start.
    const uint8_t* lineStart() const { return lineStart_.data(); }
    size_t newlineLength() const { return newlineLength_; }
    size_t unitLength() const { return unitLength_; }
    int64_t columnsPerLevel() const { return columnsPerLevel_; }
    static constexpr int64_t maxLevelsAtOnce = 32;
    // Two bytes within a line (a separator and its space).
    void writeWithinLine(uint8_t first, uint8_t second) {
        uint8_t* at = grow(2);
        at[0] = first;
        at[1] = second;
        if (!countsWhenAsked_) column_ += 2;
    }
    // Appends without touching the column (a byte-order mark).
    void writeUncounted(ByteView bytes) {
        if (countsWhenAsked_) settleColumn();
        append(bytes);
        pendingFrom_ = size_;
    }
    // n indentation units; nothing for n <= 0.
    void writeIndentation(int64_t levels);
    // The newline bytes, column 0, then n indentation units.
    void writeLineBreak(int64_t levels) {
        // A line break and its indentation in one append: the commonest output of the pretty styles.
        if (levels >= 0 && levels <= maxLevelsAtOnce) {
            const size_t count = newlineLength_ + size_t(levels) * unitLength_;
            // lineStart_ is longer than a block, so a short one is copied as a whole block.
            if (count <= shortLength) appendShort(lineStart_.data(), count);
            else append(ByteView(lineStart_.data(), count));
            column_ = levels * columnsPerLevel_;
            pendingFrom_ = size_;
            return;
        }
        writeDeepLineBreak(levels);
    }
    // A line break at levels, then bytes (a node written as read): room is made for both at once.
    void writeLineBreakThen(int64_t levels, ByteView bytes) {
        if (levels > maxLevelsAtOnce) {
            writeLineBreak(levels);
            write(bytes);
            return;
        }
        const size_t count = newlineLength_ + size_t(std::max<int64_t>(levels, 0)) * unitLength_;
        if (store_.size() - size_ < std::max(count, shortLength) + bytes.size()) reserve(std::max(count, shortLength) + bytes.size());
        uint8_t* at = store_.data() + size_;
        if (count <= shortLength) std::memcpy(at, lineStart_.data(), shortLength);
        else std::memcpy(at, lineStart_.data(), count);
        size_ += count;
        column_ = std::max<int64_t>(levels, 0) * columnsPerLevel_;
        pendingFrom_ = size_;
        copyBytes(at + count, bytes.data(), bytes.size());
        size_ += bytes.size();
        countWritten(bytes);
    }
    // Nodes written as read by a writer that may read past their end: a line break at levels
    // (when at least 0), then bytes, in one step. When 2 * shortLength bytes may be read from the
    // bytes' start (overReadable) and they are no longer, they are copied as two whole blocks.
    __attribute__((always_inline)) void writeNode(int64_t levels, ByteView bytes, bool overReadable) {
        const size_t length = bytes.size();
        if (levels > maxLevelsAtOnce || !overReadable || length > 2 * shortLength) {
            if (levels >= 0) writeLineBreakThen(levels, bytes);
            else write(bytes);
            return;
        }
        const size_t count = levels >= 0 ? newlineLength_ + size_t(levels) * unitLength_ : 0;
        const size_t room = std::max(count, shortLength) + 2 * shortLength;
        if (store_.size() - size_ < room) reserve(room);
        uint8_t* at = store_.data() + size_;
        if (levels >= 0) {
            if (count <= shortLength) std::memcpy(at, lineStart_.data(), shortLength);
            else std::memcpy(at, lineStart_.data(), count);
            at += count;
            size_ += count;
            column_ = levels * columnsPerLevel_;
            pendingFrom_ = size_;
        }
        std::memcpy(at, bytes.data(), shortLength);
        std::memcpy(at + shortLength, bytes.data() + shortLength, shortLength);
        size_ += length;
        if (tracksColumns_) countWritten(bytes);
    }
    // The bytes writeLineBreak(levels) writes.
    int64_t lineBreakLength(int64_t levels) const {
        return int64_t(newlineLength_) + std::max<int64_t>(levels, 0) * int64_t(unitLength_);
    }
    // The output so far; leaves it empty with the column untouched.
    Bytes take();
    // The output before offset; what follows stays, moved to the front.
    Bytes takeBefore(int64_t offset);
    // Drops the bytes from offset on and sets the column back.
    void truncate(int64_t offset, int64_t column) {
        size_ = pendingFrom_ = size_t(offset);
        column_ = column;
    }
    // Removes the bytes from offset on into removed and sets the column back.
    void takeBack(int64_t offset, int64_t column, Bytes& removed);

    // A point of the output to come back to: its size and the column there, kept as the column
    // at an earlier offset with the bytes after it not yet counted, so taking one costs no counting.
    struct Mark {
        int64_t size;
        int64_t countedTo;
        int64_t column;
    };
    Mark mark() const {
        if (countsWhenAsked_) return {int64_t(size_), int64_t(pendingFrom_), column_};
        return {int64_t(size_), int64_t(size_), column_};
    }
    // Drops the bytes after the mark; those before it must be the ones that were there.
    void rollBack(const Mark& mark) {
        size_ = size_t(mark.size);
        pendingFrom_ = size_t(mark.countedTo);
        column_ = mark.column;
    }
    // The column at offset, counted from a known column at an earlier offset.
    int64_t columnAt(int64_t offset, int64_t from, int64_t column) const;
    int64_t size() const { return int64_t(size_); }

    // Where output goes while it is produced (see StreamingFormatter::setOutputHandler). The
    // writer decides which bytes are final and hands them on when ready ones reach the threshold.
    void setHandler(std::function<void(Bytes)> handler, int64_t threshold);
    bool isDue(int64_t ready) const { return ready >= threshold_; }
    int64_t threshold() const { return threshold_; }
    void handOn(Bytes piece) {
        if (!piece.empty()) handler_(std::move(piece));
    }

    // Columns of bytes by the same rule, without resetting at line feeds.
    static int64_t columns(ByteView bytes, const FormattingOptions& options) {
        return countColumns(bytes, options.encoding != TextEncoding::utf8);
    }
    static int64_t countColumns(ByteView bytes, bool countsEveryByte) {
        if (countsEveryByte) return int64_t(bytes.size());
        // Continuation bytes are not columns.
        return UTF8::scalarCount(bytes);
    }

private:
    const uint8_t* data() const { return store_.data(); }
    // Room for count more bytes at the end; answers where they go.
    uint8_t* grow(size_t count) {
        if (store_.size() - size_ < count) reserve(count);
        uint8_t* at = store_.data() + size_;
        size_ += count;
        return at;
    }
    void appendShort(const uint8_t* from, size_t count) {
        if (store_.size() - size_ < shortLength) reserve(shortLength);
        std::memcpy(store_.data() + size_, from, shortLength);
        size_ += count;
    }
    void append(ByteView bytes) {
        const size_t count = bytes.size();
        const uint8_t* from = bytes.data();
        if (count == 0) return;
        copyBytes(grow(count), from, count);
    }
    void reserve(size_t count);
    // The column after bytes just written.
    void countWritten(ByteView bytes) {
        if (!tracksColumns_) return;
        // Only the bytes after the last line feed count towards the column.
        const uint8_t* end = bytes.data() + bytes.size();
        if (const uint8_t* lastLineFeed = ByteScan::Portable::lastLineFeed(bytes.data(), int64_t(bytes.size()))) {
            column_ = countColumns(ByteView(lastLineFeed + 1, end), countsEveryByte_);
        } else {
            column_ += countColumns(bytes, countsEveryByte_);
        }
    }
    // The first count bytes as a piece of their own; the bytes after them stay at the store's start.
    Bytes handOver(size_t count);
    // Counts the columns of the bytes written since the column was last known.
    void settleColumn() const;
    void writeDeepLineBreak(int64_t levels);

    FormattingOptions options_;

    bool countsEveryByte_;
    bool tracksColumns_ = true;
    int64_t columnsPerLevel_;
    size_t unitLength_;
    Bytes lineStart_;    // the newline bytes and maxLevelsAtOnce indentation units
    Bytes indentation_;  // maxLevelsAtOnce indentation units
    size_t newlineLength_;
    // The output is the first size_ bytes of store_, which keeps its length between takes so that
    // appending is a copy, never a reallocation or a fill. A large take hands the store itself on
    // and leaves store_ empty until the next write takes a kept buffer of storeRoom_ bytes.
    Bytes store_;
    size_t size_ = 0;
    size_t storeRoom_ = 4096;
    // The column at pendingFrom_; in the counting-when-asked mode the bytes after it are not yet counted.
    mutable int64_t column_ = 0;
    mutable size_t pendingFrom_ = 0;
    bool countsWhenAsked_ = false;
    std::function<void(Bytes)> handler_;
    int64_t threshold_ = std::numeric_limits<int64_t>::max();
};

} // namespace quorvex
