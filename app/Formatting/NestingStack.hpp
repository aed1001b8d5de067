#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Formatting/GrowingBytes.hpp"
#include "Formatting/TextPosition.hpp"

namespace quorvex {

// The open containers or elements of a formatter, innermost last: each a small payload (a kind, a
// name's length) and the position where it opened. Nesting may be millions of levels deep, so
// only the innermost levels are kept whole; those below are packed into a few bytes each, their
// position as the difference from the level below (one byte for a level that opens right after
// the one before on the same line), and unpacked as the levels above them close.
class NestingStack {
public:
    struct Entry {
        uint64_t payload;
        TextPosition position;
    };

    bool empty() const { return packedCount_ == 0 && hot_.empty(); }
    std::size_t size() const { return packedCount_ + hot_.size(); }
    Entry& back() { return hot_.back(); }
    const Entry& back() const { return hot_.back(); }
    // Levels from the first one not packed: index at least packedCount().
    Entry& operator[](std::size_t index) { return hot_[index - packedCount_]; }
    std::size_t packedCount() const { return packedCount_; }

    // A new innermost entry, left as it was: the caller sets what it reads.
    __attribute__((always_inline)) Entry& emplace_back() {
        if (hot_.size() >= hotLimit) pack();
        return hot_.emplace_back();
    }
    __attribute__((always_inline)) void push_back(const Entry& entry) { emplace_back() = entry; }
    __attribute__((always_inline)) void pop_back() {
        hot_.pop_back();
        if (hot_.empty() && packedCount_ > 0) unpack();
        if (unresolvedFrom_ != SIZE_MAX && unresolvedFrom_ > size()) unresolvedFrom_ = size();
    }
    // Keeps the outermost count.
    void truncate(std::size_t count) {
        while (size() > count) pop_back();
    }

    // Levels from index on, those pushed from now on among them, know only their position's offset
    // until the caller counts their lines and columns (and calls resolveAll); they are not packed
    // until then. Otherwise every level pushed is whole.
    void setUnresolvedFrom(std::size_t index) { unresolvedFrom_ = index; }
    std::size_t unresolvedFrom() const { return unresolvedFrom_; }
    void resolveAll() { unresolvedFrom_ = SIZE_MAX; }
    // Whether unresolved levels have made the unpacked part grow past its bound: the caller
    // resolves them before it opens more.
    bool needsResolving() const { return hot_.size() >= 2 * hotLimit; }

    // The bytes of packed levels (for tests of the memory deep nesting takes).
    std::size_t packedBytes() const { return packed_.size(); }

    // Levels kept whole; half of them are packed when they are full.
    static constexpr std::size_t hotLimit = 4096;

private:
    void pack();
    void unpack();

    GrowingStack<Entry> hot_;
    // LEB128 numbers, read back from the end (the last byte of a number has its high bit clear).
    GrowingBytes packed_;
    std::size_t packedCount_ = 0;
    Entry packedTop_{};  // the innermost packed level, whole
    std::size_t unresolvedFrom_ = SIZE_MAX;
};

} // namespace quorvex
