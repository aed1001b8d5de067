/*
 * Serves ranges of one text, by view or by copy, either from a list of in-memory segments or from
 * a file read on demand. The segment list is built once by the constructors and searched by start
 * offset. The file source refills two held ranges from const methods, so even concurrent const
 * calls on it would race. A short read sets readFailed_, which nothing here resets, so one check
 * after a series of copies is enough.
 */
#include "Search/SegmentedText.hpp"

#include <algorithm>
#include <cstring>

namespace quorvex {

SegmentedText::SegmentedText(ByteView bytes) : length_(int64_t(bytes.size())) {
    if (!bytes.empty()) segments_.push_back({0, bytes});
}

SegmentedText::SegmentedText(const PieceSnapshot& snapshot, ByteRange range) {
    Bytes scratch;
    snapshot.forEachStretch(range, scratch, [&](int64_t at, ByteView bytes) {
        ByteView view = bytes;
        if (bytes.data() == scratch.data()) { // added bytes: keep a copy for this chunk only
            // The buffer moves into owned_ before the view is taken, so the view lives as long as
            // the text and the next stretch cannot overwrite it.
            owned_.push_back(std::make_unique<Bytes>(std::move(scratch)));
            view = ByteView(*owned_.back());
            scratch = Bytes();
        }
        segments_.push_back({length_, view});
        length_ += int64_t(view.size());
    });
}

SegmentedText::SegmentedText(const MappedFile& file, ByteRange range, WholeFileReads reads)
    : length_(std::max<int64_t>(range.count(), 0)), read_(true), origin_(range.lowerBound),
      blockLength_(std::max<int64_t>(reads.blockLength, 1)) {
    reads.path = WholeFileReads::Path::blocks;
    // Two readers, so that refilling the block during a copy leaves the bytes of the last view in
    // place.
    viewed_.reader.emplace(file, reads);
    block_.reader.emplace(file, reads);
}

std::optional<ByteView> SegmentedText::hold(const Held& held, int64_t from, int64_t to) const {
    std::optional<ByteView> bytes = held.reader->view({origin_ + from, origin_ + to});
    if (!bytes || int64_t(bytes->size()) != to - from) {
        readFailed_ = true;
        // An empty range holds no byte, so the next copy reads again instead of using stale bytes.
        held.start = held.end = 0;
        return std::nullopt;
    }
    held.start = from;
    held.end = to;
    held.bytes = bytes->data();
    return bytes;
}

std::optional<ByteView> SegmentedText::view(int64_t from, int64_t to) const {
    from = std::clamp<int64_t>(from, 0, length_);
    to = std::clamp<int64_t>(to, from, length_);
    if (!read_) {
        if (auto whole = contiguous()) return whole->subspan(std::size_t(from), std::size_t(to - from));
        return std::nullopt;
    }
    // With [100, 200) held, a request for [120, 150) is answered 20 bytes into the buffer without
    // a read.
    if (from >= viewed_.start && to <= viewed_.end)
        return ByteView(viewed_.bytes + (from - viewed_.start), std::size_t(to - from));
    return hold(viewed_, from, to);
}

int64_t SegmentedText::copyRead(int64_t from, int64_t count, uint8_t* out) const {
    int64_t copied = 0;
    while (copied < count) {
        const int64_t at = from + copied;
        const Held* held = viewed_.holds(at) ? &viewed_ : &block_;
        if (!held->holds(at)) {
            // The block around at, starting a little before it: matching moves forwards, but
            // looks back a few bytes for the start of a character or a lookbehind.
            const int64_t start = std::max<int64_t>(0, std::min(at - blockLength_ / 8, length_ - blockLength_));
            // With blocks of 800 bytes and a text of 10000, at = 1000 loads [900, 1700) and at =
            // 9900 loads [9200, 10000). The block contains at in either case, so the loop
            // advances.
            if (!hold(block_, start, std::min(start + blockLength_, length_))) {
                std::memset(out + copied, 0, std::size_t(count - copied)); // never handed on: readFailed()
                return count;
            }
        }
        const int64_t take = std::min(count - copied, held->end - at);
        std::memcpy(out + copied, held->bytes + (at - held->start), std::size_t(take));
        copied += take;
    }
    return copied;
}

std::optional<ByteView> SegmentedText::contiguous() const {
    if (read_) return std::nullopt;
    if (segments_.size() == 1) return segments_.front().bytes;
    if (segments_.empty()) return ByteView();
    return std::nullopt;
}

int64_t SegmentedText::copy(int64_t from, int64_t count, uint8_t* out) const {
    from = std::clamp<int64_t>(from, 0, length_);
    count = std::clamp<int64_t>(count, 0, length_ - from);
    if (read_) return copyRead(from, count, out);
    // The segment holding from is the one before the first that starts past it: with starts 0, 10
    // and 25, from = 12 finds 25, steps back to 10 and begins 2 bytes in.
    auto after = std::upper_bound(segments_.begin(), segments_.end(), from,
                                  [](int64_t offset, const Segment& segment) { return offset < segment.start; });
    std::size_t i = after == segments_.begin() ? 0 : std::size_t(after - segments_.begin() - 1);
    int64_t copied = 0;
    for (; copied < count && i < segments_.size(); ++i) {
        const Segment& segment = segments_[i];
        int64_t inSegment = from + copied - segment.start;
        int64_t take = std::min<int64_t>(count - copied, int64_t(segment.bytes.size()) - inSegment);
        if (take <= 0) continue;
        std::memcpy(out + copied, segment.bytes.data() + inSegment, std::size_t(take));
        copied += take;
    }
    return copied;
}

} // namespace quorvex
