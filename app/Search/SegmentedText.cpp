#include "Search/SegmentedText.hpp"

#include <cstring>

#include "Engine/AddedByteStore.hpp"
#include "Engine/MappedFile.hpp"

namespace quorvex {

PieceSnapshot::PieceSnapshot(std::vector<SearchPiece> pieces, std::shared_ptr<const MappedFile> original,
                             std::shared_ptr<const AddedByteStore> added,
                             std::vector<std::shared_ptr<const MappedFile>> retired)
    : pieces_(std::move(pieces)), original_(std::move(original)), added_(std::move(added)),
      retired_(std::move(retired)) {
    starts_.reserve(pieces_.size());
    for (const SearchPiece& piece : pieces_) {
        starts_.push_back(length_);
        length_ += piece.length;
    }
}

PieceSnapshot PieceSnapshot::ofFile(std::shared_ptr<const MappedFile> file) {
    std::vector<SearchPiece> pieces;
    if (file && file->size() > 0) pieces.push_back({SearchPiece::Source::original(), 0, file->size()});
    return PieceSnapshot(std::move(pieces), std::move(file), nullptr, {});
}

bool PieceSnapshot::sourceShrank() const {
    if (original_ && original_->fileShrank()) return true;
    for (const auto& file : retired_) {
        if (file && file->fileShrank()) return true;
    }
    return false;
}

ByteView PieceSnapshot::mappedBytes(const SearchPiece& piece) const {
    const MappedFile* file = nullptr;
    if (piece.source.kind == SearchPiece::Source::Kind::original) file = original_.get();
    if (piece.source.kind == SearchPiece::Source::Kind::retired && piece.source.retiredIndex >= 0 &&
        std::size_t(piece.source.retiredIndex) < retired_.size()) {
        file = retired_[std::size_t(piece.source.retiredIndex)].get();
    }
    if (!file || file->size() == 0) return {};
    return file->bytes({piece.start, piece.start + piece.length});
}

Bytes PieceSnapshot::readAdded(ByteRange range) const {
    return added_ ? added_->bytes(range) : Bytes{};
}

std::size_t PieceSnapshot::pieceIndex(int64_t offset) const {
    auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return after == starts_.begin() ? 0 : std::size_t(after - starts_.begin() - 1);
}

void PieceSnapshot::read(ByteRange range, Bytes& out) const {
    Bytes scratch;
    forEachStretch(range, scratch, [&](int64_t, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
}

int64_t PieceSnapshot::lastLineFeed(ByteRange range) const {
    range = range.clamped({0, length_});
    if (range.isEmpty() || pieces_.empty()) return -1;
    // Walk the pieces backwards from the end of the range.
    for (std::size_t i = pieceIndex(range.upperBound - 1) + 1; i-- > 0;) {
        if (starts_[i] + pieces_[i].length <= range.lowerBound) break;
        int64_t from = std::max(range.lowerBound, starts_[i]);
        int64_t to = std::min(range.upperBound, starts_[i] + pieces_[i].length);
        if (to <= from) continue;
        Bytes scratch;
        int64_t found = -1;
        forEachStretch({from, to}, scratch, [&](int64_t at, ByteView bytes) {
            const void* hit = ::memrchr(bytes.data(), '\n', bytes.size());
            if (hit) found = at + (static_cast<const uint8_t*>(hit) - bytes.data());
        });
        if (found >= 0) return found;
    }
    return -1;
}

std::optional<ByteView> PieceSnapshot::contiguousView(ByteRange range) const {
    range = range.clamped({0, length_});
    if (range.isEmpty() || pieces_.empty()) return std::nullopt;
    std::size_t i = pieceIndex(range.lowerBound);
    const SearchPiece& piece = pieces_[i];
    if (piece.source.kind == SearchPiece::Source::Kind::added || range.upperBound > starts_[i] + piece.length) return std::nullopt;
    ByteView mapped = mappedBytes(piece);
    if (mapped.empty()) return std::nullopt;
    return mapped.subspan(std::size_t(range.lowerBound - starts_[i]), std::size_t(range.count()));
}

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
