#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/AddedByteStore.hpp"

namespace quorvex {

// The edited text of one document as an ordered list of pieces, each a run of bytes of an
// immutable source: the mapped file, the add buffer, or a mapping the document has saved over.
// The pieces live in an implicit treap (ordered by position, each node knowing its subtree's
// byte length) stored in one array linked by 32-bit indexes; priorities come from a fixed-seed
// generator, so the same edits always build the same tree. Main thread only; no lock.
class PieceTable {
public:
    struct Piece {
        struct Source {
            enum class Kind : uint8_t { retired, original, added };
            Kind kind = Kind::original;
            int32_t retiredIndex = 0; // which retired mapping, for Kind::retired only

            static constexpr Source original() { return {Kind::original, 0}; }
            static constexpr Source added() { return {Kind::added, 0}; }
            static constexpr Source retired(int32_t index) { return {Kind::retired, index}; }
            friend constexpr bool operator==(Source, Source) = default;
        };

        Source source;
        int64_t start = 0;  // offset of the first byte within the source
        int64_t length = 0; // at least 1 for every piece in the table
        friend constexpr bool operator==(const Piece&, const Piece&) = default;
    };

    explicit PieceTable(int64_t originalLength);

    // Replaces the bytes of range (within [0, length]) by the concatenation of pieces (empty ones
    // are skipped). Returns the removed pieces in document order.
    std::vector<Piece> replace(ByteRange range, std::span<const Piece> pieces);
    // Replaces range by added bytes. An insertion right after an added piece whose bytes they
    // directly follow in the add buffer grows that piece in place and removes nothing.
    std::vector<Piece> replace(ByteRange range, ByteRange addedRange);

    // The pieces overlapping range (clamped to the document), the first and last cut to it.
    std::vector<Piece> pieces(ByteRange range) const;
    // The bytes of range (clamped to the document) read from the pieces' sources; retired is
    // indexed by Source::retiredIndex. Throws AddedBytesReadError when added bytes cannot be read.
    Bytes bytes(ByteRange range, ByteView original, const AddedByteStore& added,
                std::span<const ByteView> retired = {}) const;

    int64_t length() const { return length_; }
    int64_t pieceCount() const { return pieceCount_; }
    bool hasEdits() const { return hasEdits_; }

    // Checks the tree's order, heap and length invariants; every change checks them in a build
    // with checks on.
    bool invariantsHold() const;

private:
    struct Node {
        Piece piece;
        int32_t left = -1;
        int32_t right = -1;
        uint64_t priority = 0;
        int64_t subtreeLength = 0;
    };

    uint64_t nextPriority();
    int32_t makeNode(const Piece& piece);
    int64_t subtreeLength(int32_t node) const { return node < 0 ? 0 : nodes_[node].subtreeLength; }
    void update(int32_t node);
    int32_t merge(int32_t a, int32_t b);
    std::pair<int32_t, int32_t> split(int32_t node, int64_t offset);
    void appendPieces(int32_t node, std::vector<Piece>& list) const;
    void recycle(int32_t node);
    void collectPieces(int32_t node, int64_t subtreeStart, ByteRange range, std::vector<Piece>& list) const;
    bool growAddedPiece(int32_t node, int64_t offset, int64_t addedStart, int64_t count);
    int64_t checkSubtree(int32_t node, uint64_t parentPriority, int64_t& nodesSeen) const;

    std::vector<Node> nodes_;
    std::vector<int32_t> freeNodes_;
    int32_t root_ = -1;
    uint64_t priorityState_ = 0x9e3779b97f4a7c15ULL;
    int64_t length_ = 0;
    int64_t pieceCount_ = 0;
    bool hasEdits_ = false;
};

} // namespace quorvex
