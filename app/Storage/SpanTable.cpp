/*
 * Keeps the order of a document's pieces in a randomised balanced tree, so that an edit touches
 * few nodes. An edit splits the tree at both ends of the replaced range, drops the middle, and
 * merges the new pieces in between; a simple continuation of the last insertion lengthens one
 * piece instead. Positions are not stored but worked out on the way down from cached subtree
 * lengths, so a change to a piece or a link must refresh the lengths up to the root. Nodes refer
 * to each other by index into one array, with -1 for no node, and removed slots are reused through
 * a free list.
 */
#include "Storage/SpanTable.hpp"

#include <limits>
#include <stdexcept>

#include "Platform/Check.hpp"

namespace quorvex {

PieceTable::PieceTable(int64_t originalLength) : length_(originalLength) {
    // An empty document has no node at all, which keeps the rule that each piece in the tree has
    // at least one byte.
    if (originalLength >= 1) root_ = makeNode({Piece::Source::original(), 0, originalLength});
}

// SplitMix64: a fixed seed makes every table draw the same sequence of priorities.
uint64_t PieceTable::nextPriority() {
    priorityState_ += 0x9e3779b97f4a7c15ULL;
    uint64_t z = priorityState_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Appending may move the whole node array, so callers must hold indexes, not Node references,
// across this call. Recycled slots are used up before the array grows.
int32_t PieceTable::makeNode(const Piece& piece) {
    Node node{piece, -1, -1, nextPriority(), piece.length};
    int32_t index;
    if (!freeNodes_.empty()) {
        index = freeNodes_.back();
        freeNodes_.pop_back();
        nodes_[index] = node;
    } else {
        if (nodes_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            throw std::length_error("too many pieces");
        }
        index = static_cast<int32_t>(nodes_.size());
        nodes_.push_back(node);
    }
    ++pieceCount_;
    return index;
}

// Trusts the cached lengths of both children, so it must run after they are correct; recursive
// callers therefore update on the way back up.
void PieceTable::update(int32_t node) {
    Node& n = nodes_[node];
    n.subtreeLength = n.piece.length + subtreeLength(n.left) + subtreeLength(n.right);
}

// Joins two trees where all of a comes before b in the document. The root with the higher priority
// stays on top and the other tree is merged into its facing side: b's left edge or a's right edge.
// Order is thus kept without comparing positions.
int32_t PieceTable::merge(int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (nodes_[b].priority >= nodes_[a].priority) {
        int32_t merged = merge(a, nodes_[b].left);
        nodes_[b].left = merged;
        update(b);
        return b;
    }
    int32_t merged = merge(nodes_[a].right, b);
    nodes_[a].right = merged;
    update(a);
    return a;
}

// Returns one tree with the first offset bytes and one with the rest. A cut on a seam leaves the
// pieces alone: with lengths 5 and 3, offset 5 separates them, while offset 6 also divides the
// second into 1 and 2 bytes.
std::pair<int32_t, int32_t> PieceTable::split(int32_t node, int64_t offset) {
    if (node < 0) return {-1, -1};
    int64_t leftLength = subtreeLength(nodes_[node].left);
    int64_t pieceEnd = leftLength + nodes_[node].piece.length;
    // This node and its right subtree belong wholly to the second result, so only the left subtree
    // is divided, and its later part stays attached here.
    if (offset <= leftLength) {
        auto [l, r] = split(nodes_[node].left, offset);
        nodes_[node].left = r;
        update(node);
        return {l, node};
    }
    if (offset < pieceEnd) {
        // The cut falls inside this node's piece: it keeps the head, a new node takes the tail.
        int64_t keep = offset - leftLength;
        int32_t oldRight = nodes_[node].right;
        // The tail is a copy, taken before the node is shortened and before makeNode can move the
        // array.
        Piece tail = nodes_[node].piece;
        tail.start += keep;
        tail.length -= keep;
        nodes_[node].piece.length = keep;
        nodes_[node].right = -1;
        update(node);
        // The tail may end up below any ancestor of this node, so its drawn priority is capped
        // at this node's: otherwise it could outrank a new parent and break the heap order.
        int32_t tailNode = makeNode(tail);
        nodes_[tailNode].priority = std::min(nodes_[tailNode].priority, nodes_[node].priority);
        return {node, merge(tailNode, oldRight)};
    }
    // The right subtree counts offsets from its own first byte, so the bytes up to the end of this
    // piece are subtracted.
    auto [l, r] = split(nodes_[node].right, offset - pieceEnd);
    nodes_[node].right = l;
    update(node);
    return {node, r};
}

void PieceTable::appendPieces(int32_t node, std::vector<Piece>& list) const {
    if (node < 0) return;
    appendPieces(nodes_[node].left, list);
    list.push_back(nodes_[node].piece);
    appendPieces(nodes_[node].right, list);
}

// Only the indexes are released, and the slots keep their old contents until reused. The pieces
// must be copied out first if they are still wanted, as replace does.
void PieceTable::recycle(int32_t node) {
    if (node < 0) return;
    recycle(nodes_[node].left);
    recycle(nodes_[node].right);
    freeNodes_.push_back(node);
    --pieceCount_;
}

// subtreeStart is the document offset of the subtree's first byte, from which each node's own
// position follows. A piece at document offsets 5 to 8 with source start 20, asked for 6 to 10,
// yields source start 21 and length 2.
void PieceTable::collectPieces(int32_t node, int64_t subtreeStart, ByteRange range, std::vector<Piece>& list) const {
    while (node >= 0) {
        const Node& n = nodes_[node];
        int64_t pieceStart = subtreeStart + subtreeLength(n.left);
        int64_t pieceEnd = pieceStart + n.piece.length;
        // When the range begins at or after this piece, the left subtree has nothing to give and
        // is skipped.
        if (pieceStart > range.lowerBound) collectPieces(n.left, subtreeStart, range, list);
        int64_t lo = std::max(range.lowerBound, pieceStart);
        int64_t hi = std::min(range.upperBound, pieceEnd);
        if (lo < hi) list.push_back({n.piece.source, n.piece.start + (lo - pieceStart), hi - lo});
        if (pieceEnd >= range.upperBound) return;
        // The right subtree continues the range: iterate rather than recurse.
        node = n.right;
        subtreeStart = pieceEnd;
    }
}

std::vector<PieceTable::Piece> PieceTable::replace(ByteRange range, std::span<const Piece> pieces) {
    // Checked before the first split, because splitting already rearranges the tree.
    if (range.lowerBound < 0 || range.upperBound > length_ || range.lowerBound > range.upperBound) {
        throw std::out_of_range("replaced range outside the document");
    }
    auto [left, rest] = split(root_, range.lowerBound);
    // The remaining tree now begins at the range's lower bound, so the second cut is at the
    // range's count, not at its upper bound.
    auto [middle, right] = split(rest, range.count());
    std::vector<Piece> removed;
    // The removed pieces are listed before their nodes go to the free list, where the insertions
    // below may overwrite them.
    appendPieces(middle, removed);
    recycle(middle);
    int32_t inserted = -1;
    int64_t insertedLength = 0;
    for (const Piece& piece : pieces) {
        if (piece.length < 1) continue;
        inserted = merge(inserted, makeNode(piece));
        insertedLength += piece.length;
    }
    root_ = merge(merge(left, inserted), right);
    length_ += insertedLength - range.count();
    hasEdits_ = true;
    QUORVEX_CHECK(invariantsHold(), "the piece tree keeps its order, heap and lengths");
    return removed;
}

std::vector<PieceTable::Piece> PieceTable::replace(ByteRange range, ByteRange addedRange) {
    // Bounds are tested here because growAddedPiece does not report a bad offset; an insertion
    // that fails this test falls through to the general replace, which throws. Example: an added
    // piece holding buffer bytes 10 to 13 ends at document offset 20; inserting buffer bytes 13 to
    // 14 at 20 makes it 4 bytes long.
    if (range.isEmpty() && !addedRange.isEmpty() && range.lowerBound >= 0 && range.lowerBound <= length_ &&
        growAddedPiece(root_, range.lowerBound, addedRange.lowerBound, addedRange.count())) {
        length_ += addedRange.count();
        hasEdits_ = true;
        QUORVEX_CHECK(invariantsHold(), "the piece tree keeps its order, heap and lengths");
        return {};
    }
    if (addedRange.isEmpty()) return replace(range, std::span<const Piece>{});
    Piece piece{Piece::Source::added(), addedRange.lowerBound, addedRange.count()};
    return replace(range, std::span<const Piece>(&piece, 1));
}

bool PieceTable::growAddedPiece(int32_t node, int64_t offset, int64_t addedStart, int64_t count) {
    // No piece ends at offset 0, so an insertion at the very start of the document can never grow
    // one.
    if (node < 0 || offset < 1) return false;
    // Holding a reference through the recursion works because growing a piece creates no nodes.
    Node& n = nodes_[node];
    int64_t leftLength = subtreeLength(n.left);
    int64_t pieceEnd = leftLength + n.piece.length;
    bool grown;
    // An offset equal to leftLength goes left, since the piece ending there is the last of the
    // left subtree.
    if (offset <= leftLength) {
        grown = growAddedPiece(n.left, offset, addedStart, count);
    } else if (offset <= pieceEnd) {
        // Only the piece that ends exactly at the insertion point may grow, and only when the
        // new bytes directly follow its own bytes in the add buffer.
        grown = offset == pieceEnd && n.piece.source.kind == Piece::Source::Kind::added &&
                n.piece.start + n.piece.length == addedStart;
        if (grown) n.piece.length += count;
    } else {
        grown = growAddedPiece(n.right, offset - pieceEnd, addedStart, count);
    }
    // Lengths change only on the way back from a successful search, so a failed one leaves the
    // tree as it was.
    if (grown) n.subtreeLength += count;
    return grown;
}

std::vector<PieceTable::Piece> PieceTable::pieces(ByteRange range) const {
    ByteRange clamped = range.clamped({0, length_});
    std::vector<Piece> list;
    if (!clamped.isEmpty()) collectPieces(root_, 0, clamped, list);
    return list;
}

// The piece list is already cut to the range, so each piece is copied whole and the total is
// reserved up front. original and retired must be the views that the piece offsets were made for,
// with an entry for each retired index in use.
Bytes PieceTable::bytes(ByteRange range, ByteView original, const AddedByteStore& added,
                        std::span<const ByteView> retired) const {
    Bytes result;
    std::vector<Piece> list = pieces(range);
    int64_t total = 0;
    for (const Piece& piece : list) total += piece.length;
    result.reserve(static_cast<size_t>(total));
    for (const Piece& piece : list) {
        switch (piece.source.kind) {
        case Piece::Source::Kind::original: {
            auto first = original.begin() + piece.start;
            result.insert(result.end(), first, first + piece.length);
            break;
        }
        case Piece::Source::Kind::added: {
            Bytes bytes = added.bytes({piece.start, piece.start + piece.length});
            result.insert(result.end(), bytes.begin(), bytes.end());
            break;
        }
        case Piece::Source::Kind::retired: {
            auto first = retired[static_cast<size_t>(piece.source.retiredIndex)].begin() + piece.start;
            result.insert(result.end(), first, first + piece.length);
            break;
        }
        }
    }
    return result;
}

// Returns the measured length, or -1 once a rule is broken, which passes up through each parent. A
// child's priority may equal its parent's, because split caps a tail to exactly that value.
int64_t PieceTable::checkSubtree(int32_t node, uint64_t parentPriority, int64_t& nodesSeen) const {
    if (node < 0) return 0;
    const Node& n = nodes_[node];
    ++nodesSeen;
    if (n.priority > parentPriority || n.piece.length < 1) return -1;
    int64_t left = checkSubtree(n.left, n.priority, nodesSeen);
    int64_t right = checkSubtree(n.right, n.priority, nodesSeen);
    if (left < 0 || right < 0 || n.subtreeLength != left + right + n.piece.length) return -1;
    return n.subtreeLength;
}

bool PieceTable::invariantsHold() const {
    int64_t nodesSeen = 0;
    // The root has no parent, so it is compared with the largest possible priority and always
    // passes.
    int64_t total = checkSubtree(root_, std::numeric_limits<uint64_t>::max(), nodesSeen);
    // Each slot must be either in the tree or on the free list; a node lost from both makes these
    // counts disagree.
    return total == length_ && nodesSeen == pieceCount_ &&
           static_cast<int64_t>(nodes_.size() - freeNodes_.size()) == pieceCount_;
}

} // namespace quorvex
