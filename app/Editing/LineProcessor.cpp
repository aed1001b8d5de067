#include "Editing/LineProcessor.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "Editing/LineKeyParallel.hpp"
#include "Editing/LineKeySet.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineSetOperation.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"
#include "Search/RegexReplacementRule.hpp"

namespace quorvex::LineProcessor {

namespace {

// The room for copies of first occurrences, for each line of a shard. A line is allowed 64 bytes
// beside its own: its view, hash and flag take 25, and a table sized for every line most of the
// rest. The table of a list that repeats a few lines takes a fraction of that, which leaves at
// least this much unused.
constexpr std::size_t copyBytesPerLine = 16;
// Below this, what a text repeats of its lines mostly stays in the processors' caches anyway.
std::size_t smallestTextForCopies = std::size_t(64) << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isPlainAscii(char c) { return c >= 0x20 && c < 0x7F; }

// Whether significant digits (no leading zero) are worth at most 2^63 - 1.
bool fitsSigned64(std::string_view digits) {
    static constexpr std::string_view largest = "9223372036854775807";
    return digits.size() < largest.size() || (digits.size() == largest.size() && digits <= largest);
}

// One character (grapheme cluster) of canonical text in natural order: where it ends and whether
// it is numeric (its first scalar has a numeric type).
struct NaturalCluster {
    std::size_t end;
    bool numeric;
};

NaturalCluster naturalClusterAt(std::string_view text, std::size_t at) {
    const auto byte = uint8_t(text[at]);
    // An ASCII byte before another ASCII byte (or the end) is a character of its own, but CR LF.
    if (byte < 0x80 && (at + 1 == text.size() || (uint8_t(text[at + 1]) < 0x80 && !(byte == '\r' && text[at + 1] == '\n'))))
        return {at + 1, isDigit(char(byte))};
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return {Unicode::graphemeEnd(text, at), Unicode::isNumeric(UTF8::decodeStep(p + at, p + text.size()).scalar)};
}

// A run of numeric characters: where it ends, how many characters it holds, and whether it reads
// as a decimal number of 64 bits (ASCII digits alone, at most 2^63 - 1; leading zeros allowed).
struct NaturalRun {
    std::size_t begin, end, characters;
    bool parsed;
    // The digits without leading zeros; for a parsed run, their count and then their bytes order
    // the values.
    std::string_view significant(std::string_view text) const {
        std::size_t from = begin;
        while (from < end && text[from] == '0') ++from;
        return text.substr(from, end - from);
    }
};

NaturalRun naturalRunAt(std::string_view text, std::size_t at) {
    NaturalRun run{at, at, 0, true};
    while (run.end < text.size()) {
        const NaturalCluster cluster = naturalClusterAt(text, run.end);
        if (!cluster.numeric) break;
        run.parsed = run.parsed && cluster.end == run.end + 1 && isDigit(text[run.end]);
        run.end = cluster.end;
        ++run.characters;
    }
    run.parsed = run.parsed && fitsSigned64(run.significant(text));
    return run;
}

// Whether natural order compares key as the plain order of naturalKey's text does: every
// character is one scalar and every numeric run parses. Runs that do not parse compare by their
// length alone, even with runs that do, which no text of a key can stand for.
bool naturalKeyIsPlain(std::string_view key) {
    for (std::size_t i = 0; i < key.size();) {
        const NaturalCluster cluster = naturalClusterAt(key, i);
        if (cluster.numeric) {
            const NaturalRun run = naturalRunAt(key, i);
            if (!run.parsed) return false;
            i = run.end;
            continue;
        }
        if (cluster.end - i > 1 && cluster.end - i != std::size_t(UTF8::decodeStep(reinterpret_cast<const uint8_t*>(key.data()) + i,
                                                                                    reinterpret_cast<const uint8_t*>(key.data()) + key.size())
                                                                      .length))
            return false;
        i = cluster.end;
    }
    return true;
}

constexpr uint64_t everyByte = 0x0101010101010101;

// The high bit of each byte of an eight-byte word that is an ASCII digit.
uint64_t digitBytes(uint64_t word) {
    const uint64_t low = word & (everyByte * 0x7F);
    return (everyByte * (0x7F + '9' + 1) - low) & ~word & (low + everyByte * (0x7F - '0' + 1)) & (everyByte * 0x80);
}

// The first byte at or after from that is an ASCII digit (or, with beyondAscii, not ASCII), or
// the size; eight bytes at a time.
template <bool beyondAscii>
std::size_t nextDigit(std::string_view text, std::size_t from) {
    for (; from + 8 <= text.size(); from += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + from, 8);
        const uint64_t found = digitBytes(word) | (beyondAscii ? word & (everyByte * 0x80) : 0);
        if (found != 0) return from + std::size_t(std::countr_zero(found) / 8);
    }
    while (from < text.size() && !isDigit(text[from]) && !(beyondAscii && uint8_t(text[from]) >= 0x80)) ++from;
    return from;
}

// Eight bytes of the key from offset on, big-endian and padded with zeros, so that comparing two
// prefixes as integers compares those bytes in order.
uint64_t prefixOf(std::string_view key, std::size_t offset) {
    unsigned char bytes[8] = {};
    if (key.size() > offset) std::memcpy(bytes, key.data() + offset, std::min<std::size_t>(8, key.size() - offset));
    uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return value;
}

// Bytes as unsigned, then length; safe for an empty key that has no data at all.
int plainCompare(std::string_view a, std::string_view b) { return a.compare(b); }

// Ties between equal keys fall back on the input position, which makes both orders total: the
// result equals that of a stable sort, whatever sort runs it.

// Plain order, by 16 key bytes at a time: entries are sorted by a window of their key's bytes, and
// each run of entries whose windows agree (and whose keys go on) is sorted again by the next
// window. Comparisons then touch only the entries; each key is read once per window.
class PlainSorter {
public:
    PlainSorter(std::span<const std::string_view> keys, const std::function<bool()>& check)
        : keys_(keys), check_(check) {}

    bool run(std::vector<uint64_t>& order) {
        const std::size_t n = keys_.size();
        std::vector<Entry> entries(n);
        LineKeyParallel::forEachRange(n, 1 << 16, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) entries[i] = entryAt(i, 0);
        });
        if (!LineKeyParallel::sort(std::span<Entry>(entries), less, check_)) return false;
        // Runs to sort further: large ones one after another with a parallel sort inside, the
        // others spread over the processors.
        std::vector<Run> runs = runsIn(entries.data(), 0, n, 0);
        const std::size_t large = std::max<std::size_t>(n / (2 * std::max<std::size_t>(Dispatch::activeProcessorCount(), 1)), 1 << 15);
        std::vector<Run> small;
        for (const Run& run : runs) {
            if (run.count >= large)
                refine(entries.data(), run, true);
            else
                small.push_back(run);
        }
        LineKeyParallel::forEachRange(small.size(), 64, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) refine(entries.data(), small[r], false);
        });
        if (check_()) return false;
        order.reserve(n);
        for (const Entry& entry : entries) order.push_back(entry.meta & indexMask);
        return true;
    }

    // The same on this thread alone, into order (indices of keys plus base) and windows, for one
    // slice of a sort that runs a slice on each processor. Refining reorders only entries whose
    // first windows agree, so the windows taken before it are those of the keys in order.
    void runHere(uint64_t* order, KeyWindow* windows, uint64_t base) const {
        const std::size_t n = keys_.size();
        std::vector<Entry> entries(n);
        for (std::size_t i = 0; i < n; ++i) entries[i] = entryAt(i, 0);
        std::sort(entries.begin(), entries.end(), less);
        for (std::size_t i = 0; i < n; ++i) windows[i] = {entries[i].high, entries[i].low};
        for (const Run& run : runsIn(entries.data(), 0, n, 0)) refine(entries.data(), run, false);
        for (std::size_t i = 0; i < n; ++i) order[i] = base + (entries[i].meta & indexMask);
    }

private:
    static constexpr uint64_t indexMask = (uint64_t(1) << 56) - 1;
    static constexpr std::size_t window = 16;
    // The window's bytes, then how much of the key is left from the window's start (capped at
    // window + 1: more than the window), then the line index.
    struct Entry {
        uint64_t high;
        uint64_t low;
        uint64_t meta;
    };
    struct Run {
        std::size_t begin, count, depth;
    };

    static bool less(const Entry& a, const Entry& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return a.meta < b.meta;
    }
    static bool sameWindow(const Entry& a, const Entry& b) {
        return a.high == b.high && a.low == b.low && (a.meta >> 56) == (b.meta >> 56);
    }

    Entry entryAt(std::size_t index, std::size_t depth) const {
        std::string_view key = keys_[index];
        const std::size_t left = key.size() > depth ? key.size() - depth : 0;
        return {prefixOf(key, depth), prefixOf(key, depth + 8),
                (uint64_t(std::min(left, window + 1)) << 56) | index};
    }

    // Runs of at least two entries with one window whose keys go on beyond it.
    static std::vector<Run> runsIn(const Entry* entries, std::size_t begin, std::size_t end, std::size_t depth) {
        std::vector<Run> runs;
        for (std::size_t i = begin; i < end;) {
            std::size_t j = i + 1;
            while (j < end && sameWindow(entries[i], entries[j])) ++j;
            if (j - i > 1 && (entries[i].meta >> 56) > window) runs.push_back({i, j - i, depth + window});
            i = j;
        }
        return runs;
    }

    // Whether the keys of entries [begin, end) are the same from depth on: a run of repeated lines,
    // which would otherwise be read window after window to its end.
    bool identical(const Entry* begin, const Entry* end, std::size_t depth) const {
        const std::string_view first = keys_[begin->meta & indexMask];
        return std::all_of(begin + 1, end, [&](const Entry& entry) {
            const std::string_view key = keys_[entry.meta & indexMask];
            return key.size() == first.size() && std::memcmp(key.data() + depth, first.data() + depth, key.size() - depth) == 0;
        });
    }

    void refine(Entry* entries, Run first, bool parallel) const {
        std::vector<Run> pending{first};
        while (!pending.empty()) {
            const Run run = pending.back();
            pending.pop_back();
            Entry* begin = entries + run.begin;
            Entry* end = begin + run.count;
            if (identical(begin, end, run.depth)) continue; // in input order already
            if (run.count <= 16) {
                // Few keys: compare the rest of them directly.
                std::sort(begin, end, [&](const Entry& a, const Entry& b) {
                    std::string_view x = keys_[a.meta & indexMask].substr(run.depth);
                    std::string_view y = keys_[b.meta & indexMask].substr(run.depth);
                    int order = plainCompare(x, y);
                    return order != 0 ? order < 0 : (a.meta & indexMask) < (b.meta & indexMask);
                });
                continue;
            }
            auto fill = [&](std::size_t, std::size_t from, std::size_t to) {
                for (Entry* e = begin + from; e < begin + to; ++e) *e = entryAt(e->meta & indexMask, run.depth);
            };
            if (parallel)
                LineKeyParallel::forEachRange(run.count, 1 << 16, fill);
            else
                fill(0, 0, run.count);
            const bool allAlike = std::all_of(begin + 1, end, [&](const Entry& e) { return sameWindow(e, *begin); });
            if (allAlike && (begin->meta >> 56) > window) {
                // Still one window for all: no need to sort before the next.
                pending.push_back({run.begin, run.count, run.depth + window});
                continue;
            }
            if (parallel)
                LineKeyParallel::sort(std::span<Entry>(begin, end), less, [] { return false; });
            else
                std::sort(begin, end, less);
            auto runs = runsIn(entries, run.begin, run.begin + run.count, run.depth);
            pending.insert(pending.end(), runs.begin(), runs.end());
        }
    }

    std::span<const std::string_view> keys_;
    const std::function<bool()>& check_;
};

bool plainOrder(std::span<const std::string_view> keys, std::vector<uint64_t>& order,
                const std::function<bool()>& check) {
    return PlainSorter(keys, check).run(order);
}

const std::function<bool()> neverCancelled = [] { return false; };

// Tells where scalars beyond ASCII end that natural order compares as a text of bytes does
// (Unicode::loneNonNumericScalarsBeside), asking once for each block of 64 scalars met in a row:
// the words of one script mostly stay within one block.
class LoneScalars {
public:
    // Where the scalars beyond ASCII from byte at on end (at the next ASCII byte or the end), or
    // npos at one that is not such a scalar.
    std::size_t end(std::string_view text, std::size_t at) {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
        const uint8_t* const stop = reinterpret_cast<const uint8_t*>(text.data()) + text.size();
        while (p < stop && *p >= 0x80) {
            const UTF8::Step step = UTF8::decodeWide(p, stop);
            const char32_t scalar = step.scalar;
            const int length = step.length;
            if (scalar >> 6 != block_) {
                block_ = scalar >> 6;
                bits_ = Unicode::loneNonNumericScalarsBeside(scalar);
            }
            if (!((bits_ >> (scalar & 63)) & 1)) return std::string_view::npos;
            p += length;
        }
        return std::size_t(p - reinterpret_cast<const uint8_t*>(text.data()));
    }

private:
    char32_t block_ = ~char32_t(0);
    uint64_t bits_ = 0;
};

// Hands put the pieces of the text whose plain order is the natural order of key: every run of
// digits becomes '0' (which stands where any digit would against other bytes), the count of its
// digits after its leading zeros (one byte, or 0xFF and eight bytes for 255 and more) and those
// digits, so that runs compare by value and keys that natural order cannot separate (a1 and a01)
// become equal. With lone, false (part of the text put) at the first scalar beyond ASCII that is
// numeric or may join a neighbour in one character, where naturalKeyIsPlain must decide, and at a
// run past 64 bits, which no such text stands for; without, the key must be plain.
template <class Put>
bool naturalKey(std::string_view key, Put put, LoneScalars* lone = nullptr) {
    std::size_t from = 0;
    for (std::size_t i = 0; (i = lone ? nextDigit<true>(key, i) : nextDigit<false>(key, i)) < key.size();) {
        if (uint8_t(key[i]) >= 0x80) {
            i = lone->end(key, i);
            if (i == std::string_view::npos) return false;
            continue;
        }
        put(key.substr(from, i - from));
        while (i < key.size() && key[i] == '0') ++i;
        const std::size_t first = i;
        while (i < key.size() && isDigit(key[i])) ++i;
        const std::size_t digits = i - first;
        if (lone && !fitsSigned64(key.substr(first, digits))) return false;
        char count[10] = {'0'};
        std::size_t counted = 2;
        if (digits < 0xFF) {
            count[1] = char(digits);
        } else {
            count[1] = char(0xFF);
            for (int shift = 56; shift >= 0; shift -= 8) count[counted++] = char((uint64_t(digits) >> shift) & 0xFF);
        }
        put(std::string_view(count, counted));
        put(key.substr(first, digits));
        from = i;
    }
    put(key.substr(from));
    return true;
}

// Natural order by comparing keys pairwise, for keys whose order no text stands for: a stable
// merge sort (which stays within its items, whatever the comparisons answer), ranges sorted on
// processors of their own and then merged pairwise.
bool comparedNaturalOrder(std::span<const std::string_view> keys, std::vector<uint64_t>& order,
                          const std::function<bool()>& check) {
    const std::size_t n = keys.size();
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const auto less = [&](uint64_t x, uint64_t y) { return naturalCompare(keys[x], keys[y]) < 0; };
    std::vector<std::size_t> bounds;
    const std::size_t ranges = LineKeyParallel::forEachRange(n, 1 << 12, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::stable_sort(order.begin() + std::ptrdiff_t(begin), order.begin() + std::ptrdiff_t(end), less);
    });
    if (check()) return false;
    for (std::size_t r = 0; r <= ranges; ++r) bounds.push_back(n * r / ranges);
    std::vector<uint64_t> merged(ranges > 1 ? n : 0);
    for (std::size_t width = 1; width < ranges; width *= 2) {
        const std::size_t pairs = (ranges + 2 * width - 1) / (2 * width);
        Dispatch::concurrentPerform(pairs, [&](std::size_t pair) {
            const std::size_t lo = bounds[std::min(2 * pair * width, ranges)];
            const std::size_t mid = bounds[std::min((2 * pair + 1) * width, ranges)];
            const std::size_t hi = bounds[std::min((2 * pair + 2) * width, ranges)];
            std::merge(order.begin() + std::ptrdiff_t(lo), order.begin() + std::ptrdiff_t(mid), order.begin() + std::ptrdiff_t(mid),
                       order.begin() + std::ptrdiff_t(hi), merged.begin() + std::ptrdiff_t(lo), less);
        });
        order.swap(merged);
        if (check()) return false;
    }
    return true;
}

// Keys of this many bytes on average and more are put in natural order by comparing them.
constexpr std::size_t comparedKeyBytes = 512;

// Natural order is the plain order of the keys naturalKey makes: their lengths are found in the
// pass that tells whether every key has such a text, then the keys made into one block, each
// range of keys on a processor of its own.
bool naturalOrder(std::span<const std::string_view> keys, std::vector<uint64_t>& order,
                  const std::function<bool()>& check) {
    const std::size_t n = keys.size();
    // Long keys mostly differ within their first bytes: comparing them pairwise reads little more,
    // where their texts would be made whole, in fresh memory as large as the keys.
    std::size_t bytes = 0;
    for (std::string_view key : keys) bytes += key.size();
    if (bytes >= comparedKeyBytes * n) return comparedNaturalOrder(keys, order, check);
    auto ends = LargeBuffers::make<uint64_t>(n);
    std::atomic<bool> plain = true;
    LineKeyParallel::forEachRange(n, 1 << 14, [&](std::size_t, std::size_t begin, std::size_t end) {
        LoneScalars lone;
        for (std::size_t i = begin; i < end && plain.load(std::memory_order_relaxed); ++i) {
            std::size_t length = 0;
            const auto count = [&](std::string_view piece) { length += piece.size(); };
            if (!naturalKey(keys[i], count, &lone)) {
                if (!naturalKeyIsPlain(keys[i])) {
                    plain = false;
                    break;
                }
                length = 0;
                naturalKey(keys[i], count);
            }
            ends[i] = length;
        }
    });
    if (!plain) return comparedNaturalOrder(keys, order, check);
    for (std::size_t i = 1; i < n; ++i) ends[i] += ends[i - 1];
    auto natural = LargeBuffers::make<std::string_view>(n);
    LargeBuffers::ZeroedArray<char> text(n == 0 ? 1 : ends[n - 1] + 1);
    LineKeyParallel::forEachRange(n, 1 << 14, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            char* const start = text.data() + (i == 0 ? 0 : ends[i - 1]);
            char* at = start;
            naturalKey(keys[i], [&](std::string_view piece) {
                if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
                at += piece.size();
            });
            natural[i] = std::string_view(start, std::size_t(at - start));
        }
    });
    ends = {};
    return check() ? false : plainOrder(natural, order, check);
}

std::optional<LineList> sort(const LineList& lines, bool natural, const std::optional<std::string>& keyPattern,
                             const CancellationQuery& isCancelled) {
    std::unique_ptr<LineKeyPattern> pattern;
    if (keyPattern && !keyPattern->empty()) pattern = std::make_unique<LineKeyPattern>(*keyPattern);
    if (lines.size() < 2) return lines;
    const LineKeyList keys(lines, pattern.get());

    auto order = sortedOrder(keys.keys(), natural, isCancelled);
    if (!order) return std::nullopt;
    std::vector<std::string_view> result;
    result.reserve(lines.size());
    for (uint64_t index : *order) result.push_back(lines[index]);
    return LineList(std::move(result), lines.owners());
}

// The first line of each key among the lines of one shard, in an open-addressing table of one
// word per slot: the number of what the key is found by plus one in the low bits, the top bits of
// its hash above. Equal tags send the comparison to the keys themselves; unequal ones settle it at
// once. A key is found by its first line, or, where copyBytes allows copies (for lines that repeat
// a few keys), by its entry: a copy of the key packed beside the others, up to copyBytes in all.
// A repeated line is then compared with bytes the cache holds, not with its first occurrence far
// back in the text. Without copies, the table is what it was before them, branch for branch.
template <bool copies_>
class FirstOccurrences {
public:
    FirstOccurrences(std::span<const std::string_view> keys, std::span<const uint64_t> hashes, std::size_t expected,
                     std::size_t copyBytes)
        : keys_(keys), hashes_(hashes), indexBits_(std::bit_width(keys.size())),
          capacity_(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2 + 1))), slots_(capacity_),
          copyBytesLeft_(copyBytes) {
        slots_.writeEveryPage();
        if constexpr (copies_) entries_.reserve(std::min(expected + 16, keys.size()));
    }

    // Whether line index (taken in input order) is the first of its key.
    bool insert(std::size_t index) {
        if ((count_ + 1) * 4 > capacity_ * 3) grow();
        const uint64_t hash = hashes_[index];
        const uint64_t tag = tagOf(hash);
        // The line's view is read only where a tag matches: a read of it for every line would be a
        // miss of the cache for every line.
        for (std::size_t slot = hash & (capacity_ - 1);; slot = (slot + 1) & (capacity_ - 1)) {
            const uint64_t entry = slots_[slot];
            if (entry == 0) {
                slots_[slot] = (tag << indexBits_) | ((copies_ ? entries_.size() : index) + 1);
                if constexpr (copies_) entries_.push_back({stored(keys_[index]), hash});
                ++count_;
                return true;
            }
            if ((entry >> indexBits_) == tag && keyOf(entry) == keys_[index]) return false;
        }
    }

    // The slot of line index is fetched a few lines of the shard ahead of its turn, and where lines
    // repeat, so that most are compared with their key, the line's bytes too.
    void prefetch(std::size_t index) const {
        __builtin_prefetch(&slots_[hashes_[index] & (capacity_ - 1)], 1);
        if constexpr (copies_) __builtin_prefetch(keys_[index].data());
    }

private:
    struct Entry {
        std::string_view key;
        uint64_t hash;
    };
    static constexpr std::size_t copyBlockBytes = std::size_t(64) << 10;

    uint64_t tagOf(uint64_t hash) const { return indexBits_ >= 64 ? 0 : hash >> indexBits_; }
    uint64_t indexMask() const { return indexBits_ >= 64 ? ~uint64_t(0) : (uint64_t(1) << indexBits_) - 1; }
    std::size_t numberOf(uint64_t slot) const { return (slot & indexMask()) - 1; }
    std::string_view keyOf(uint64_t slot) const {
        if constexpr (copies_) return entries_[numberOf(slot)].key;
        return keys_[numberOf(slot)];
    }
    uint64_t hashOf(uint64_t slot) const {
        if constexpr (copies_) return entries_[numberOf(slot)].hash;
        return hashes_[numberOf(slot)];
    }

    // The key as its entry keeps it: copied while the room for copies lasts, else where it lies.
    std::string_view stored(std::string_view key) {
        if (key.size() > copyBytesLeft_ || key.size() > copyBlockBytes) return key;
        if (copyBlocks_.empty() || copyBlockUsed_ + key.size() > copyBlockBytes) {
            copyBlocks_.push_back(std::make_unique_for_overwrite<char[]>(copyBlockBytes));
            copyBlockUsed_ = 0;
        }
        char* at = copyBlocks_.back().get() + copyBlockUsed_;
        if (!key.empty()) std::memcpy(at, key.data(), key.size());
        copyBlockUsed_ += key.size();
        copyBytesLeft_ -= key.size();
        return {at, key.size()};
    }

    // Rarely needed: the tables are sized for an even spread of the lines over the shards.
    void grow() {
        LargeBuffers::ZeroedArray<uint64_t> old(capacity_ * 2);
        old.swap(slots_);
        const std::size_t oldCapacity = capacity_;
        capacity_ *= 2;
        slots_.writeEveryPage();
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            const uint64_t entry = old[i];
            if (entry == 0) continue;
            std::size_t slot = hashOf(entry) & (capacity_ - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (capacity_ - 1);
            slots_[slot] = entry;
        }
    }

    std::span<const std::string_view> keys_;
    std::span<const uint64_t> hashes_;
    const int indexBits_;
    std::size_t capacity_;
    LargeBuffers::ZeroedArray<uint64_t> slots_;
    std::size_t count_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> copyBlocks_;
    std::size_t copyBlockUsed_ = 0;
    std::size_t copyBytesLeft_;
};

std::optional<LineList> removeDuplicates(const LineList& lines, const CancellationQuery& isCancelled) {
    if (lines.empty()) return LineList({}, lines.owners());
    const auto keep = firstOccurrences(lines.views(), isCancelled);
    if (!keep) return std::nullopt;
    std::size_t kept = 0;
    for (uint8_t k : *keep) kept += k;
    std::vector<std::string_view> result;
    LargeBuffers::reserve(result, kept);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if ((*keep)[i]) result.push_back(lines[i]);
    return LineList(std::move(result), lines.owners());
}

std::optional<LineList> filter(const LineList& lines, const std::string& pattern, bool caseSensitive, bool keep,
                               const CancellationQuery& isCancelled) {
    std::string scratch, lowerScratch;
    std::string needle(LineKeyText::canonical(pattern, scratch));
    if (!caseSensitive) needle = std::string(LineKeyText::lowercased(needle, lowerScratch));
    std::vector<std::string_view> result;
    for (std::string_view line : lines) {
        if (isCancelled && isCancelled()) return std::nullopt;
        if (LineKeyText::contains(line, needle, !caseSensitive) == keep) result.push_back(line);
    }
    return LineList(std::move(result), lines.owners());
}

std::optional<LineList> replaceWithin(const LineList& lines, const std::string& patternText,
                                      const std::string& replacement, const CancellationQuery& isCancelled) {
    LineKeyPattern pattern(patternText);
    const auto parts = RegexReplacementRule::parseTemplate(replacement, pattern.groupCount());
    auto storage = std::make_shared<std::string>();
    struct Piece {
        std::string_view original; // the line itself when nothing matched
        std::size_t offset = 0, length = 0;
        bool rewritten = false;
    };
    std::vector<Piece> pieces;
    pieces.reserve(lines.size());
    for (std::string_view line : lines) {
        if (isCancelled && isCancelled()) return std::nullopt;
        std::size_t start = storage->size();
        int64_t copied = 0;
        bool matched = false;
        pattern.forEachMatch(line, [&](const int64_t* starts, const int64_t* ends, int32_t groupCount) {
            matched = true;
            storage->append(line.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(starts[0] - copied)));
            appendExpanded(*storage, parts, line, starts, ends);
            copied = ends[0];
        });
        if (!matched) {
            pieces.push_back({line});
            continue;
        }
        storage->append(line.substr(static_cast<std::size_t>(copied)));
        pieces.push_back({{}, start, storage->size() - start, true});
    }
    std::vector<std::string_view> result;
    result.reserve(pieces.size());
    for (const Piece& piece : pieces)
        result.push_back(piece.rewritten ? std::string_view(*storage).substr(piece.offset, piece.length) : piece.original);
    std::vector<LineList::Owner> owners = lines.owners();
    owners.push_back(std::move(storage));
    return LineList(std::move(result), std::move(owners));
}

} // namespace

std::optional<std::vector<uint64_t>> sortedOrder(std::span<const std::string_view> keys, bool natural,
                                                 const CancellationQuery& isCancelled) {
    // Asked between the phases of the sort, on this thread: the sort runs on several threads, and
    // the query need not be safe to call from them.
    auto check = [&] { return isCancelled && isCancelled(); };
    std::vector<uint64_t> order;
    const bool sorted = natural ? naturalOrder(keys, order, check) : plainOrder(keys, order, check);
    if (!sorted) return std::nullopt;
    return order;
}

bool sortSlices(std::span<const std::string_view> keys, std::span<const std::size_t> bounds, std::span<uint64_t> order,
                std::span<KeyWindow> windows, const CancellationQuery& isCancelled) {
    if (isCancelled && isCancelled()) return false;
    Dispatch::concurrentPerform(bounds.size() - 1, [&](std::size_t slice) {
        const std::size_t begin = bounds[slice], end = bounds[slice + 1];
        PlainSorter(keys.subspan(begin, end - begin), neverCancelled).runHere(order.data() + begin, windows.data() + begin, begin);
    });
    return !(isCancelled && isCancelled());
}

// Lines are split into shards by hash, each shard de-duplicated on its own thread in input order;
// a line is kept when it was the first of its key in its shard, which is the first in the list.
// The query is asked on this thread between the phases.
std::optional<std::vector<uint8_t>> firstOccurrences(std::span<const std::string_view> lines,
                                                     const CancellationQuery& isCancelled, bool linesAreKeys) {
    auto check = [&] { return isCancelled && isCancelled(); };
    if (check()) return std::nullopt;
    const std::size_t n = lines.size();
    // Written where each key is made, on the processors: no page of it is cleared beforehand.
    LargeBuffers::ZeroedArray<uint64_t> hashArray(n);
    const std::span<const uint64_t> hashes(hashArray.data(), n);
    std::optional<LineKeyList> made;
    if (linesAreKeys)
        LineKeyParallel::forEachRange(n, 1 << 12, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) hashArray.data()[i] = LineKeyText::hash(lines[i]);
        });
    else
        made.emplace(lines, LineKeyMaker(LineMatchOptions{}), std::span<uint64_t>(hashArray.data(), n));
    const std::span<const std::string_view> keys = made ? made->keys() : lines;
    if (check()) return std::nullopt;
    const std::size_t shards = n < (1 << 16) ? 1 : std::max<std::size_t>(Dispatch::activeProcessorCount(), 1);
    // Each table is sized for the keys a shard will hold, judged from a sample: a list that repeats
    // a few lines needs a small fraction of a table for every line, and each page of room costs a
    // fault and lookups that miss the cache.
    std::vector<uint64_t> sampled;
    std::size_t sampledBytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (LineKeyText::isSampledHash(hashes[i])) {
            sampled.push_back(hashes[i]);
            sampledBytes += keys[i].size();
        }
    const double share = LineKeyText::distinctShare(sampled);
    const auto expected = std::size_t(double(n / shards + n / (shards * 8)) * share);
    // Copies pay where lines repeat in a text far larger than the processors' caches, whose first
    // occurrences the cache no longer holds; they take no more room than the table saves then.
    const double textBytes = sampled.empty() ? 0 : double(sampledBytes) * double(n) / double(sampled.size());
    const std::size_t copyBytes = share <= 0.25 && textBytes >= double(smallestTextForCopies) ? n / shards * copyBytesPerLine : 0;
    auto keep = LargeBuffers::make<uint8_t>(n);
    const auto findFirst = [&]<bool copies>(std::size_t shard) {
        FirstOccurrences<copies> seen(keys, hashes, expected + 16, copyBytes);
        // The slot of each line is fetched a few lines of the shard ahead of its turn.
        constexpr std::size_t ahead = 8;
        std::size_t pending[ahead];
        std::size_t first = 0, count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if ((hashes[i] >> 40) % shards != shard) continue;
            seen.prefetch(i);
            if (count == ahead) {
                const std::size_t index = pending[first];
                keep[index] = seen.insert(index) ? 1 : 0;
                pending[first] = i;
                first = (first + 1) % ahead;
            } else {
                pending[(first + count++) % ahead] = i;
            }
        }
        for (; count > 0; --count, first = (first + 1) % ahead) keep[pending[first]] = seen.insert(pending[first]) ? 1 : 0;
    };
    Dispatch::concurrentPerform(shards, [&](std::size_t shard) {
        if (copyBytes > 0) findFirst.template operator()<true>(shard);
        else findFirst.template operator()<false>(shard);
    });
    if (check()) return std::nullopt;
    return keep;
}

void setSmallestTextForCopies(std::size_t bytes) { smallestTextForCopies = bytes; }

namespace {

// Whether natural order's walk may start at byte at of a text whose first common bytes another
// text shares: at a boundary those bytes settle for both and outside a numeric run. That is where
// a printable ASCII byte that is no digit, or a scalar that is a character of its own beside any
// other and not numeric, comes before an ASCII byte or such a scalar.
bool walkMayStartAt(std::string_view text, std::size_t at, std::size_t common) {
    if (at == 0 || at >= common) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto lone = [](char32_t scalar) { return (Unicode::loneNonNumericScalarsBeside(scalar) >> (scalar & 63)) & 1; };
    if (p[at] >= 0x80) {
        const UTF8::Step here = UTF8::decodeStep(p + at, p + common);
        if (!here.valid || !lone(here.scalar)) return false;
    }
    if (p[at - 1] < 0x80) return isPlainAscii(char(p[at - 1])) && !isDigit(char(p[at - 1]));
    std::size_t from = at - 1;
    while (from > 0 && UTF8::isContinuation(p[from])) --from;
    const UTF8::Step before = UTF8::decodeStep(p + from, p + at);
    return before.valid && from + std::size_t(before.length) == at && lone(before.scalar);
}

} // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    const std::size_t na = a.size(), nb = b.size();
    // Equal bytes compare equal in natural order too: the walk may start inside the bytes both texts
    // share (walkMayStartAt), which a long run of them beyond ASCII would otherwise walk again.
    std::size_t common = 0;
    const std::size_t shorter = std::min(na, nb);
    while (common + 8 <= shorter) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + common, 8);
        std::memcpy(&y, b.data() + common, 8);
        if (x != y) {
            common += static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
            break;
        }
        common += 8;
    }
    while (common < shorter && a[common] == b[common]) ++common;
    std::size_t start = common;
    while (start > 0 && !walkMayStartAt(a, start, common)) --start;
    std::size_t i = start, j = start;
    while (i < na && j < nb) {
        const NaturalCluster x = naturalClusterAt(a, i), y = naturalClusterAt(b, j);
        if (x.numeric && y.numeric) {
            const NaturalRun runA = naturalRunAt(a, i), runB = naturalRunAt(b, j);
            if (runA.parsed && runB.parsed) {
                const std::string_view digitsA = runA.significant(a), digitsB = runB.significant(b);
                if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size() ? -1 : 1;
                const int order = digitsA.compare(digitsB);
                if (order != 0) return order < 0 ? -1 : 1;
            } else if (runA.characters != runB.characters) {
                return runA.characters < runB.characters ? -1 : 1;
            }
            i = runA.end;
            j = runB.end;
            continue;
        }
        const int order = a.substr(i, x.end - i).compare(b.substr(j, y.end - j));
        if (order != 0) return order < 0 ? -1 : 1;
        i = x.end;
        j = y.end;
    }
    if (i == na && j < nb) return -1;
    if (j == nb && i < na) return 1;
    return 0;
}

bool naturalPrecedes(std::string_view a, std::string_view b) {
    std::string aScratch, bScratch;
    return naturalCompare(LineKeyText::canonical(a, aScratch), LineKeyText::canonical(b, bScratch)) < 0;
}

std::optional<LineList> apply(const LineOperation& operation, const LineList& lines,
                              const CancellationQuery& isCancelled) {
    using namespace LineOperations;
    return std::visit(
        [&](const auto& op) -> std::optional<LineList> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, RemoveLinesContaining>)
                return filter(lines, op.pattern, op.caseSensitive, false, isCancelled);
            else if constexpr (std::is_same_v<T, KeepLinesContaining>)
                return filter(lines, op.pattern, op.caseSensitive, true, isCancelled);
            else if constexpr (std::is_same_v<T, SortLines>)
                return sort(lines, op.natural, op.keyPattern, isCancelled);
            else if constexpr (std::is_same_v<T, ReplaceWithinLines>)
                return replaceWithin(lines, op.pattern, op.replacement, isCancelled);
            else if constexpr (std::is_same_v<T, SetOperation>)
                return LineSetOperation::apply(op.kind, lines, op.other, op.options, isCancelled);
            else
                return removeDuplicates(lines, isCancelled);
        },
        operation);
}

} // namespace quorvex::LineProcessor
