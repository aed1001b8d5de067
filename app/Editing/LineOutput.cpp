#include "Editing/LineOutput.hpp"

#include <algorithm>
#include <cstring>

namespace quorvex {

namespace {
const uint8_t lineFeed[1] = {'\n'};
} // namespace

LineOutput::LineOutput(const Write& write, std::optional<Bytes> documentNewline)
    : write_(write), newline_(std::move(documentNewline)), buffer_(std::make_unique_for_overwrite<uint8_t[]>(bufferLength)) {}

void LineOutput::append(ByteView bytes) {
    if (bytes.empty()) return;
    // Even long runs of a mapped text go through the buffer: the kernel copies from a buffer that
    // the processor's cache holds twice as fast as from the text's pages, and a copy into it costs
    // less than that difference.
    while (!bytes.empty()) {
        if (held_ == bufferLength) flush();
        const std::size_t taken = std::min(bytes.size(), bufferLength - held_);
        std::memcpy(buffer_.get() + held_, bytes.data(), taken);
        held_ += taken;
        bytes = bytes.subspan(taken);
    }
}

void LineOutput::flush() {
    if (held_ == 0) return;
    write_(ByteView(buffer_.get(), held_));
    held_ = 0;
}

void LineOutput::line(std::string_view line, bool terminated) {
    ++count_;
    if (newline_) {
        if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        append(byteView(line));
        if (terminated) append(*newline_);
        return;
    }
    if (lineFeedOwed_) append(lineFeed);
    append(byteView(line));
    lineFeedOwed_ = true;
}

void LineOutput::lines(ByteView bytes, int64_t count) {
    count_ += count;
    if (bytes.empty()) return;
    if (newline_) {
        while (!bytes.empty()) {
            const void* end = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t length = end ? std::size_t(static_cast<const uint8_t*>(end) - bytes.data()) : bytes.size();
            std::string_view text = stringView(bytes.first(length));
            if (end && !text.empty() && text.back() == '\r') text.remove_suffix(1);
            append(byteView(text));
            if (end) append(*newline_);
            bytes = bytes.subspan(end ? length + 1 : length);
        }
        return;
    }
    if (lineFeedOwed_) append(lineFeed);
    // The LF that ends these lines is owed like that of a single line.
    append(bytes.back() == '\n' ? bytes.first(bytes.size() - 1) : bytes);
    lineFeedOwed_ = true;
}

void LineOutput::finish(bool endedWithNewline) {
    if (!newline_ && lineFeedOwed_ && endedWithNewline) append(lineFeed);
    lineFeedOwed_ = false;
    flush();
}

} // namespace quorvex
