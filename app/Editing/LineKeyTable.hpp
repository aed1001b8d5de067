#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Editing/LineKeyText.hpp"
#include "Platform/LargeBuffers.hpp"

namespace quorvex {

// An open-addressing hash table from key text to a 64-bit value, built for millions of keys:
// a slot holds the key's hash and a view of its bytes, so lookups compare hashes first and
// growing never rehashes text. Keys that do not outlive the table are copied into its arena. A
// table that no longer changes may be read by any number of threads.
class LineKeyTable {
public:
    explicit LineKeyTable(std::size_t expectedCount = 0);

    // The value stored for key, or null. The pointer is valid until the next insertion.
    int64_t* find(std::string_view key, uint64_t hash);
    const int64_t* find(std::string_view key, uint64_t hash) const;
    bool contains(std::string_view key, uint64_t hash) const { return find(key, hash) != nullptr; }
    bool contains(std::string_view key) const { return contains(key, LineKeyText::hash(key)); }

    // Adds key with value when it is missing; answers its value slot and whether it was added.
    // stable: the key's bytes live at least as long as the table, so no copy is made.
    std::pair<int64_t*, bool> insert(std::string_view key, uint64_t hash, bool stable, int64_t value = 0);
    // Makes room for expectedCount keys in a table that holds none yet.
    void reserve(std::size_t expectedCount);
    // Moves the keys to slots no more than they need, when the room made beforehand turned out
    // far larger: a table of few keys is then looked up in the processor's cache.
    void shrinkToFit();
    bool insert(std::string_view key, bool stable) { return insert(key, LineKeyText::hash(key), stable).second; }

    // Asks for the slot where the key of hash would be, a while before it is looked up.
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (capacity_ - 1)]); }

    std::size_t size() const { return count_; }
    // The memory its slots take (the copies of keys come on top).
    std::size_t slotBytes() const { return capacity_ * sizeof(Slot); }
    // The memory its slots and its copies of keys take.
    std::size_t memory() const { return slotBytes() + arenaBytes_; }

private:
    struct Slot {
        uint64_t hash;
        const char* data; // null marks an empty slot
        std::size_t length;
        int64_t value;
    };
    std::size_t indexFor(std::string_view key, uint64_t hash) const;
    void grow();
    void rehash(std::size_t capacity);
    const char* store(std::string_view key);

    // Zero-filled slots straight from the system: huge pages, each a fault, for a large table.
    LargeBuffers::ZeroedArray<Slot> slots_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    // Every page of slots_ written to: done before the first key goes in, by the thread that
    // fills the table, since slots are read before they are written.
    bool written_ = false;
    std::vector<std::unique_ptr<char[]>> arena_;
    std::size_t arenaLeft_ = 0;
    std::size_t arenaChunk_ = 0;
    std::size_t arenaBytes_ = 0;
    char* arenaNext_ = nullptr;
};

} // namespace quorvex
