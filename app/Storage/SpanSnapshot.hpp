#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/SpanTable.hpp"

namespace quorvex {

class AddedByteStore;
class MappedFile;

// A snapshot of a document as a list of pieces over immutable sources: its original file, the
// added bytes, and the retired files (files it was saved over) by index. The mappings never
// change and the added bytes are append-only, so a snapshot can be read from any thread while
// the document goes on being edited.
class PieceSnapshot {
public:
    PieceSnapshot(std::vector<PieceTable::Piece> pieces, std::shared_ptr<const MappedFile> original,
                  std::shared_ptr<const AddedByteStore> added,
                  std::vector<std::shared_ptr<const MappedFile>> retired);
    // The whole of a mapped file as one piece (none for an empty file).
    static PieceSnapshot ofFile(std::shared_ptr<const MappedFile> file);

    int64_t length() const { return length_; }
    const std::vector<PieceTable::Piece>& pieces() const { return pieces_; }
    // The mapped bytes of a piece; empty for an added piece and for a piece of an empty file.
    ByteView mappedBytes(const PieceTable::Piece& piece) const;
    // Calls body(documentOffset, bytes) for the stretches covering range, in order. Mapped
    // stretches are views; added ones are read into scratch, which the views may point into
    // until the next call.
    template <typename Body>
    void forEachStretch(ByteRange range, Bytes& scratch, Body&& body) const;
    // Appends the bytes of range to out.
    void read(ByteRange range, Bytes& out) const;
    // Offset of the last LF in range, or -1.
    int64_t lastLineFeed(ByteRange range) const;
    // The single mapped view of range when one mapped piece holds it whole.
    std::optional<ByteView> contiguousView(ByteRange range) const;
    // The file whose bytes the document is, unedited (one piece of its original file, whole);
    // null otherwise and for an empty document.
    const MappedFile* wholeFile() const;
    // Whether a mapped file the pieces read from has shrunk on disk (its vanished bytes read as
    // zeros): whatever was read from it is not the file's text.
    bool sourceShrank() const;

private:
    std::size_t pieceIndex(int64_t offset) const;
    Bytes readAdded(ByteRange range) const;
    std::vector<PieceTable::Piece> pieces_;
    std::vector<int64_t> starts_;
    int64_t length_ = 0;
    std::shared_ptr<const MappedFile> original_;
    std::shared_ptr<const AddedByteStore> added_;
    std::vector<std::shared_ptr<const MappedFile>> retired_;
};

template <typename Body>
void PieceSnapshot::forEachStretch(ByteRange range, Bytes& scratch, Body&& body) const {
    range = range.clamped({0, length_});
    if (range.isEmpty() || pieces_.empty()) return;
    for (std::size_t i = pieceIndex(range.lowerBound); i < pieces_.size() && starts_[i] < range.upperBound; ++i) {
        const PieceTable::Piece& piece = pieces_[i];
        int64_t from = std::max(range.lowerBound, starts_[i]);
        int64_t to = std::min(range.upperBound, starts_[i] + piece.length);
        if (to <= from) continue;
        int64_t inPiece = piece.start + (from - starts_[i]);
        if (piece.source.kind == PieceTable::Piece::Source::Kind::added) {
            scratch = readAdded({inPiece, inPiece + (to - from)});
            body(from, ByteView(scratch));
        } else {
            ByteView mapped = mappedBytes(piece);
            if (mapped.empty()) continue; // a piece of an unmapped (empty) file contributes nothing
            body(from, mapped.subspan(std::size_t(inPiece - piece.start), std::size_t(to - from)));
        }
    }
}

} // namespace quorvex
