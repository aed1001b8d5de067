#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvex {

// A key of up to 15 bytes packed into two words with its length: equal keys are equal words, so a
// table of them compares two words, not bytes behind a pointer. Status codes, ids and a column cut
// out of a log are keys this short.
struct ShortKey {
    static constexpr std::size_t longest = 15;
    uint64_t low = 0;
    uint64_t high = 0; // bytes 8 to 14, and the length plus one in the top byte: never 0

    bool operator==(const ShortKey&) const = default;

    // The key of bytes [key.data(), key.data() + 16) that may all be read (the bytes after the key
    // count for nothing).
    static ShortKey loaded(std::string_view key) {
        if constexpr (std::endian::native != std::endian::little) return copied(key);
        ShortKey packed;
        std::memcpy(&packed.low, key.data(), 8);
        std::memcpy(&packed.high, key.data() + 8, 8);
        const std::size_t n = key.size();
        if (n < 8) {
            packed.low &= n == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * n);
            packed.high = 0;
        } else {
            packed.high &= n == 8 ? 0 : ~uint64_t(0) >> (64 - 8 * (n - 8));
        }
        packed.high |= uint64_t(n + 1) << 56;
        return packed;
    }
    // The key of bytes of which only the key's own may be read.
    static ShortKey copied(std::string_view key) {
        char bytes[16] = {};
        if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
        ShortKey packed;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&packed.low, bytes, 8);
            std::memcpy(&packed.high, bytes + 8, 8);
        } else {
            for (int i = 7; i >= 0; --i) packed.low = (packed.low << 8) | uint8_t(bytes[i]);
            for (int i = 7; i >= 0; --i) packed.high = (packed.high << 8) | uint8_t(bytes[8 + i]);
        }
        packed.high |= uint64_t(key.size() + 1) << 56;
        return packed;
    }
    uint64_t hash() const {
        const __uint128_t product = __uint128_t(low ^ 0xa0761d6478bd642full) * (high ^ 0xe7037ed1a0b428dbull);
        return uint64_t(product) ^ uint64_t(product >> 64);
    }
};

// The short keys met so far, each with a value, in slots of their own (no copies, no pointers): a
// thousand keys take 40 KiB, which the processor's nearest cache holds. A table that no longer
// changes may be read by any number of threads.
class ShortKeyTable {
public:
    // Adds key with value when it is missing; answers whether it was added.
    bool insert(const ShortKey& key, uint32_t value = 0) {
        std::size_t index = slotOf(key);
        while (slots_[index].high != 0) {
            if (slots_[index] == key) return false;
            index = (index + 1) & (slots_.size() - 1);
        }
        slots_[index] = key;
        values_[index] = value;
        if (++count_ * 2 > slots_.size()) grow();
        return true;
    }
    // The value of key, or null when it is missing.
    const uint32_t* find(const ShortKey& key) const {
        for (std::size_t index = slotOf(key); slots_[index].high != 0; index = (index + 1) & (slots_.size() - 1))
            if (slots_[index] == key) return &values_[index];
        return nullptr;
    }
    std::size_t size() const { return count_; }
    std::size_t memory() const { return slots_.capacity() * sizeof(ShortKey) + values_.capacity() * sizeof(uint32_t); }

private:
    std::size_t slotOf(const ShortKey& key) const { return std::size_t(key.hash()) & (slots_.size() - 1); }
    void grow() {
        std::vector<ShortKey> old(slots_.size() * 2);
        std::vector<uint32_t> oldValues(old.size());
        old.swap(slots_);
        oldValues.swap(values_);
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (old[i].high == 0) continue;
            std::size_t index = slotOf(old[i]);
            while (slots_[index].high != 0) index = (index + 1) & (slots_.size() - 1);
            slots_[index] = old[i];
            values_[index] = oldValues[i];
        }
    }

    std::vector<ShortKey> slots_ = std::vector<ShortKey>(2048);
    std::vector<uint32_t> values_ = std::vector<uint32_t>(2048);
    std::size_t count_ = 0;
};

} // namespace quorvex
