#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Platform/ByteRange.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

// How passes over the whole of a file's unedited bytes read them. Touching gigabytes through the
// mapping costs a page fault and a page-table entry per 4 KiB page; on many machines letting the
// kernel copy blocks into a small buffer that stays in the processor's cache is several times
// faster (bench/suites/reads.sh measures both). Random access (rows, lookups, small ranges)
// always goes through the mapping.
struct WholeFileReads {
    enum class Path { mapping, blocks };
    static constexpr int64_t defaultBlockLength = 262'144;

    Path path = Path::blocks;
    int64_t blockLength = defaultBlockLength;

    bool readsBlocks() const { return path == Path::blocks; }

    // The process's choice: blocks of defaultBlockLength unless the environment says otherwise
    // (QUORVEX_WHOLE_FILE_READS=mapping or pread, QUORVEX_READ_BLOCK=bytes), read once.
    static WholeFileReads current();

};

// Replaces the process's choice of WholeFileReads while it lives; for tests and benchmarks, set
// before a pass starts.
class WholeFileReadsOverride {
public:
    explicit WholeFileReadsOverride(WholeFileReads reads);
    ~WholeFileReadsOverride();
    WholeFileReadsOverride(const WholeFileReadsOverride&) = delete;
    WholeFileReadsOverride& operator=(const WholeFileReadsOverride&) = delete;

private:
    WholeFileReads previous_;
};

// One worker's sequential reader of stretches of one mapped file: through the mapping, or with
// pread into a buffer of its own that every block reuses. A read that comes up short (the file
// shrank) ends the pass, and the file's fileShrank() is then true: no zeros are ever handed on.
class BlockReader {
public:
    explicit BlockReader(const MappedFile& file, WholeFileReads reads = WholeFileReads::current());
    // Bytes already in memory (or mapped from elsewhere), handed on as they are.
    explicit BlockReader(ByteView bytes);

    // Whether spans are views of the bytes in place rather than copies.
    bool throughMapping() const { return !file_ || reads_.path == WholeFileReads::Path::mapping || !file_->data(); }

    // One piece of a pass: bytes start at offset; the first `own` of them are this span's share
    // of the range, the rest (up to the lookahead) belong to the next span and are there only so
    // that something starting in this span can be seen whole.
    struct Span {
        int64_t offset = 0;
        int64_t own = 0;
        ByteView bytes;
    };

    // Hands body(const Span&) the spans whose own parts tile range, in order; no span's bytes
    // reach past range's end. Through the mapping the whole range is one span. Answers false when
    // body answered false or a read came up short.
    template <class Body>
    bool forEach(ByteRange range, int64_t lookahead, Body&& body) {
        range = range.clamped({0, int64_t(bytes_.size())});
        if (range.isEmpty()) return true;
        if (throughMapping()) return body(Span{range.lowerBound, range.count(), inPlace(range)});
        lookahead = std::max<int64_t>(lookahead, 0);
        for (int64_t at = range.lowerBound; at < range.upperBound;) {
            const int64_t own = std::min(reads_.blockLength, range.upperBound - at);
            const int64_t count = std::min(own + lookahead, range.upperBound - at);
            const uint8_t* bytes = fill(at, count);
            if (!bytes) return false;
            if (!body(Span{at, own, ByteView(bytes, std::size_t(count))})) return false;
            at += own;
        }
        return true;
    }

    // The bytes of range in one view: the mapping's, or read into the buffer (which grows to
    // hold them). Absent when the read came up short.
    std::optional<ByteView> view(ByteRange range);

    // Offset of the nth LF (the first when nth is 1) in [from, to), or -1 (also when a read came
    // up short). Reads small blocks, in one pass however many LFs it steps over.
    int64_t findLineFeed(int64_t from, int64_t to, int64_t nth = 1);
    // Offset of the last LF in [from, to), or -1 (also when a read came up short). Reads small
    // blocks backwards from to: a window's last line is usually short.
    int64_t findLastLineFeed(int64_t from, int64_t to);

private:
    const uint8_t* fill(int64_t offset, int64_t count);
    ByteView inPlace(ByteRange range) const {
        return bytes_.subspan(std::size_t(range.lowerBound), std::size_t(range.count()));
    }

    const MappedFile* file_ = nullptr;
    ByteView bytes_;
    WholeFileReads reads_;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t capacity_ = 0;
};

} // namespace quorvex
