#include "Editing/LineSource.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Editing/LineScan.hpp"
#include "Storage/MappedFile.hpp"
#include "Storage/SpanSnapshot.hpp"

namespace quorvex {

LineSource LineSource::file(std::shared_ptr<const MappedFile> file) {
    LineSource source;
    source.length = file ? file->size() : 0;
    if (file) source.mapped = file->bytes();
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
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        return true;
    };
    return source;
}

void LineSource::release(ByteView bytes) const {
    if (mapped.empty() || bytes.empty()) return;
    static const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<uintptr_t>(mapped.data());
    const auto end = base + mapped.size();
    uintptr_t from = std::max(reinterpret_cast<uintptr_t>(bytes.data()), base);
    uintptr_t to = std::min(reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size(), end);
    if (to <= from) return;
    from = (from + page - 1) & ~(page - 1);
    to = to == end ? (to + page - 1) & ~(page - 1) : to & ~(page - 1);
    // Private pages of a read-only mapping are the file's own: nothing is lost.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

int64_t LineSource::releaseUpTo(int64_t from, int64_t to) const {
    if (mapped.empty() || to <= from) return from;
    static const auto page = int64_t(::sysconf(_SC_PAGESIZE));
    // The mapping starts on a page, so offsets and addresses share their alignment.
    const int64_t end = to >= length ? length : to & ~(page - 1);
    if (end > from) release(mapped.subspan(std::size_t(from), std::size_t(end - from)));
    return std::max(from, end);
}

LineSource::Changed::Changed() : std::runtime_error(std::string(MappedFile::changedOnDiskMessage)) {}

namespace {
int64_t pageStart(int64_t offset) {
    static const auto page = int64_t(::sysconf(_SC_PAGESIZE));
    return offset & ~(page - 1);
}
} // namespace

LineWindows::LineWindows(const LineSource& source, std::size_t windowLength, int64_t start)
    : source_(source), windowLength_(std::max<std::size_t>(windowLength, 1)), offset_(start), next_(start),
      beforeLastEnd_(start), releasedTo_(pageStart(start)) {}

namespace {

// The length of the first limit lines of a window (all of it when it holds no more): LFs are
// counted a block at a time, and looked for one by one only in the block where the limit falls.
// A window of megabytes is counted in parts on the processors first: this is the first look at
// its pages, which costs far more than the count, and the window's work waits for it.
std::size_t withinLineLimit(const uint8_t* data, std::size_t length, std::size_t limit) {
    constexpr std::size_t block = 4096, part = std::size_t(1) << 20;
    std::size_t counted = 0, start = 0;
    if (const std::size_t parts = std::min(LineScan::workers(), length / part); parts > 1) {
        const std::size_t share = (length / parts + block - 1) / block * block;
        std::vector<std::size_t> inPart(parts);
        LineScan::forEachIndex(parts, [&](std::size_t i) {
            const std::size_t from = std::min(length, i * share);
            inPart[i] = LineScan::countLineFeeds(ByteView(data + from, std::min(length, from + share) - from));
        });
        for (std::size_t i = 0; i < parts && counted + inPart[i] < limit; ++i) {
            counted += inPart[i];
            start = std::min(length, (i + 1) * share);
        }
    }
    for (std::size_t from = start; from < length; from += block) {
        const std::size_t to = std::min(length, from + block);
        const std::size_t inBlock = LineScan::countLineFeeds(ByteView(data + from, to - from));
        if (counted + inBlock < limit) {
            counted += inBlock;
            continue;
        }
        for (std::size_t at = from;; ++at) {
            if (data[at] == '\n' && ++counted == limit) return at + 1;
        }
    }
    return length;
}

} // namespace

ByteView LineWindows::next() {
    // The window before the last is done with: its pages go back, those it shares with the last
    // window once that one is done too. Windows read into buffers never touched the mapping, and
    // giving back pages costs a system call and a flush of the processors' address caches each
    // time: only what was viewed in place goes back.
    if (!keepsPages_ && (!readsBlocks_ || viewedUpTo_ > releasedTo_))
        releasedTo_ = source_.releaseUpTo(releasedTo_, beforeLastEnd_);
    beforeLastEnd_ = next_;
    offset_ = next_;
    const int64_t left = source_.length - next_;
    if (left <= 0) return {};
    std::size_t length = std::size_t(std::min<int64_t>(int64_t(windowLength_), left));
    const uint8_t* data = nullptr;
    if (readsBlocks_ && !source_.mapped.empty()) {
        // A window whose line runs past it is viewed in the mapping instead: a long line is never
        // copied whole.
        filled_ = 1 - filled_;
        Buffer& buffer = buffers_[filled_];
        if (buffer.capacity < length) {
            buffer.bytes = std::make_unique_for_overwrite<uint8_t[]>(length);
            buffer.capacity = length;
        }
        if (!source_.read({next_, next_ + int64_t(length)}, buffer.bytes.get())) throw LineSource::Changed();
        const void* lineFeed = int64_t(length) < left ? ::memrchr(buffer.bytes.get(), '\n', length) : nullptr;
        if (int64_t(length) == left || lineFeed) {
            if (lineFeed) length = std::size_t(static_cast<const uint8_t*>(lineFeed) - buffer.bytes.get()) + 1;
            data = buffer.bytes.get();
        }
    }
    if (!data && !source_.mapped.empty()) {
        data = source_.mapped.data() + next_;
        if (int64_t(length) < left) {
            // Cut after the window's last LF; without one, take the rest of the line.
            const void* lineFeed = ::memrchr(data, '\n', length);
            if (lineFeed) {
                length = std::size_t(static_cast<const uint8_t*>(lineFeed) - data) + 1;
            } else {
                const void* end = std::memchr(data + length, '\n', std::size_t(left) - length);
                length = end ? std::size_t(static_cast<const uint8_t*>(end) - data) + 1 : std::size_t(left);
            }
        }
        viewedUpTo_ = next_ + int64_t(length);
    } else if (!data) {
        // Read the window, and more while it holds no LF and the text goes on; what follows its
        // last LF is read again with the next window.
        filled_ = 1 - filled_;
        Buffer& buffer = buffers_[filled_];
        std::size_t held = 0, searched = 0;
        for (;;) {
            if (buffer.capacity < length) {
                // No zero fill: every byte is read before it is looked at.
                auto grown = std::make_unique_for_overwrite<uint8_t[]>(length);
                if (held > 0) std::memcpy(grown.get(), buffer.bytes.get(), held);
                buffer.bytes = std::move(grown);
                buffer.capacity = length;
            }
            if (!source_.read({next_ + int64_t(held), next_ + int64_t(length)}, buffer.bytes.get() + held))
                throw LineSource::Changed();
            held = length;
            if (int64_t(held) == left) break;
            const void* lineFeed = ::memrchr(buffer.bytes.get() + searched, '\n', held - searched);
            if (lineFeed) {
                length = std::size_t(static_cast<const uint8_t*>(lineFeed) - buffer.bytes.get()) + 1;
                break;
            }
            searched = held;
            length = std::size_t(std::min<int64_t>(int64_t(2 * held), left));
        }
        data = buffer.bytes.get();
    }
    if (lineLimit_ > 0) length = withinLineLimit(data, length, lineLimit_);
    next_ += int64_t(length);
    if (next_ >= source_.length) endedWithNewline_ = data[length - 1] == '\n';
    return ByteView(data, length);
}

} // namespace quorvex
