#include "Editing/LineSource.hpp"

#include <algorithm>
#include <cstring>

#include "Storage/MappedFile.hpp"
#include "Storage/SpanSnapshot.hpp"

namespace quorvex {

LineSource LineSource::file(std::shared_ptr<const MappedFile> file) {
    LineSource source;
    source.length = file ? file->size() : 0;
    source.read = [file = std::move(file)](ByteRange range, uint8_t* out) {
        return range.isEmpty() || file->read(range.lowerBound, range.count(), out);
    };
    return source;
}

LineSource LineSource::snapshot(std::shared_ptr<const PieceSnapshot> snapshot) {
    LineSource source;
    source.length = snapshot->length();
    source.read = [snapshot = std::move(snapshot)](ByteRange range, uint8_t* out) {
        Bytes bytes;
        snapshot->read(range, bytes);
        if (int64_t(bytes.size()) != range.count() || snapshot->sourceShrank()) return false;
        std::memcpy(out, bytes.data(), bytes.size());
        return true;
    };
    return source;
}

LineSource::Changed::Changed() : std::runtime_error(std::string(MappedFile::changedOnDiskMessage)) {}

LineWindowReader::LineWindowReader(const LineSource& source, int64_t windowLength)
    : source_(source), windowLength_(std::size_t(std::max<int64_t>(windowLength, 1))) {}

void LineWindowReader::rewind() {
    begin_ = end_ = 0;
    offset_ = 0;
    lastBytes_ = {};
    endedWithNewline_ = false;
}

// Moves the bytes not handed out to the front and reads until the buffer holds `wanted` of them,
// or the source ends.
void LineWindowReader::fill(std::size_t wanted) {
    const std::size_t held = end_ - begin_;
    if (held >= wanted || offset_ >= source_.length) return;
    if (begin_ > 0 && held > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    const int64_t count = std::min<int64_t>(int64_t(wanted - held), source_.length - offset_);
    // Never more room than the rest of the source needs: a small text costs little.
    if (buffer_.size() < held + std::size_t(count)) {
        buffer_.reserve(held + std::size_t(count)); // exactly: a doubled window would double the memory
        buffer_.resize(held + std::size_t(count));
    }
    if (!source_.read({offset_, offset_ + count}, buffer_.data() + end_)) throw LineSource::Changed();
    offset_ += count;
    end_ += std::size_t(count);
}

bool LineWindowReader::next(std::vector<std::string_view>& lines, std::size_t maxLines) {
    lines.clear();
    fill(windowLength_);
    // A window without a line feed grows until it holds one, or the rest of the source.
    for (std::size_t searched = begin_;;) {
        // An empty source leaves the buffer without storage, and memchr must never see a null pointer.
        if (offset_ >= source_.length || (searched < end_ && std::memchr(buffer_.data() + searched, '\n', end_ - searched)))
            break;
        const std::size_t held = end_ - begin_;
        fill(2 * held);
        searched = begin_ + held;
    }
    const char* data = reinterpret_cast<const char*>(buffer_.data());
    std::size_t at = begin_;
    while (at < end_ && lines.size() < maxLines) {
        const void* found = std::memchr(data + at, '\n', end_ - at);
        if (!found) {
            if (offset_ < source_.length) break; // the rest of that line comes with the next window
            lines.emplace_back(data + at, end_ - at);
            at = end_;
            break;
        }
        const std::size_t lineFeed = std::size_t(static_cast<const char*>(found) - data);
        lines.emplace_back(data + at, lineFeed - at);
        at = lineFeed + 1;
    }
    lastBytes_ = ByteView(buffer_.data() + begin_, at - begin_);
    begin_ = at;
    if (begin_ == end_ && offset_ >= source_.length)
        endedWithNewline_ = source_.length > 0 && end_ > 0 && buffer_[end_ - 1] == '\n';
    return !lines.empty();
}

} // namespace quorvex
