#include "Editing/LineKeyShards.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvex {

namespace {
// Arenas start small and double up to this size: a table of a few keys costs little.
constexpr std::size_t firstArena = 4096;
constexpr std::size_t largestArena = 1 << 20;
constexpr std::size_t firstSlots = 64;
} // namespace

LineKeyShards::LineKeyShards(std::size_t shardCount) : shards_(std::max<std::size_t>(shardCount, 1)) {
    for (Shard& shard : shards_) shard.slots.assign(firstSlots, Slot{0, nullptr});
}

LineKeyShards::~LineKeyShards() = default;

void LineKeyShards::clear() {
    for (Shard& shard : shards_) shard = Shard();
    for (Shard& shard : shards_) shard.slots.assign(firstSlots, Slot{0, nullptr});
}

std::size_t LineKeyShards::probe(const Shard& shard, std::string_view key, uint64_t hash) {
    const std::size_t mask = shard.slots.size() - 1;
    for (std::size_t index = std::size_t(hash) & mask;; index = (index + 1) & mask) {
        const Slot& slot = shard.slots[index];
        if (!slot.entry) return index;
        // An empty key has no bytes to compare, and memcmp must never see a null pointer.
        if (slot.hash == hash && slot.entry->length_ == key.size() &&
            (key.empty() || std::memcmp(reinterpret_cast<const uint8_t*>(slot.entry) + sizeof(Entry), key.data(), key.size()) == 0))
            return index;
    }
}

LineKeyShards::Entry* LineKeyShards::find(std::string_view key, uint64_t hash) const {
    const Shard& shard = shards_[shardOf(hash)];
    return shard.slots[probe(shard, key, hash)].entry;
}

void LineKeyShards::grow(Shard& shard) {
    std::vector<Slot> old(shard.slots.size() * 2, Slot{0, nullptr});
    old.swap(shard.slots);
    const std::size_t mask = shard.slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.entry) continue;
        std::size_t index = std::size_t(slot.hash) & mask;
        while (shard.slots[index].entry) index = (index + 1) & mask;
        shard.slots[index] = slot;
    }
}

LineKeyShards::Entry* LineKeyShards::store(Shard& shard, std::string_view key, int64_t value) {
    // Entries stay aligned for their values.
    const std::size_t size = (sizeof(Entry) + key.size() + 7) & ~std::size_t(7);
    if (size > shard.left) {
        shard.lastArena = shard.arenas.empty() ? firstArena : std::min(2 * shard.lastArena, largestArena);
        const std::size_t arena = std::max(size, shard.lastArena);
        shard.arenas.push_back(std::make_unique_for_overwrite<uint8_t[]>(arena));
        shard.next = shard.arenas.back().get();
        shard.left = arena;
        shard.arenaBytes += arena;
    }
    auto* entry = new (shard.next) Entry;
    entry->value_ = value;
    entry->length_ = uint32_t(key.size());
    if (!key.empty()) std::memcpy(shard.next + sizeof(Entry), key.data(), key.size());
    shard.next += size;
    shard.left -= size;
    return entry;
}

std::pair<LineKeyShards::Entry*, bool> LineKeyShards::insert(std::string_view key, uint64_t hash, int64_t value) {
    Shard& shard = shards_[shardOf(hash)];
    if ((shard.count + 1) * 4 > shard.slots.size() * 3) grow(shard);
    const std::size_t index = probe(shard, key, hash);
    if (shard.slots[index].entry) return {shard.slots[index].entry, false};
    Entry* entry = store(shard, key, value);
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
    for (const Shard& shard : shards_) total += shard.slots.size() * sizeof(Slot) + shard.arenaBytes;
    return total;
}

} // namespace quorvex
