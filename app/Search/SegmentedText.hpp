#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/SpanSnapshot.hpp"

namespace quorvex {

// Bytes [0, length) made of views in order, without copying mapped bytes: the text that one
// regular-expression chunk is matched over.
class SegmentedText {
public:
    SegmentedText() = default;
    explicit SegmentedText(ByteView bytes);
    SegmentedText(const PieceSnapshot& snapshot, ByteRange range);
    SegmentedText(const SegmentedText&) = delete;
    SegmentedText& operator=(const SegmentedText&) = delete;

    int64_t length() const { return length_; }
    // The one view when the text is contiguous.
    std::optional<ByteView> contiguous() const;
    // Copies bytes [from, from + count) (clamped to the text) to out; returns how many.
    int64_t copy(int64_t from, int64_t count, uint8_t* out) const;

private:
    struct Segment {
        int64_t start;
        ByteView bytes;
    };
    std::vector<Segment> segments_;
    std::vector<std::unique_ptr<Bytes>> owned_;
    int64_t length_ = 0;
};

} // namespace quorvex
