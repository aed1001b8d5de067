#include "Editing/LineClasses.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Editing/LineKeySet.hpp"

namespace quorvex {

namespace {

// Lines between polls of the cancellation query, and between page releases.
constexpr std::size_t pollStretch = 1 << 12;
constexpr std::size_t releaseStretch = 1 << 14;

// Open addressing over the keys' hashes; a slot holds its class + 1 (0: empty). Sized for every
// line being distinct, so it never grows.
class Numbering {
public:
    Numbering(std::size_t lineCount, std::size_t expectedClasses)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, lineCount + lineCount / 2 + 1)), 0) {
        hashes_.reserve(expectedClasses);
        keys_.reserve(expectedClasses);
    }

    uint32_t classOf(std::string_view key, uint64_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const uint32_t slot = slots_[index];
            if (slot == 0) {
                if (keys_.size() == UINT32_MAX) throw std::length_error("too many distinct lines to compare");
                slots_[index] = static_cast<uint32_t>(keys_.size() + 1);
                hashes_.push_back(hash);
                keys_.push_back(key);
                return static_cast<uint32_t>(keys_.size() - 1);
            }
            const uint32_t found = slot - 1;
            if (hashes_[found] == hash && keys_[found] == key) return found;
        }
    }
    std::size_t count() const { return keys_.size(); }

private:
    std::vector<uint32_t> slots_;
    std::vector<uint64_t> hashes_;
    std::vector<std::string_view> keys_; // each class's first key, which the key lists keep alive
};

} // namespace

std::optional<LineClasses> LineClasses::number(const LineList& first, const LineList& second,
                                               const LineKeyMaker& maker, const CancellationQuery& isCancelled,
                                               const Paging& paging) {
    std::vector<uint64_t> firstHashes, secondHashes;
    const LineKeyList firstKeys(first, maker, firstHashes, paging.first);
    const LineKeyList secondKeys(second, maker, secondHashes, paging.second);
    // Most lines of a list usually differ from each other: room for the larger list's keys.
    Numbering numbering(first.size() + second.size(), std::max(first.size(), second.size()));
    LineClasses classes;
    // Walks one list; keys matched against the other list's read its bytes anywhere, so those
    // pages are handed back whole as the walk goes.
    auto walk = [&](const LineList& lines, const LineKeyList& keys, const std::vector<uint64_t>& hashes,
                    std::vector<uint32_t>& out, const PageRelease& own, const PageRelease& other,
                    const LineList& otherLines) {
        const std::size_t n = lines.size();
        out.resize(n);
        std::size_t released = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % pollStretch == 0 && isCancelled && isCancelled()) return false;
            out[i] = numbering.classOf(keys[i], hashes[i]);
            if (i + 1 - released == releaseStretch || i + 1 == n) {
                if (own) own(lines.bytesSpanning(released, i + 1));
                if (other) other(otherLines.bytesSpanning(0, otherLines.size()));
                released = i + 1;
            }
        }
        return true;
    };
    if (!walk(first, firstKeys, firstHashes, classes.first, paging.first, {}, second)) return std::nullopt;
    firstHashes = {};
    if (!walk(second, secondKeys, secondHashes, classes.second, paging.second, paging.first, first))
        return std::nullopt;
    classes.count = numbering.count();
    return classes;
}

} // namespace quorvex
