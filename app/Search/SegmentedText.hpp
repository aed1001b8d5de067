#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/SpanSnapshot.hpp"

namespace quorvex {

// Bytes [0, length) made of views in order, without copying mapped bytes: the text that one
// regular-expression chunk is matched over. A text over a file's bytes read with pread instead
// keeps a block of them in a buffer of its own, refilled as reading moves on, so it serves one
// reader at a time: each worker makes its own.
class SegmentedText {
public:
    SegmentedText() = default;
    explicit SegmentedText(ByteView bytes);
    SegmentedText(const PieceSnapshot& snapshot, ByteRange range);
    // Bytes range of file, read block by block as they are asked for (never through the mapping).
    SegmentedText(const MappedFile& file, ByteRange range, WholeFileReads reads = WholeFileReads::current());
    SegmentedText(const SegmentedText&) = delete;
    SegmentedText& operator=(const SegmentedText&) = delete;

    int64_t length() const { return length_; }
    // The one view when the text is contiguous (never for a text that is read).
    std::optional<ByteView> contiguous() const;
    // A view of bytes [from, to) of the text: in place, or read into a buffer of the text's for a
    // text that is read (valid until the next call of view). Absent when the read came up short.
    std::optional<ByteView> view(int64_t from, int64_t to) const;
    // Copies bytes [from, from + count) (clamped to the text) to out; returns how many. Bytes of
    // a read text that came up short (the file shrank) are zeros, and readFailed() turns true.
    int64_t copy(int64_t from, int64_t count, uint8_t* out) const;
    // Whether the text is a file's bytes read with pread.
    bool readsFile() const { return read_; }
    // Whether a read of a text that is read came up short: what was copied is not the file's.
    bool readFailed() const { return readFailed_; }

private:
    struct Segment {
        int64_t start;
        ByteView bytes;
    };
    int64_t copyRead(int64_t from, int64_t count, uint8_t* out) const;

    std::vector<Segment> segments_;
    std::vector<std::unique_ptr<Bytes>> owned_;
    int64_t length_ = 0;
    // A text that is read is the file's bytes from origin_ on. Its last view and the block that
    // copies read from are each held in a reader's buffer: bytes [start, end) of the text.
    struct Held {
        mutable std::optional<BlockReader> reader;
        mutable int64_t start = 0;
        mutable int64_t end = 0;
        mutable const uint8_t* bytes = nullptr;
        bool holds(int64_t at) const { return at >= start && at < end; }
    };
    std::optional<ByteView> hold(const Held& held, int64_t from, int64_t to) const;

    bool read_ = false;
    int64_t origin_ = 0;
    int64_t blockLength_ = 0;
    Held viewed_;
    Held block_;
    mutable bool readFailed_ = false;
};

} // namespace quorvex
