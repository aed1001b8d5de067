#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Editing/LineKeyTable.hpp"

namespace quorvex {

// The keys a streamed line tool holds, each with a 64-bit value, spread by hash over tables
// (shards), each filled by one thread at a time while any number of threads may look keys up in
// shards that no longer change. A key whose bytes stay as long as the shards (in a mapping that
// stays) is only viewed, any other is copied, so that no window of a text need stay.
class LineKeyShards {
public:
    // shardCount is rounded down to a power of two, so that finding a key's shard costs no division
    // (each thread passes over every line of a window for those of its shard).
    explicit LineKeyShards(std::size_t shardCount)
        : shards_(std::bit_floor(std::max<std::size_t>(shardCount, 1))), mask_(shards_.size() - 1) {}

    // Makes room for expectedCount keys in all, so that no shard grows on the way (shards that
    // hold keys already are left as they are).
    void reserve(std::size_t expectedCount) {
        for (Shard& shard : shards_) shard.table.reserve(expectedCount / shards_.size());
    }

    std::size_t shardCount() const { return shards_.size(); }
    std::size_t shardOf(uint64_t hash) const { return std::size_t(hash >> 40) & mask_; }

    // The value of key, added with value when it is missing, and whether it was added. Only one
    // thread at a time may add to a shard (the shard of the key's hash); a value's pointer is
    // valid until the next key is added to its shard.
    std::pair<int64_t*, bool> insert(std::string_view key, uint64_t hash, int64_t value, bool stable) {
        return shards_[shardOf(hash)].table.insert(key, hash, stable, value);
    }
    int64_t* find(std::string_view key, uint64_t hash) const {
        return const_cast<LineKeyTable&>(shards_[shardOf(hash)].table).find(key, hash);
    }
    void prefetch(uint64_t hash) const { shards_[shardOf(hash)].table.prefetch(hash); }

    // A value read, or flags set in it, while other threads do the same.
    static int64_t valueOf(const int64_t* value) {
        return std::atomic_ref<int64_t>(*const_cast<int64_t*>(value)).load(std::memory_order_relaxed);
    }
    static void addFlags(int64_t* value, int64_t flags) {
        std::atomic_ref<int64_t> shared(*value);
        if ((shared.load(std::memory_order_relaxed) & flags) != flags) shared.fetch_or(flags, std::memory_order_relaxed);
    }

    // Gives back the room of shards that was made beforehand for far more keys than came.
    void shrinkToFit() {
        for (Shard& shard : shards_) shard.table.shrinkToFit();
    }
    // Gives every key and its memory back.
    void clear() { shards_ = std::vector<Shard>(shards_.size()); }
    // The bytes the shards take, but for those of viewed keys.
    std::size_t memory() const {
        std::size_t total = 0;
        for (const Shard& shard : shards_) total += shard.table.memory();
        return total;
    }

private:
    // Aligned so that two shards filled by two threads share no cache line.
    struct alignas(64) Shard {
        LineKeyTable table;
    };
    std::vector<Shard> shards_;
    std::size_t mask_;
};

} // namespace quorvex
