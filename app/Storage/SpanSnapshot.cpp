/*
 * Serves reads of a document's bytes from a fixed list of pieces, independently of the live piece
 * tree. The constructor turns the piece lengths into a sorted array of document offsets, and
 * ranged reads binary-search that array for their first piece before working along the list.
 * Mapped pieces are handed out as views into files kept alive by shared pointers, while added
 * pieces are copied out of their store, so a mapped view is good only while something still holds
 * its mapping.
 */
#include "Storage/SpanSnapshot.hpp"

#include <cstring>

#include "Storage/AddedByteStore.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

PieceSnapshot::PieceSnapshot(std::vector<PieceTable::Piece> pieces, std::shared_ptr<const MappedFile> original,
                             std::shared_ptr<const AddedByteStore> added,
                             std::vector<std::shared_ptr<const MappedFile>> retired)
    : pieces_(std::move(pieces)), original_(std::move(original)), added_(std::move(added)),
      retired_(std::move(retired)) {
    // Each entry is the total length of the pieces before it: lengths 5, 3 and 4 give starts 0, 5
    // and 8 and a length_ of 12.
    starts_.reserve(pieces_.size());
    for (const PieceTable::Piece& piece : pieces_) {
        starts_.push_back(length_);
        length_ += piece.length;
    }
}

PieceSnapshot PieceSnapshot::ofFile(std::shared_ptr<const MappedFile> file) {
    std::vector<PieceTable::Piece> pieces;
    // The file is tested and measured here because the next line moves the pointer away. A null
    // file gives an empty snapshot.
    if (file && file->size() > 0) pieces.push_back({PieceTable::Piece::Source::original(), 0, file->size()});
    return PieceSnapshot(std::move(pieces), std::move(file), nullptr, {});
}

const MappedFile* PieceSnapshot::wholeFile() const {
    if (pieces_.size() != 1 || !original_) return nullptr;
    const PieceTable::Piece& piece = pieces_.front();
    // One remaining piece is not enough: a document cut down to part of its file also has one, so
    // its start and length must match the file too.
    if (piece.source.kind != PieceTable::Piece::Source::Kind::original || piece.start != 0 ||
        piece.length != original_->size() || !original_->data())
        return nullptr;
    return original_.get();
}

bool PieceSnapshot::sourceShrank() const {
    if (original_ && original_->fileShrank()) return true;
    // Each retired file held counts, without looking for a piece that still refers to it.
    for (const auto& file : retired_) {
        if (file && file->fileShrank()) return true;
    }
    return false;
}

ByteView PieceSnapshot::mappedBytes(const PieceTable::Piece& piece) const {
    const MappedFile* file = nullptr;
    if (piece.source.kind == PieceTable::Piece::Source::Kind::original) file = original_.get();
    // An index outside the retired list leaves file null, so the result is empty rather than an
    // out-of-bounds access.
    if (piece.source.kind == PieceTable::Piece::Source::Kind::retired && piece.source.retiredIndex >= 0 &&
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
    // The first start beyond offset belongs to the next piece, so the one before it holds the
    // offset. With starts 0, 5 and 8, offset 6 finds 8 and returns index 1; offset 5 also returns
    // 1.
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
        // The range lies within one piece, so the body runs at most once and the hit found is the
        // last in that piece.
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
    const PieceTable::Piece& piece = pieces_[i];
    // Added bytes are refused because they exist only as a copy, which a returned view would
    // outlive. With starts 0, 5 and 8, the range 6 to 9 is refused as well, since it runs past the
    // second piece.
    if (piece.source.kind == PieceTable::Piece::Source::Kind::added || range.upperBound > starts_[i] + piece.length) return std::nullopt;
    ByteView mapped = mappedBytes(piece);
    if (mapped.empty()) return std::nullopt;
    return mapped.subspan(std::size_t(range.lowerBound - starts_[i]), std::size_t(range.count()));
}

} // namespace quorvex
