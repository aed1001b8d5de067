/*
 * Spreads keys by hash over shards, each an open-addressing table whose slots pair a hash with a
 * pointer to an entry. Inserting and finding both pick the shard from the hash and then walk its
 * slots in the same way; inserting first makes room, then writes a new entry into the shard's
 * arena. Growing moves slots but not entries, so an entry's address holds until its shard is
 * cleared or destroyed. Nothing here locks, so a shard must not be read while a thread adds to it.
 */
#include "Editing/LineKeyShards.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/LargeBuffers.hpp"

namespace quorvex {

namespace {
// The first arena is small, so that a table of a few keys costs little; the next ones are huge
// pages, a fault each for a large table.
constexpr std::size_t firstArena = 64 << 10;
constexpr std::size_t laterArena = 2 << 20;
// Must be a power of two, since slots are picked with a mask of capacity - 1; doubling keeps it
// one.
constexpr std::size_t firstSlots = 64;
} // namespace

// The store step lists an arena before mapping it, so an arena whose mapping failed has no bytes
// to give back.
LineKeyShards::Arena::~Arena() {
    if (bytes) LargeBuffers::unmapZeroed(bytes, size);
}

LineKeyShards::Shard::Shard() : slots(firstSlots), capacity(firstSlots) {}

LineKeyShards::LineKeyShards(std::size_t shardCount) : shards_(std::max<std::size_t>(shardCount, 1)) {}

LineKeyShards::~LineKeyShards() = default;

void LineKeyShards::clear() { shards_ = std::vector<Shard>(shards_.size()); }

// Ends at the key's slot or at the first empty one, where the key would go. With 64 slots a walk
// from 63 goes on at 0. It terminates because inserting keeps a quarter of the slots empty.
std::size_t LineKeyShards::probe(const Shard& shard, std::string_view key, uint64_t hash) {
    const std::size_t mask = shard.capacity - 1;
    for (std::size_t index = std::size_t(hash) & mask;; index = (index + 1) & mask) {
        const Slot& slot = shard.slots[index];
        if (!slot.entry) return index;
        // An empty key has no bytes to compare, and memcmp must never see a null pointer.
        if (slot.hash == hash && slot.entry->length_ == key.size() &&
            (key.empty() || std::memcmp(slot.entry->bytes(), key.data(), key.size()) == 0))
            return index;
    }
}

LineKeyShards::Entry* LineKeyShards::find(std::string_view key, uint64_t hash) const {
    const Shard& shard = shards_[shardOf(hash)];
    return shard.slots[probe(shard, key, hash)].entry;
}

void LineKeyShards::prefetch(uint64_t hash) const {
    const Shard& shard = shards_[shardOf(hash)];
    __builtin_prefetch(&shard.slots[std::size_t(hash) & (shard.capacity - 1)]);
}

void LineKeyShards::grow(Shard& shard) {
    LargeBuffers::ZeroedArray<Slot> old(shard.capacity * 2);
    old.swap(shard.slots);
    const std::size_t oldCapacity = shard.capacity;
    shard.capacity *= 2;
    const std::size_t mask = shard.capacity - 1;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
        const Slot& slot = old[i];
        if (!slot.entry) continue;
        // The stored hash is enough to place a slot again: hash 70 sat at 6 of 64 and goes to 70
        // of 128. Keys are already distinct, so none are compared.
        std::size_t index = std::size_t(slot.hash) & mask;
        while (shard.slots[index].entry) index = (index + 1) & mask;
        shard.slots[index] = slot;
    }
}

LineKeyShards::Entry* LineKeyShards::store(Shard& shard, std::string_view key, int64_t value, bool stable) {
    // Entries stay aligned for their values.
    const std::size_t held = stable ? sizeof(const char*) : key.size();
    // Rounded up to a multiple of 8, so 29 bytes take 32 and the next entry starts aligned.
    const std::size_t size = (sizeof(Entry) + held + 7) & ~std::size_t(7);
    if (size > shard.left) {
        // What is left of the previous arena is given up, and an entry larger than the usual arena
        // gets one of its own size.
        const std::size_t bytes = std::max(size, shard.arenas.empty() ? firstArena : laterArena);
        shard.arenas.push_back(std::make_unique<Arena>());
        shard.arenas.back()->bytes = static_cast<uint8_t*>(LargeBuffers::mapZeroed(bytes));
        shard.arenas.back()->size = bytes;
        shard.next = shard.arenas.back()->bytes;
        shard.left = bytes;
        shard.arenaBytes += bytes;
    }
    auto* entry = new (shard.next) Entry;
    entry->value_ = value;
    entry->length_ = key.size();
    entry->viewed_ = stable;
    if (stable) {
        const char* bytes = key.data();
        // A stable key leaves only its address behind the entry, so its bytes must outlive the
        // shard.
        std::memcpy(shard.next + sizeof(Entry), &bytes, sizeof bytes);
    } else if (!key.empty()) {
        std::memcpy(shard.next + sizeof(Entry), key.data(), key.size());
    }
    shard.next += size;
    shard.left -= size;
    return entry;
}

std::pair<LineKeyShards::Entry*, bool> LineKeyShards::insert(std::string_view key, uint64_t hash, int64_t value,
                                                             bool stable) {
    Shard& shard = shards_[shardOf(hash)];
    // Grown before probing, because growing would make the index stale. 64 slots hold 48 keys; the
    // 49th doubles them (49 * 4 > 64 * 3).
    if ((shard.count + 1) * 4 > shard.capacity * 3) grow(shard);
    const std::size_t index = probe(shard, key, hash);
    if (shard.slots[index].entry) return {shard.slots[index].entry, false};
    Entry* entry = store(shard, key, value, stable);
    shard.slots[index] = {hash, entry};
    ++shard.count;
    return {entry, true};
}

std::size_t LineKeyShards::size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) total += shard.count;
    return total;
}

std::size_t LineKeyShards::memory() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) total += shard.capacity * sizeof(Slot) + shard.arenaBytes;
    return total;
}

} // namespace quorvex
