/*
 * Reads stretches of a file either as views of its mapping or as blocks copied into one reused
 * buffer, and searches them for line feeds. A process-wide choice, kept under a lock, picks the
 * way; a reader copies that choice when it is made, so a later override does not reach it. Block
 * reads go through fill, whose null answer on a short read becomes an absent view or -1.
 */
#include "Storage/BlockReader.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace quorvex {

namespace {

WholeFileReads fromEnvironment() {
    WholeFileReads reads;
    if (const char* path = std::getenv("QUORVEX_WHOLE_FILE_READS")) {
        if (std::string_view(path) == "mapping") reads.path = WholeFileReads::Path::mapping;
    }
    if (const char* block = std::getenv("QUORVEX_READ_BLOCK")) {
        const long long length = std::atoll(block);
        // Text that is not a number parses as 0 and so falls outside the range, which leaves the
        // default length.
        if (length >= 4096 && length <= (64ll << 20)) reads.blockLength = length;
    }
    return reads;
}

std::mutex choiceLock;
// Hands out a reference that overrides write through, so callers hold choiceLock for as long as
// they use it.
WholeFileReads& choice() {
    static WholeFileReads reads = fromEnvironment();
    return reads;
}

} // namespace

WholeFileReads WholeFileReads::current() {
    std::lock_guard guard(choiceLock);
    return choice();
}

WholeFileReadsOverride::WholeFileReadsOverride(WholeFileReads reads) {
    std::lock_guard guard(choiceLock);
    previous_ = choice();
    reads.blockLength = std::max<int64_t>(reads.blockLength, 1);
    choice() = reads;
}

// Puts back what was there at construction, so nested overrides must end in reverse order.
WholeFileReadsOverride::~WholeFileReadsOverride() {
    std::lock_guard guard(choiceLock);
    choice() = previous_;
}

BlockReader::BlockReader(const MappedFile& file, WholeFileReads reads)
    : file_(&file), bytes_(file.bytes()), reads_(reads) {
    // forEach advances by this length, so a zero would never reach the end of the range.
    reads_.blockLength = std::max<int64_t>(reads_.blockLength, 1);
    // A file that could not be mapped has no bytes to offer either way.
    if (!file.data()) bytes_ = {};
}

BlockReader::BlockReader(ByteView bytes) : bytes_(bytes), reads_{WholeFileReads::Path::mapping} {}

// Every call reuses the buffer, so bytes from an earlier fill or view are gone after the next one.
const uint8_t* BlockReader::fill(int64_t offset, int64_t count) {
    if (count > capacity_) {
        buffer_.reset(new uint8_t[std::size_t(count)]);
        capacity_ = count;
    }
    return file_->read(offset, count, buffer_.get()) ? buffer_.get() : nullptr;
}

std::optional<ByteView> BlockReader::view(ByteRange range) {
    range = range.clamped({0, int64_t(bytes_.size())});
    // An empty range skips the read, so an absent result always means a short one.
    if (throughMapping() || range.isEmpty()) return inPlace(range);
    const uint8_t* bytes = fill(range.lowerBound, range.count());
    if (!bytes) return std::nullopt;
    return ByteView(bytes, std::size_t(range.count()));
}

int64_t BlockReader::findLineFeed(int64_t from, int64_t to, int64_t nth) {
    int64_t found = -1;
    // Small steps: the caller usually wants an LF within a few lines.
    constexpr int64_t step = 16'384;
    WholeFileReads small = reads_;
    small.blockLength = std::min(reads_.blockLength, step);
    std::swap(small, reads_);
    forEach({from, to}, 0, [&](const Span& span) {
        const uint8_t* at = span.bytes.data();
        const uint8_t* end = at + span.bytes.size();
        while (nth > 0) {
            const void* hit = std::memchr(at, '\n', std::size_t(end - at));
            if (!hit) return true;
            at = static_cast<const uint8_t*>(hit) + 1;
            --nth;
        }
        // at stands one past the hit: in "ab\ncd\n" at offset 100, the second LF leaves at 6 bytes
        // in, giving 105.
        found = span.offset + (at - 1 - span.bytes.data());
        return false;
    });
    std::swap(small, reads_);
    return found;
}

int64_t BlockReader::findLastLineFeed(int64_t from, int64_t to) {
    const ByteRange range = ByteRange{from, to}.clamped({0, int64_t(bytes_.size())});
    auto last = [](ByteView bytes) -> int64_t {
        const void* hit = bytes.empty() ? nullptr : ::memrchr(bytes.data(), '\n', bytes.size());
        return hit ? static_cast<const uint8_t*>(hit) - bytes.data() : -1;
    };
    if (throughMapping()) {
        const int64_t found = last(inPlace(range));
        return found < 0 ? -1 : range.lowerBound + found;
    }
    constexpr int64_t step = 16'384;
    // For [0, 40000) the blocks start at 23616, 7232 and 0, the last one shorter.
    for (int64_t end = range.upperBound; end > range.lowerBound;) {
        const int64_t start = std::max(range.lowerBound, end - step);
        const uint8_t* bytes = fill(start, end - start);
        if (!bytes) return -1;
        const int64_t found = last(ByteView(bytes, std::size_t(end - start)));
        if (found >= 0) return start + found;
        end = start;
    }
    return -1;
}

} // namespace quorvex
