#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/LargeBuffers.hpp"

namespace quorvex {

// The keys a streamed line tool holds, each with a 64-bit value, for texts read a window at a
// time: keys are copied into arenas of their own, so that no window need stay (or, when they lie
// in a mapping that stays, only viewed), and spread by hash over shards, one per processor, each
// filled by one thread at a time while any number of threads may look keys up in a table that no
// longer changes. A slot is a hash and a pointer, so the memory held is about the keys' bytes and
// a few words each (memory() tells it exactly, but for the bytes of viewed keys).
class LineKeyShards {
public:
    // An entry of the arena: its value, the key's length, then its bytes or where they are.
    class Entry {
    public:
        int64_t value() const { return std::atomic_ref<int64_t>(*const_cast<int64_t*>(&value_)).load(std::memory_order_relaxed); }
        // Sets bits of the value; safe while other threads do the same.
        void addFlags(int64_t flags) {
            std::atomic_ref<int64_t> value(value_);
            if ((value.load(std::memory_order_relaxed) & flags) != flags) value.fetch_or(flags, std::memory_order_relaxed);
        }

    private:
        friend class LineKeyShards;
        const char* bytes() const {
            const char* after = reinterpret_cast<const char*>(this + 1);
            if (!viewed_) return after;
            const char* bytes;
            std::memcpy(&bytes, after, sizeof bytes);
            return bytes;
        }

        int64_t value_;
        uint64_t length_ : 63;
        uint64_t viewed_ : 1;
    };

    explicit LineKeyShards(std::size_t shardCount);
    ~LineKeyShards();
    LineKeyShards(const LineKeyShards&) = delete;
    LineKeyShards& operator=(const LineKeyShards&) = delete;

    std::size_t shardCount() const { return shards_.size(); }
    std::size_t shardOf(uint64_t hash) const { return std::size_t((hash >> 40) % shards_.size()); }

    // The entry of key, added with value when it is missing, and whether it was added. Only one
    // thread at a time may add to a shard (the shard of the key's hash). stable: the key's bytes
    // stay where they are as long as the table, which then only views them.
    std::pair<Entry*, bool> insert(std::string_view key, uint64_t hash, int64_t value, bool stable = false);
    Entry* find(std::string_view key, uint64_t hash) const;
    // Asks for the slot where the key of hash would be, a while before it is looked up.
    void prefetch(uint64_t hash) const;

    // Gives every key and its memory back.
    void clear();

    std::size_t size() const;
    // The bytes the slots and arenas take.
    std::size_t memory() const;

private:
    struct Slot {
        uint64_t hash;
        Entry* entry; // null for an empty slot
    };
    // Memory straight from the system, in huge pages when large.
    struct Arena {
        uint8_t* bytes = nullptr;
        std::size_t size = 0;
        ~Arena();
    };
    // Aligned so that two shards filled by two threads share no cache line.
    struct alignas(64) Shard {
        Shard();
        LargeBuffers::ZeroedArray<Slot> slots;
        std::size_t capacity, count = 0;
        std::vector<std::unique_ptr<Arena>> arenas;
        uint8_t* next = nullptr;
        std::size_t left = 0, arenaBytes = 0;
    };
    // The slot that holds key, or the empty slot where it belongs.
    static std::size_t probe(const Shard& shard, std::string_view key, uint64_t hash);
    static void grow(Shard& shard);
    static Entry* store(Shard& shard, std::string_view key, int64_t value, bool stable);

    std::vector<Shard> shards_;
};

} // namespace quorvex
