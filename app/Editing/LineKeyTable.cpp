/*
 * Keeps keys and their values in linearly probed slots, where a non-null data pointer marks a slot
 * as used. An insertion touches the slot pages once, grows the table when it would pass two thirds
 * full, then looks for the key and fills the empty slot it ends at. Copied key bytes sit in arena
 * chunks that stay put while slots are rehashed, so only pointers to values go stale then.
 */
#include "Editing/LineKeyTable.hpp"

#include <bit>
#include <cstring>

namespace quorvex {

namespace {
constexpr char emptyKey[1] = {0};
// Chunks of copied keys start small and double up to this size: a table of a few keys costs little.
constexpr std::size_t firstArenaChunk = 4096;
constexpr std::size_t largestArenaChunk = 1 << 20;
} // namespace

namespace {
// Sized so that the expected keys fit without growing: 10 keys get 16 slots, while 11 need 17 and
// so get 32.
std::size_t capacityFor(std::size_t expectedCount) {
    return std::bit_ceil(std::max<std::size_t>(16, expectedCount + expectedCount / 2 + 1));
}
} // namespace

LineKeyTable::LineKeyTable(std::size_t expectedCount)
    : slots_(capacityFor(expectedCount)), capacity_(capacityFor(expectedCount)) {}

void LineKeyTable::reserve(std::size_t expectedCount) {
    if (count_ > 0 || capacityFor(expectedCount) <= capacity_) return;
    LargeBuffers::ZeroedArray<Slot> room(capacityFor(expectedCount));
    room.swap(slots_);
    capacity_ = capacityFor(expectedCount);
    // The new slots have not been touched yet, so the next insertion writes their pages first.
    written_ = false;
}

// The mask needs a power-of-two capacity, and the walk needs at least one empty slot to end on a
// missing key.
std::size_t LineKeyTable::indexFor(std::string_view key, uint64_t hash) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t index = static_cast<std::size_t>(hash) & mask;
    while (true) {
        const Slot& slot = slots_[index];
        if (!slot.data) return index;
        // An empty key may have no data at all, and memcmp must never see a null pointer.
        if (slot.hash == hash && slot.length == key.size() &&
            (key.empty() || std::memcmp(slot.data, key.data(), key.size()) == 0))
            return index;
        index = (index + 1) & mask;
    }
}

int64_t* LineKeyTable::find(std::string_view key, uint64_t hash) {
    Slot& slot = slots_[indexFor(key, hash)];
    return slot.data ? &slot.value : nullptr;
}

const int64_t* LineKeyTable::find(std::string_view key, uint64_t hash) const {
    const Slot& slot = slots_[indexFor(key, hash)];
    return slot.data ? &slot.value : nullptr;
}

std::pair<int64_t*, bool> LineKeyTable::insert(std::string_view key, uint64_t hash, bool stable, int64_t value) {
    if (!written_) {
        slots_.writeEveryPage();
        written_ = true;
    }
    // Checked before the lookup, since growing moves the slots. It may therefore grow even when
    // the key turns out to be present.
    if ((count_ + 1) * 3 > capacity_ * 2) grow();
    Slot& slot = slots_[indexFor(key, hash)];
    if (slot.data) return {&slot.value, false};
    slot.hash = hash;
    slot.length = key.size();
    // An empty key may carry a null pointer, which would leave its slot looking unused, so it
    // points at a static byte instead.
    slot.data = key.empty() ? emptyKey : (stable ? key.data() : store(key));
    slot.value = value;
    ++count_;
    return {&slot.value, true};
}

void LineKeyTable::grow() { rehash(capacity_ * 2); }

void LineKeyTable::shrinkToFit() {
    const std::size_t fitting = capacityFor(count_);
    // Shrinks only to a quarter or less: 1000 keys fit in 2048 slots, so the table is rehashed
    // from 8192 slots up. Value pointers taken earlier go stale.
    if (fitting * 4 <= capacity_) rehash(fitting);
}

void LineKeyTable::rehash(std::size_t capacity) {
    LargeBuffers::ZeroedArray<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t oldCapacity = capacity_;
    capacity_ = capacity;
    slots_.writeEveryPage();
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
        const Slot& slot = old[i];
        if (!slot.data) continue;
        std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
        while (slots_[index].data) index = (index + 1) & mask;
        // Copies the data pointer along with the value; the text itself stays where it is.
        slots_[index] = slot;
    }
}

const char* LineKeyTable::store(std::string_view key) {
    // A slot's data marks it used, so even an empty key needs a real address.
    if (key.size() > arenaLeft_ || !arenaNext_) {
        const std::size_t chunk = arena_.empty() ? firstArenaChunk : std::min(2 * arenaChunk_, largestArenaChunk);
        arenaChunk_ = chunk;
        // A key longer than the chunk gets one of its own length, and arenaChunk_ keeps the
        // regular size so that the doubling is not thrown off.
        std::size_t size = std::max(chunk, key.size());
        arena_.push_back(std::make_unique_for_overwrite<char[]>(size));
        arenaBytes_ += size;
        arenaNext_ = arena_.back().get();
        arenaLeft_ = size;
    }
    char* destination = arenaNext_;
    if (!key.empty()) std::memcpy(destination, key.data(), key.size());
    arenaNext_ += key.size();
    arenaLeft_ -= key.size();
    return destination;
}

} // namespace quorvex
