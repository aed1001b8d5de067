#include "Search/SegmentedText.hpp"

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
            owned_.push_back(std::make_unique<Bytes>(std::move(scratch)));
            view = ByteView(*owned_.back());
            scratch = Bytes();
        }
        segments_.push_back({length_, view});
        length_ += int64_t(view.size());
    });
}

std::optional<ByteView> SegmentedText::contiguous() const {
    if (segments_.size() == 1) return segments_.front().bytes;
    if (segments_.empty()) return ByteView();
    return std::nullopt;
}

int64_t SegmentedText::copy(int64_t from, int64_t count, uint8_t* out) const {
    from = std::clamp<int64_t>(from, 0, length_);
    count = std::clamp<int64_t>(count, 0, length_ - from);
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
