// De-duplication and the set operations, by key. The keys that decide are held while the texts
// stream past them a window at a time: the keys of the input seen so far (de-duplication), or
// those of the other list. Keys are made and hashed on the processors a slice of a window each,
// and held in shards that the processors fill at once. Keys that outgrow the budget are sent to
// buckets on disk by their hash, each bucket then judged in memory on its own, and the lines it
// keeps written by their numbers. De-duplication keeps what it holds by then: lines whose key it
// holds are repeats, and only the others go to buckets.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "Editing/LineKeySet.hpp"
#include "Editing/LineKeyShards.hpp"
#include "Editing/LineKeyTable.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/LineSpill.hpp"
#include "Editing/ShortKeyTable.hpp"
#include "Editing/StreamedLinesSteps.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex::StreamedLines {

namespace {

using namespace LineOperations;

// Which lines of the input and of the other list the result holds, by their keys.
enum class Keyed { dedupe, subtract, intersect, union_, symmetricDifference };

Keyed keyedKind(SetOperationKind kind) {
    switch (kind) {
    case SetOperationKind::subtract: return Keyed::subtract;
    case SetOperationKind::intersect: return Keyed::intersect;
    case SetOperationKind::union_: return Keyed::union_;
    case SetOperationKind::symmetricDifference: return Keyed::symmetricDifference;
    }
    return Keyed::subtract;
}

// Buckets a spilling run sends keys to, at most, and those a bucket whose keys still outgrow the
// budget is split into, at most deepestSplit times (a bucket of one key cannot be split, and is
// never too large: its lines are one entry). They bound the files open at once.
constexpr std::size_t largestBucketCount = 32;
constexpr std::size_t largestSplitCount = 16;
constexpr int deepestSplit = 6;
// Files of kept line numbers of one level, at most, before they are merged into one.
constexpr std::size_t largestKeptFiles = 16;
constexpr std::size_t smallestReadBuffer = 4096;
// Records between two questions whether to stop.
constexpr int64_t cancellationStride = 65536;
// What de-duplication in memory holds for each line beside its bytes: its view, its key's hash, a
// slot or two of the table and whether it is kept.
constexpr int64_t inMemoryBytesPerLine = 64;
// Flags beside a key's first line number in the other list.
constexpr int64_t inInput = 1, flagBits = 2;

uint64_t bucketOf(uint64_t hash, int level, std::size_t count) {
    uint64_t x = hash + uint64_t(level + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x % count;
}

// The lines of one slice of a window with their keys: where each ends (past its LF), its key, the
// key's hash, and what the step made of it.
struct SliceKeys {
    std::vector<uint32_t> ends;
    std::vector<std::string_view> keys;
    std::vector<uint64_t> hashes;
    std::vector<uint8_t> marks;
    std::deque<std::string> owned; // keys that are not views of their lines

    void clear() {
        ends.clear();
        keys.clear();
        hashes.clear();
        marks.clear();
        owned.clear();
    }
    std::size_t size() const { return ends.size(); }
    std::string_view line(ByteView slice, std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : ends[i - 1];
        std::size_t to = ends[i];
        if (to > from && slice[to - 1] == '\n') --to;
        return stringView(slice.subspan(from, to - from));
    }
};

struct Batch {
    ByteView window;
    int64_t offset = 0;
    int64_t first = 0; // the number of the window's first line
    std::vector<ByteView> slices;
    std::vector<SliceKeys> lines;
    bool held = true; // judged against held keys (else: sent to buckets)
    std::atomic<int64_t> viewed{0}; // keys of the window that the held keys view
};

// Ascending line numbers in a spill file, each as its difference from the one before, with a key
// after each or without: the lines of a text sent to a bucket, or the lines a bucket keeps.
class Numbered {
public:
    Numbered(const std::string& beside, std::size_t buffer, bool keyed) : file_(beside, buffer), keyed_(keyed) {}
    void add(int64_t number, std::string_view key = {}) {
        Bytes& out = file_.buffer();
        LineSpill::appendNumber(out, uint64_t(number - last_));
        if (keyed_) {
            LineSpill::appendNumber(out, key.size());
            out.insert(out.end(), key.begin(), key.end());
        }
        last_ = number;
        file_.appended();
    }
    LineSpill::File& file() { return file_; }

private:
    LineSpill::File file_;
    bool keyed_;
    int64_t last_ = 0;
};

// The numbers of several files of ascending numbers, in one ascending sequence.
class MergedNumbers {
public:
    MergedNumbers(std::vector<std::unique_ptr<Numbered>>& files, std::size_t buffer) : heap_(Later{cursors_}) {
        cursors_.reserve(files.size());
        for (auto& file : files) {
            file->file().finishWriting();
            cursors_.push_back({LineSpill::Reader(file->file(), buffer)});
        }
        for (std::size_t c = 0; c < cursors_.size(); ++c)
            if (cursors_[c].advance()) heap_.push(c);
    }
    bool empty() const { return heap_.empty(); }
    // The smallest number not taken yet (not when empty).
    int64_t next() const { return cursors_[heap_.top()].number; }
    void take() {
        const std::size_t c = heap_.top();
        heap_.pop();
        if (cursors_[c].advance()) heap_.push(c);
    }

private:
    struct Cursor {
        LineSpill::Reader reader;
        int64_t number = 0;
        bool advance() {
            uint64_t difference = 0;
            if (!reader.number(difference)) return false;
            number += int64_t(difference);
            return true;
        }
    };
    struct Later {
        const std::vector<Cursor>& cursors;
        bool operator()(std::size_t x, std::size_t y) const { return cursors[x].number > cursors[y].number; }
    };
    std::vector<Cursor> cursors_;
    std::priority_queue<std::size_t, std::vector<std::size_t>, Later> heap_;
};

// A bucket side's records; the key's view lasts until the next call.
class BucketRecords {
public:
    BucketRecords(const LineSpill::File& file, std::size_t buffer) : reader_(file, buffer) {}
    bool next() {
        uint64_t difference = 0, length = 0;
        if (!reader_.number(difference)) return false;
        reader_.number(length);
        key = reader_.bytes(std::size_t(length));
        number += int64_t(difference);
        return true;
    }
    std::string_view key;
    int64_t number = 0;

private:
    LineSpill::Reader reader_;
};

class KeyedRun {
public:
    KeyedRun(Keyed kind, const LineMatchOptions& options, const LineSource& input, const LineSource* other,
             const Settings& settings, LineOutput& out)
        : kind_(kind), maker_(options), input_(input), other_(other), settings_(settings), out_(out),
          budget_(std::max<int64_t>(settings.memoryBudget, 1)),
          // Two windows and their keys take about a quarter of the budget.
          window_(windowFor(settings, std::max(input.length, other ? other->length : 0), 8)),
          // A key pattern's matcher serves one thread: keys are then made on one.
          tasks_(maker_.isThreadSafe() ? LineScan::tasks() : 1), filesAllowed_(LineSpill::filesAllowed()) {}

    std::optional<Ran> run() { return kind_ == Keyed::dedupe ? dedupe() : againstOther(); }

private:
    bool usesOther() const { return kind_ != Keyed::dedupe; }
    // Whether lines of the other list can be in the result.
    bool addsOther() const { return kind_ == Keyed::union_ || kind_ == Keyed::symmetricDifference; }
    // Whether an input line whose key the other list has (or lacks) is in the result.
    bool keepsInputLine(bool inOther) const {
        switch (kind_) {
        case Keyed::subtract:
        case Keyed::symmetricDifference: return !inOther;
        case Keyed::intersect: return inOther;
        case Keyed::dedupe:
        case Keyed::union_: return true;
        }
        return true;
    }
    // Lines of a window at the most: a batch holds its lines' ends, keys, hashes and marks, up to
    // twice over as they grow (64 bytes a line), within an eighth of the budget, as its window does;
    // and no more than the slices of the processors keep their caches busy with: the two batches'
    // records are then reused window after window, where records for every line of a text of short
    // lines would each be written to a fresh page once.
    std::size_t linesPerWindow() const {
        return std::size_t(std::clamp<int64_t>(budget_ / (8 * 64), 256, int64_t(std::max<std::size_t>(tasks_, 4)) << 14));
    }
    // What the held keys may take: the rest of the budget is for the windows and their keys.
    std::size_t heldKeysAllowance() const { return std::size_t(std::max<int64_t>(budget_ / 2, 1)); }

    // The first scalar of a slice that normalisation may change (or the first byte that is not
    // UTF-8); when checksUTF8, NotText is thrown for bytes that are not UTF-8. The walk that finds
    // it checks the bytes before it: only those after it are checked again.
    static std::size_t firstNotInertOf(ByteView slice, bool checksUTF8) {
        const std::size_t odd = Unicode::firstNotInertNFC(stringView(slice));
        if (checksUTF8 && odd < slice.size() && !UTF8::isValid(slice.subspan(odd))) throw NotText();
        return odd;
    }

    // The key of the line [from, end) of a slice, made in scratch where it is not a view of the
    // line. odd is the first scalar that normalisation may change at or after a line looked at
    // before: lines before it are their own canonical form, where only the CR of a CRLF line may
    // go.
    std::string_view keyOfLine(ByteView slice, std::size_t from, std::size_t end, std::size_t& odd, std::string& scratch) const {
        const LineMatchOptions& options = maker_.options();
        std::string_view key(reinterpret_cast<const char*>(slice.data()) + from, end - from);
        if (odd < from) odd = Unicode::firstNotInertNFC(stringView(slice), from);
        const bool plain = (!options.keyPattern || options.keyPattern->empty()) && !options.trimsWhitespace && !options.ignoresCase;
        if (!plain || end > odd) return maker_.key(key, scratch);
        if (options.dropsFinalCarriageReturn && !key.empty() && key.back() == '\r') key.remove_suffix(1);
        return key;
    }

    // MARK: Windows with keys

    // Cuts a window into slices, and makes the key and its hash of each line on the processors;
    // then runs judge(slice index, its keys) on them (judge must not throw).
    template <class Judge>
    void keysOf(Batch& batch, int64_t& nextLine, bool checksUTF8, Judge judge) {
        batch.slices = LineScan::slices(batch.window, tasks_, smallestSliceBytes);
        batch.lines.resize(std::max(batch.lines.size(), batch.slices.size()));
        LineScan::forEachSlice(batch.slices, [&](std::size_t i, ByteView slice) {
            std::size_t odd = firstNotInertOf(slice, checksUTF8);
            SliceKeys& keys = batch.lines[i];
            keys.clear();
            // Room for lines of a few dozen bytes, so that a slice of usual lines never moves them.
            const std::size_t expected = slice.size() / 40 + 16;
            keys.ends.reserve(expected);
            keys.keys.reserve(expected);
            keys.hashes.reserve(expected);
            std::string scratch;
            const char* text = reinterpret_cast<const char*>(slice.data());
            for (std::size_t from = 0; from < slice.size();) {
                const void* lineFeed = std::memchr(text + from, '\n', slice.size() - from);
                const std::size_t end = lineFeed ? std::size_t(static_cast<const char*>(lineFeed) - text) : slice.size();
                std::string_view key = keyOfLine(slice, from, end, odd, scratch);
                if (!key.empty() && key.data() == scratch.data()) {
                    keys.owned.push_back(std::move(scratch));
                    scratch.clear();
                    key = keys.owned.back();
                }
                keys.keys.push_back(key);
                keys.hashes.push_back(LineKeyText::hash(key));
                from = lineFeed ? end + 1 : end;
                keys.ends.push_back(uint32_t(from));
            }
            keys.marks.assign(keys.size(), 0);
            judge(i, keys);
        });
        batch.first = nextLine;
        for (std::size_t i = 0; i < batch.slices.size(); ++i) nextLine += int64_t(batch.lines[i].size());
    }

    // Runs visit(keys, index, line number) for every line of a batch, each shard's lines in order
    // on a processor of its own, with the slot of each line asked for a few lines ahead.
    template <class Visit>
    static void forEachShard(Batch& batch, const LineKeyShards& held, Visit visit) {
        constexpr std::size_t everyShard = SIZE_MAX;
        auto shardLines = [&](std::size_t shard) {
            constexpr std::size_t ahead = 8;
            struct Pending {
                SliceKeys* keys;
                std::size_t index;
                int64_t number;
            } pending[ahead];
            std::size_t count = 0;
            int64_t number = batch.first;
            for (std::size_t s = 0; s < batch.slices.size(); ++s) {
                SliceKeys& keys = batch.lines[s];
                for (std::size_t i = 0; i < keys.size(); ++i, ++number) {
                    if (shard != everyShard && held.shardOf(keys.hashes[i]) != shard) continue;
                    held.prefetch(keys.hashes[i]);
                    Pending& slot = pending[count++ % ahead];
                    if (count > ahead) visit(*slot.keys, slot.index, slot.number);
                    slot = {&keys, i, number};
                }
            }
            for (std::size_t k = count > ahead ? count - ahead : 0; k < count; ++k) {
                const Pending& slot = pending[k % ahead];
                visit(*slot.keys, slot.index, slot.number);
            }
        };
        std::size_t lines = 0;
        for (std::size_t s = 0; s < batch.slices.size(); ++s) lines += batch.lines[s].size();
        // Few lines are quicker gone through here, in one pass (each shard still takes its lines in
        // order), than handed to other threads.
        if (held.shardCount() == 1 || lines < (1 << 14))
            shardLines(everyShard);
        else
            Dispatch::concurrentPerform(held.shardCount(), shardLines);
    }

    // Writes the lines of a batch whose marks are set (runs of them straight from the window).
    void writeMarked(const Batch& batch) {
        for (std::size_t s = 0; s < batch.slices.size(); ++s) {
            const SliceKeys& keys = batch.lines[s];
            const ByteView slice = batch.slices[s];
            int64_t count = 0;
            std::size_t runFrom = 0;
            bool running = false;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const std::size_t from = i == 0 ? 0 : keys.ends[i - 1];
                if (keys.marks[i]) {
                    ++count;
                    if (!running) runFrom = from;
                    running = true;
                } else if (running) {
                    out_.lines(slice.subspan(runFrom, from - runFrom), 0);
                    running = false;
                }
            }
            if (running) out_.lines(slice.subspan(runFrom), 0);
            out_.lines({}, count);
        }
    }

    // MARK: De-duplication

    // Adds the keys of a batch to the held ones, each shard's on a processor, each with the number
    // of its first line when numbered, and runs visit(keys, index, added) for each line. Keys of a
    // mapped text are viewed where they lie, and the pages of their windows stay; windows without
    // one are given back once written.
    template <class Visit>
    void hold(Batch& batch, LineKeyShards& held, const LineSource& source, bool numbered, Visit visit) {
        reserveFor(held, batch, source);
        const bool views = !source.mapped.empty();
        forEachShard(batch, held, [&](SliceKeys& keys, std::size_t i, int64_t number) {
            const bool stable = views && LineKeySet::isWithin(keys.keys[i], stringView(batch.window));
            const bool added = held.insert(keys.keys[i], keys.hashes[i], numbered ? number << flagBits : 0, stable).second;
            if (added && stable) batch.viewed.fetch_add(1, std::memory_order_relaxed);
            visit(keys, i, added);
        });
        if (batch.viewed.load() > 0) viewedBytes_ += int64_t(batch.window.size());
    }
    // The memory the held keys take, with the windows they view.
    int64_t heldMemory(const LineKeyShards& held) const { return int64_t(held.memory()) + viewedBytes_; }
    // Gives back the pages of a window whose keys are not viewed (a text that is not mapped has
    // none to give).
    static void releaseUnviewed(const Batch& batch, const LineSource& source) {
        if (batch.viewed.load() == 0) source.release(batch.window);
    }

    // A mapped text whose lines with their hashes and table fit the budget is de-duplicated at
    // once, in place: its lines' hashes are made and the first of each key found on every
    // processor, and the lines kept are written in runs straight from the mapping.
    std::optional<Ran> dedupeInMemory(int64_t lineCount) {
        const ByteView text = input_.mapped;
        LargeBuffers::ZeroedArray<std::string_view> lines{static_cast<std::size_t>(lineCount)};
        const bool canonical = linesOf(text, lineCount, settings_.requiresUTF8, lines.data());
        const auto keep = LineProcessor::firstOccurrences({lines.data(), std::size_t(lineCount)}, settings_.isCancelled, canonical);
        if (!keep) return std::nullopt;
        const char* start = reinterpret_cast<const char*>(text.data());
        auto end = [&](std::size_t i) { // past the line's LF, or the end of the text
            return std::min<std::size_t>(std::size_t(lines[i].data() - start) + lines[i].size() + 1, text.size());
        };
        int64_t kept = 0;
        for (std::size_t i = 0; i < std::size_t(lineCount);) {
            if (!(*keep)[i]) {
                ++i;
                continue;
            }
            const std::size_t from = std::size_t(lines[i].data() - start);
            while (i < std::size_t(lineCount) && (*keep)[i]) ++i, ++kept;
            out_.lines(text.subspan(from, end(i - 1) - from), 0);
        }
        out_.lines({}, kept);
        return Ran{{lineCount, out_.count()}, lineCount == 0 || text.back() == '\n'};
    }

    // MARK: Texts of few keys

    // A line's key in a text of few keys, made in scratch where it is not a view of the line: an
    // ASCII line is its own canonical form, where only the CR of a CRLF line may go.
    std::string_view fewKeyOf(std::string_view line, bool ascii, std::string& scratch) const {
        const LineMatchOptions& options = maker_.options();
        const bool plain = (!options.keyPattern || options.keyPattern->empty()) && !options.trimsWhitespace && !options.ignoresCase;
        if (!ascii || !plain) return maker_.key(line, scratch);
        if (options.dropsFinalCarriageReturn && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }
    // A key of ShortKey::longest bytes or fewer, packed: read in two loads where 16 bytes from its
    // start lie within text.
    static ShortKey packed(std::string_view key, ByteView text) {
        const char* start = reinterpret_cast<const char*>(text.data());
        return key.data() >= start && key.data() + 16 <= start + text.size() ? ShortKey::loaded(key) : ShortKey::copied(key);
    }

    // Runs take(from, end, next, ascii) for each line [from, end) of a slice in order, next past its
    // LF, ascii when it holds no byte beyond ASCII, until take answers false. Bytes beyond ASCII are
    // found in the blocks the line ends are found in: a line is ASCII when the last of them before
    // its end is before its start. Answers whether the slice was read whole, and in wide whether it
    // holds such bytes (which the caller checks for UTF-8, once the slice is read, so that a text of
    // many keys is given up without reading it whole).
    template <class Take>
    static bool eachLineOf(ByteView slice, bool& wide, Take take) {
        constexpr std::size_t none = SIZE_MAX;
        const uint8_t* bytes = slice.data();
        std::size_t lastWide = none;
        std::size_t from = 0;
        std::size_t block = 0;
        for (; block + 64 <= slice.size(); block += 64) {
            uint64_t wideBits = 0;
            for (uint64_t feeds = LineScan::lineFeedsIn64(bytes + block, wideBits); feeds; feeds &= feeds - 1) {
                const std::size_t end = block + std::size_t(std::countr_zero(feeds));
                const uint64_t wideBefore = wideBits & ((uint64_t(1) << (end - block)) - 1);
                const std::size_t last = wideBefore ? block + std::size_t(63 - std::countl_zero(wideBefore)) : lastWide;
                if (!take(from, end, end + 1, last == none || last < from)) return false;
                from = end + 1;
            }
            if (wideBits) lastWide = block + std::size_t(63 - std::countl_zero(wideBits));
        }
        for (std::size_t at = block; from < slice.size(); at = from) {
            const void* lineFeed = std::memchr(bytes + at, '\n', slice.size() - at);
            const std::size_t end = lineFeed ? std::size_t(static_cast<const uint8_t*>(lineFeed) - bytes) : slice.size();
            for (std::size_t i = at; i < end; ++i)
                if (bytes[i] >= 0x80) lastWide = i;
            const std::size_t next = lineFeed ? end + 1 : end;
            if (!take(from, end, next, lastWide == none || lastWide < from)) return false;
            from = next;
        }
        wide = lastWide != none;
        return true;
    }

    // The first line of each key of a slice of a text of few keys, in order.
    struct FirstLine {
        std::string_view key;
        uint64_t hash;
        std::size_t from, to; // the line with its LF, in the text
    };
    struct FewKeysPart {
        std::vector<FirstLine> firsts;
        std::deque<std::string> owned; // keys that are not views of their lines
        int64_t lines = 0;
    };

    // The first line of each key of a mapped text that repeats few keys (status codes, ids, a column
    // cut out of a log), a slice on each processor, each slice holding its own keys: what it holds
    // grows with the keys, not with the lines. Gives up (empty) as soon as the keys a slice holds
    // take more than a sixteenth of the bytes it read (past the first 128 KiB of them), or more than
    // its share of the budget.
    std::vector<FewKeysPart> firstLinesOfFewKeys(ByteView text, bool checksUTF8) const {
        constexpr int64_t stride = 64;
        constexpr std::size_t fewBytes = 128 << 10;
        const std::vector<ByteView> slices = LineScan::slices(text, tasks_, smallestSliceBytes);
        std::vector<FewKeysPart> parts(slices.size());
        const std::size_t allowance = heldKeysAllowance() / slices.size();
        std::atomic<bool> many{false};
        LineScan::forEachSlice(slices, [&](std::size_t s, ByteView slice) {
            FewKeysPart& part = parts[s];
            // Short keys are held packed in slots of their own; the table of longer ones is made
            // only when one comes.
            ShortKeyTable shortKeys;
            std::optional<LineKeyTable> longKeys;
            std::string scratch;
            const auto base = std::size_t(slice.data() - text.data());
            std::size_t keyBytes = 0; // of the keys held, with their first lines' records
            bool wide = false;
            const bool whole = eachLineOf(slice, wide, [&](std::size_t from, std::size_t end, std::size_t next, bool ascii) {
                std::string_view key = fewKeyOf(stringView(slice.subspan(from, end - from)), ascii, scratch);
                const bool made = !key.empty() && key.data() == scratch.data();
                bool added = false;
                if (key.size() <= ShortKey::longest)
                    added = shortKeys.insert(packed(key, text));
                else {
                    if (!longKeys) longKeys.emplace(64);
                    added = longKeys->insert(key, LineKeyText::hash(key), !made).second;
                }
                if (added) {
                    if (made) {
                        part.owned.push_back(std::move(scratch));
                        scratch.clear();
                        key = part.owned.back();
                    }
                    part.firsts.push_back({key, LineKeyText::hash(key), base + from, base + next});
                    keyBytes += key.size() + sizeof(FirstLine);
                }
                if (++part.lines % stride == 0) {
                    const std::size_t held = shortKeys.memory() + (longKeys ? longKeys->memory() : 0) +
                                             part.firsts.capacity() * sizeof(FirstLine);
                    if ((keyBytes > fewBytes && keyBytes * 16 > next) || held > allowance) many = true;
                    if (many.load(std::memory_order_relaxed)) return false;
                }
                return true;
            });
            if (whole && wide && checksUTF8 && !UTF8::isValid(slice)) throw NotText();
        });
        if (many) return {};
        return parts;
    }

    // A mapped text that repeats few keys is de-duplicated a slice on each processor, and the
    // slices' first lines then judged in order against the keys of the slices before.
    std::optional<Ran> dedupeFewKeys(bool& abandoned) {
        const ByteView text = input_.mapped;
        const std::vector<FewKeysPart> parts = firstLinesOfFewKeys(text, settings_.requiresUTF8);
        if (parts.empty()) {
            abandoned = true;
            return std::nullopt;
        }
        if (settings_.isCancelled && settings_.isCancelled()) return std::nullopt;
        LineKeyTable seen(1024);
        int64_t lineCount = 0, kept = 0;
        for (const FewKeysPart& part : parts) {
            lineCount += part.lines;
            for (const FirstLine& first : part.firsts)
                if (seen.insert(first.key, first.hash, true).second) {
                    out_.lines(text.subspan(first.from, first.to - first.from), 0);
                    ++kept;
                }
        }
        out_.lines({}, kept);
        return Ran{{lineCount, out_.count()}, lineCount == 0 || text.back() == '\n'};
    }

    // A set operation whose other list is a mapped text of few keys: their first lines are found as
    // de-duplication finds them, and the input, mapped too, is judged against them a slice on each
    // processor, a stretch of a few MiB at a time, each slice copying the lines it keeps in runs
    // to a buffer of its own that is written in order once the stretch is judged.
    std::optional<Ran> againstFewKeys(bool& abandoned) {
        const ByteView otherText = other_->mapped;
        const std::vector<FewKeysPart> parts = firstLinesOfFewKeys(otherText, false);
        if (parts.empty()) {
            abandoned = true;
            return std::nullopt;
        }
        if (settings_.isCancelled && settings_.isCancelled()) return std::nullopt;
        // Each key of the other list, numbered in the order of its first line.
        ShortKeyTable shortKeys;
        LineKeyTable longKeys(64);
        std::vector<ByteView> firstLines;
        for (const FewKeysPart& part : parts)
            for (const FirstLine& first : part.firsts) {
                const auto number = uint32_t(firstLines.size());
                const bool added = first.key.size() <= ShortKey::longest ? shortKeys.insert(packed(first.key, otherText), number)
                                                                          : longKeys.insert(first.key, first.hash, true, number).second;
                if (added) firstLines.push_back(otherText.subspan(first.from, first.to - first.from));
            }
        // The number of a key, or -1 when the other list lacks it.
        auto numberOf = [&](std::string_view key, ByteView text) -> int64_t {
            if (key.size() <= ShortKey::longest) {
                const uint32_t* number = shortKeys.find(packed(key, text));
                return number ? int64_t(*number) : -1;
            }
            const int64_t* number = longKeys.find(key, LineKeyText::hash(key));
            return number ? *number : -1;
        };
        const ByteView text = input_.mapped;
        const bool flags = addsOther();
        const bool keepsAll = kind_ == Keyed::union_;
        struct Judged {
            Bytes kept;
            int64_t keptLines = 0, lines = 0;
            std::vector<uint8_t> inInput; // by key number, when flags
        };
        std::vector<Judged> judged(tasks_);
        if (flags)
            for (Judged& slice : judged) slice.inInput.assign(firstLines.size(), 0);
        // Stretches of an eighth of the budget, within 1 to 16 MiB: the buffers of kept lines take
        // no more.
        const auto stretchBytes = std::size_t(std::clamp<int64_t>(budget_ / 8, 1 << 20, 16 << 20));
        int64_t lineCount = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t to = std::min(text.size(), at + stretchBytes);
            if (to < text.size()) {
                const void* lastFeed = memrchr(text.data() + at, '\n', to - at);
                const void* nextFeed = lastFeed ? lastFeed : std::memchr(text.data() + to, '\n', text.size() - to);
                to = nextFeed ? std::size_t(static_cast<const uint8_t*>(nextFeed) - text.data()) + 1 : text.size();
            }
            const ByteView stretch = text.subspan(at, to - at);
            const std::vector<ByteView> slices = LineScan::slices(stretch, tasks_, smallestSliceBytes);
            LineScan::forEachSlice(slices, [&](std::size_t s, ByteView slice) {
                Judged& mine = judged[s];
                mine.kept.clear();
                mine.keptLines = 0;
                mine.lines = 0;
                std::string scratch;
                std::size_t runFrom = 0, runTo = 0; // the run of kept lines not copied yet
                bool wide = false;
                eachLineOf(slice, wide, [&](std::size_t from, std::size_t end, std::size_t next, bool ascii) {
                    const std::string_view key = fewKeyOf(stringView(slice.subspan(from, end - from)), ascii, scratch);
                    const int64_t number = numberOf(key, text);
                    if (flags && number >= 0) mine.inInput[std::size_t(number)] = 1;
                    ++mine.lines;
                    if (keepsAll || !keepsInputLine(number >= 0)) return true;
                    ++mine.keptLines;
                    if (from != runTo) {
                        mine.kept.insert(mine.kept.end(), slice.begin() + std::ptrdiff_t(runFrom), slice.begin() + std::ptrdiff_t(runTo));
                        runFrom = from;
                    }
                    runTo = next;
                    return true;
                });
                mine.kept.insert(mine.kept.end(), slice.begin() + std::ptrdiff_t(runFrom), slice.begin() + std::ptrdiff_t(runTo));
                if (wide && settings_.requiresUTF8 && !UTF8::isValid(slice)) throw NotText();
            });
            if (keepsAll) out_.lines(stretch, 0);
            for (std::size_t s = 0; s < slices.size(); ++s) {
                Judged& mine = judged[s];
                lineCount += mine.lines;
                if (keepsAll)
                    out_.lines({}, mine.lines);
                else
                    out_.lines(mine.kept, mine.keptLines);
            }
            if (settings_.isCancelled && settings_.isCancelled()) return std::nullopt;
            at = to;
        }
        if (flags) {
            // The first line of each key that the input lacks, each on its own: a last line without
            // a line break keeps it so.
            for (std::size_t number = 0; number < firstLines.size(); ++number) {
                bool inInput = false;
                for (const Judged& slice : judged) inInput = inInput || slice.inInput[number];
                if (inInput) continue;
                const ByteView line = firstLines[number];
                const bool terminated = line.back() == '\n';
                out_.line(stringView(line.first(line.size() - (terminated ? 1 : 0))), terminated);
            }
        }
        return Ran{{lineCount, out_.count()}, lineCount == 0 || text.back() == '\n'};
    }

    // Whether the lines at the start of a text are short (32 bytes or less on average), as those
    // of a column of values are: only such a text repeats few keys often enough to pay for a look.
    static bool startsWithShortLines(ByteView text) {
        const ByteView head = text.first(std::min<std::size_t>(text.size(), 64 << 10));
        return std::size_t(std::count(head.begin(), head.end(), uint8_t('\n'))) * 32 >= head.size();
    }

    std::optional<Ran> dedupe() {
        if (!input_.mapped.empty() && startsWithShortLines(input_.mapped)) {
            bool abandoned = false;
            auto ran = dedupeFewKeys(abandoned);
            if (!abandoned) return ran;
        }
        if (!input_.mapped.empty() && input_.length <= budget_) {
            const int64_t lineCount = countLines(input_.mapped);
            if (input_.length + lineCount * inMemoryBytesPerLine <= budget_) return dedupeInMemory(lineCount);
            input_.release(input_.mapped);
        }
        LineKeyShards held = shardsFor(input_);
        LineWindows windows(input_, window_);
        windows.limitLines(linesPerWindow());
        windows.keepPages();
        int64_t nextLine = 0;
        bool spilling = false;
        int64_t spillLine = 0, spillOffset = 0;
        Sides sides;
        auto compute = [&](Batch& batch) {
            batch.held = !spilling;
            batch.viewed = 0;
            if (!spilling) {
                // Each shard takes the lines of its keys, in order: the first of each key is kept.
                keysOf(batch, nextLine, settings_.requiresUTF8, [](std::size_t, SliceKeys&) {});
                hold(batch, held, input_, false, [](SliceKeys& keys, std::size_t i, bool added) { keys.marks[i] = added ? 1 : 0; });
                if (heldMemory(held) > int64_t(heldKeysAllowance())) {
                    spilling = true;
                    spillLine = nextLine;
                    spillOffset = batch.offset + int64_t(batch.window.size());
                }
                return;
            }
            // The keys held no longer change: lines with one of them are repeats, the others are
            // for the buckets.
            keysOf(batch, nextLine, settings_.requiresUTF8, [&](std::size_t, SliceKeys& keys) {
                for (std::size_t i = 0; i < keys.size(); ++i)
                    keys.marks[i] = held.find(keys.keys[i], keys.hashes[i]) ? 0 : 1;
            });
        };
        auto emit = [&](Batch& batch) {
            if (batch.held) {
                writeMarked(batch);
            } else {
                if (sides.empty()) sides = makeSides(bucketCountFor(input_.length - spillOffset), true);
                send(batch, sides);
            }
            releaseUnviewed(batch, input_);
        };
        if (!pipelined<Batch>(windows, settings_, compute, emit)) return std::nullopt;
        const int64_t lineCount = nextLine;
        if (spilling) {
            held.clear();
            if (!judgeAll(sides, {})) return std::nullopt;
            if (!writeKept(input_, keptInput_, false, spillOffset, spillLine)) return std::nullopt;
        }
        return ranOver(lineCount, windows, out_);
    }

    // MARK: Against the other list

    // Shards for the keys of a text: a small one takes few.
    LineKeyShards shardsFor(const LineSource& source) const {
        return LineKeyShards(std::clamp<std::size_t>(std::size_t(source.length >> 20), 1, tasks_));
    }

    // Makes room, before the first window of a text is held, for the keys the text will give: a
    // key a line when its lines are distinct, far fewer when they repeat a few, judged from the
    // lines of one hash in 64 in that window. Room beyond need costs page faults and lookups that
    // miss the cache. Only for a mapped text of a few tens of MiB that may be held whole; the
    // keys of a larger one grow as they come.
    void reserveFor(LineKeyShards& held, const Batch& batch, const LineSource& source) const {
        if (batch.offset != 0 || source.mapped.empty() || batch.window.empty() ||
            source.length > std::min<int64_t>(64 << 20, heldKeysAllowance()))
            return;
        std::vector<uint64_t> sampled;
        std::size_t lines = 0;
        for (std::size_t s = 0; s < batch.slices.size(); ++s) {
            lines += batch.lines[s].size();
            for (const uint64_t hash : batch.lines[s].hashes)
                if (LineKeyText::isSampledHash(hash)) sampled.push_back(hash);
        }
        const double linesInText = double(lines) * double(source.length) / double(batch.window.size());
        const double share = LineKeyText::distinctShare(sampled);
        held.reserve(std::min(std::size_t(linesInText * share) + 1, heldKeysAllowance() / 64));
    }

    std::optional<Ran> againstOther() {
        if (!input_.mapped.empty() && !other_->mapped.empty() && startsWithShortLines(other_->mapped) &&
            startsWithShortLines(input_.mapped)) {
            bool abandoned = false;
            auto ran = againstFewKeys(abandoned);
            if (!abandoned) return ran;
        }
        // The other list's keys, each with the number of its first line, when they fit.
        LineKeyShards held = shardsFor(*other_);
        bool fits = true;
        {
            LineWindows windows(*other_, window_);
            windows.limitLines(linesPerWindow());
            windows.keepPages();
            int64_t nextLine = 0;
            auto compute = [&](Batch& batch) {
                batch.viewed = 0;
                keysOf(batch, nextLine, false, [](std::size_t, SliceKeys&) {});
                hold(batch, held, *other_, true, [](SliceKeys&, std::size_t, bool) {});
                fits = heldMemory(held) <= int64_t(heldKeysAllowance());
                return fits; // no further window once they do not
            };
            auto emit = [&](Batch& batch) { releaseUnviewed(batch, *other_); };
            if (!pipelined<Batch>(windows, settings_, compute, emit)) return std::nullopt;
        }
        if (!fits) {
            held.clear();
            if (!other_->mapped.empty()) other_->release(other_->mapped);
            viewedBytes_ = 0;
            return spilled();
        }
        held.shrinkToFit();
        // The input streams past them; a line kept is marked.
        LineWindows windows(input_, window_);
        windows.limitLines(linesPerWindow());
        int64_t nextLine = 0;
        const bool flags = addsOther();
        auto compute = [&](Batch& batch) {
            keysOf(batch, nextLine, settings_.requiresUTF8, [&](std::size_t, SliceKeys& keys) {
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    int64_t* entry = held.find(keys.keys[i], keys.hashes[i]);
                    if (entry && flags) LineKeyShards::addFlags(entry, inInput);
                    keys.marks[i] = keepsInputLine(entry != nullptr) ? 1 : 0;
                }
            });
        };
        if (!pipelined<Batch>(windows, settings_, compute, [&](Batch& batch) { writeMarked(batch); }))
            return std::nullopt;
        const int64_t lineCount = nextLine;
        const bool endedWithNewline = lineCount == 0 || windows.endedWithNewline();
        if (flags) {
            // The first line of each key that the input lacks.
            LineWindows others(*other_, window_);
            others.limitLines(linesPerWindow());
            int64_t nextOther = 0;
            auto judge = [&](Batch& batch) {
                keysOf(batch, nextOther, false, [&](std::size_t, SliceKeys&) {});
                LineScan::forEachSlice(batch.slices, [&](std::size_t s, ByteView) {
                    SliceKeys& keys = batch.lines[s];
                    int64_t number = batch.first;
                    for (std::size_t before = 0; before < s; ++before) number += int64_t(batch.lines[before].size());
                    for (std::size_t i = 0; i < keys.size(); ++i, ++number) {
                        const int64_t value = LineKeyShards::valueOf(held.find(keys.keys[i], keys.hashes[i]));
                        keys.marks[i] = !(value & inInput) && (value >> flagBits) == number ? 1 : 0;
                    }
                });
            };
            if (!pipelined<Batch>(others, settings_, judge, [&](Batch& batch) { writeOthers(batch); })) return std::nullopt;
        }
        return Ran{{lineCount, out_.count()}, endedWithNewline};
    }

    // The other list's lines of a batch that are marked, each on its own: a last line without a
    // line break keeps it so.
    void writeOthers(const Batch& batch) {
        for (std::size_t s = 0; s < batch.slices.size(); ++s) {
            const SliceKeys& keys = batch.lines[s];
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (!keys.marks[i]) continue;
                const bool terminated = batch.slices[s][keys.ends[i] - 1] == '\n';
                out_.line(keys.line(batch.slices[s], i), terminated);
            }
        }
    }

    // MARK: Buckets

    // Buckets of a text's keys: for each side a sixth of the files allowed at the most, which leaves
    // room for the buckets that splitting them makes and the files of kept numbers.
    std::size_t bucketCountFor(int64_t bytes, std::size_t largest = largestBucketCount) const {
        const int64_t wanted = 4 * bytes / budget_ + 1;
        largest = std::min(largest, std::max<std::size_t>(filesAllowed_ / 6, 2));
        return std::size_t(std::clamp<int64_t>(wanted, 2, int64_t(largest)));
    }

    // Files of kept line numbers, by level (see addKept).
    using Kept = std::vector<std::vector<std::unique_ptr<Numbered>>>;

    // Makes room for files more spill files: while they would pass the files allowed, the files of
    // kept numbers of one text (the one with more of them) are merged into one.
    void makeRoom(std::size_t files) {
        while (LineSpill::filesOpen() + files > filesAllowed_) {
            Kept& kept = keptFiles(keptInput_) >= keptFiles(keptOther_) ? keptInput_ : keptOther_;
            if (keptFiles(kept) < 2) return;
            std::vector<std::unique_ptr<Numbered>> all;
            for (auto& level : kept)
                for (auto& file : level) all.push_back(std::move(file));
            auto merged = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
            {
                MergedNumbers numbers(all, readBufferFor(all.size() + 4));
                for (; !numbers.empty(); numbers.take()) merged->add(numbers.next());
            }
            all.clear();
            const std::size_t top = kept.size() - 1;
            for (auto& level : kept) level.clear();
            kept[top].push_back(finished(std::move(merged)));
        }
    }
    static std::size_t keptFiles(const Kept& kept) {
        std::size_t files = 0;
        for (const auto& level : kept) files += level.size();
        return files;
    }
    std::size_t bucketBufferFor(std::size_t files) const {
        return std::clamp<std::size_t>(std::size_t(budget_) / (8 * files), smallestReadBuffer, 1 << 20);
    }
    std::size_t readBufferFor(std::size_t readers) const {
        return std::clamp<std::size_t>(std::size_t(budget_) / (2 * std::max<std::size_t>(readers, 1)), smallestReadBuffer,
                                       8 << 20);
    }

    using Sides = std::vector<std::unique_ptr<Numbered>>;
    Sides makeSides(std::size_t count, bool made) const {
        Sides sides(count);
        if (made)
            for (auto& side : sides) side = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(2 * count), true);
        return sides;
    }

    // Sends the marked lines of a batch to their buckets, with their numbers.
    static void send(const Batch& batch, Sides& sides) {
        int64_t number = batch.first;
        for (std::size_t s = 0; s < batch.slices.size(); ++s) {
            const SliceKeys& keys = batch.lines[s];
            for (std::size_t i = 0; i < keys.size(); ++i, ++number)
                if (keys.marks[i]) sides[bucketOf(keys.hashes[i], 0, sides.size())]->add(number, keys.keys[i]);
        }
    }

    // Sends the key of every line of a text to its bucket; answers the text's line count and
    // whether a result with lines ends with LF (absent when cancelled).
    std::optional<Ran> partition(const LineSource& source, bool checks, Sides& sides) {
        LineWindows windows(source, window_);
        windows.limitLines(linesPerWindow());
        int64_t nextLine = 0;
        auto compute = [&](Batch& batch) {
            keysOf(batch, nextLine, checks, [](std::size_t, SliceKeys& keys) { std::fill(keys.marks.begin(), keys.marks.end(), 1); });
        };
        if (!pipelined<Batch>(windows, settings_, compute, [&](Batch& batch) { send(batch, sides); })) return std::nullopt;
        return Ran{{nextLine, 0}, nextLine == 0 || windows.endedWithNewline()};
    }

    // Judges every bucket of two sides, one after the other.
    bool judgeAll(Sides& sidesA, Sides sidesB) {
        sidesB.resize(sidesA.size());
        for (std::size_t i = 0; i < sidesA.size(); ++i) {
            if (!judge(sidesA[i] ? &sidesA[i]->file() : nullptr, sidesB[i] ? &sidesB[i]->file() : nullptr, 0)) return false;
            sidesA[i].reset();
            sidesB[i].reset();
        }
        return true;
    }

    // Decides the lines of one bucket, whose keys are held in memory: the line numbers kept go to
    // files of the bucket's own. A bucket whose keys outgrow the budget is split again.
    bool judge(LineSpill::File* a, LineSpill::File* b, int level) {
        if (a) a->finishWriting();
        if (b) b->finishWriting();
        // Two files of kept numbers, and the one their level may be merged into.
        makeRoom(3);
        const int64_t budget = budget_ / 2;
        const std::size_t buffer = readBufferFor(4);
        LineKeyTable table;
        int64_t keyBytes = 0;
        auto outgrown = [&] {
            return level < deepestSplit && table.size() > 1 && int64_t(table.slotBytes()) + keyBytes > budget;
        };
        if (b) {
            BucketRecords records(*b, buffer);
            while (records.next()) {
                const uint64_t hash = LineKeyText::hash(records.key);
                if (table.insert(records.key, hash, false, records.number << flagBits).second)
                    keyBytes += int64_t(records.key.size());
                if (outgrown()) return split(a, b, level);
            }
        }
        auto keptInput = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
        if (a) {
            BucketRecords records(*a, buffer);
            for (int64_t read = 1; records.next(); ++read) {
                if (read % cancellationStride == 0 && cancelled(settings_)) return false;
                const uint64_t hash = LineKeyText::hash(records.key);
                if (kind_ == Keyed::dedupe) {
                    if (table.insert(records.key, hash, false).second) {
                        keyBytes += int64_t(records.key.size());
                        keptInput->add(records.number);
                    }
                    if (outgrown()) return split(a, b, level);
                    continue;
                }
                int64_t* value = table.find(records.key, hash);
                if (value) *value |= inInput;
                if (kind_ != Keyed::union_ && keepsInputLine(value != nullptr)) keptInput->add(records.number);
            }
        }
        addKept(keptInput_, std::move(keptInput));
        if (addsOther() && b) {
            // The first line of each key that the input lacks.
            auto keptOther = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
            BucketRecords records(*b, buffer);
            while (records.next()) {
                const int64_t value = *table.find(records.key, LineKeyText::hash(records.key));
                if (!(value & inInput) && (value >> flagBits) == records.number) keptOther->add(records.number);
            }
            addKept(keptOther_, std::move(keptOther));
        }
        return true;
    }

    // Sends a bucket's records to buckets of their own, by other bits of their hash, and judges each.
    bool split(LineSpill::File* a, LineSpill::File* b, int level) {
        const std::size_t sides = (a ? 1 : 0) + (b ? 1 : 0);
        const std::size_t room = filesAllowed_ > LineSpill::filesOpen() ? filesAllowed_ - LineSpill::filesOpen() : 0;
        // A quarter of the room left for each side, so that splits further down find room too.
        const std::size_t count = bucketCountFor((a ? a->size() : 0) + (b ? b->size() : 0),
                                                 std::clamp<std::size_t>(room / (4 * sides), 2, largestSplitCount));
        makeRoom(sides * count + 3);
        Sides sidesA = makeSides(count, a != nullptr), sidesB = makeSides(count, b != nullptr);
        const std::size_t buffer = readBufferFor(4);
        for (auto [file, sides] : {std::pair{a, &sidesA}, std::pair{b, &sidesB}}) {
            if (!file) continue;
            BucketRecords records(*file, buffer);
            while (records.next())
                (*sides)[bucketOf(LineKeyText::hash(records.key), level + 1, count)]->add(records.number, records.key);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!judge(sidesA[i] ? &sidesA[i]->file() : nullptr, sidesB[i] ? &sidesB[i]->file() : nullptr, level + 1))
                return false;
            sidesA[i].reset();
            sidesB[i].reset();
        }
        return true;
    }

    // A bucket's file of kept numbers, written out: up to a bound of them wait for the end, and
    // their buffers would hold the budget many times over.
    static std::unique_ptr<Numbered> finished(std::unique_ptr<Numbered> kept) {
        kept->file().finishWriting();
        return kept;
    }

    // Buckets split again leave many files of kept numbers: they are merged as they accumulate, a
    // fan-in of them at a time into a file of the next level, so that the files open at once stay
    // few and each number is copied only a few times.
    void addKept(Kept& kept, std::unique_ptr<Numbered> file, std::size_t level = 0) {
        if (kept.size() <= level) kept.resize(level + 1);
        kept[level].push_back(finished(std::move(file)));
        if (kept[level].size() < largestKeptFiles) return;
        auto merged = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
        {
            MergedNumbers numbers(kept[level], readBufferFor(kept[level].size() + 4));
            for (; !numbers.empty(); numbers.take()) merged->add(numbers.next());
        }
        kept[level].clear();
        addKept(kept, std::move(merged), level + 1);
    }

    // Writes the lines of a text whose numbers the files hold (every line when keepsAll), from the
    // line numbered firstLine, which starts at offset.
    bool writeKept(const LineSource& source, Kept& levels, bool keepsAll, int64_t offset = 0, int64_t firstLine = 0) {
        std::vector<std::unique_ptr<Numbered>> kept;
        for (auto& level : levels)
            for (auto& file : level) kept.push_back(std::move(file));
        levels.clear();
        MergedNumbers numbers(kept, readBufferFor(kept.size() + 4));
        LineWindows windows(source, window_, offset);
        int64_t number = firstLine;
        for (ByteView window = windows.next(); !window.empty() && (keepsAll || !numbers.empty()); window = windows.next()) {
            if (cancelled(settings_)) return false;
            if (keepsAll) {
                const int64_t count = linesIn(window);
                out_.lines(window, count);
                number += count;
                continue;
            }
            for (std::size_t from = 0; from < window.size() && !numbers.empty(); ++number) {
                const std::size_t to = LineScan::lineEnd(window, from);
                if (numbers.next() == number) {
                    const bool terminated = window[to - 1] == '\n';
                    out_.line(stringView(window.subspan(from, to - from - (terminated ? 1 : 0))), terminated);
                    numbers.take();
                }
                from = to;
            }
        }
        return true;
    }

    std::optional<Ran> spilled() {
        const std::size_t count = bucketCountFor(input_.length + (usesOther() ? other_->length : 0));
        Sides sidesA = makeSides(count, true), sidesB = makeSides(count, usesOther());
        const std::optional<Ran> input = partition(input_, settings_.requiresUTF8, sidesA);
        if (!input || (usesOther() && !partition(*other_, false, sidesB))) return std::nullopt;
        if (!judgeAll(sidesA, std::move(sidesB))) return std::nullopt;
        if (!writeKept(input_, keptInput_, kind_ == Keyed::union_)) return std::nullopt;
        if (addsOther() && !writeKept(*other_, keptOther_, false)) return std::nullopt;
        return Ran{{input->counts.linesIn, out_.count()}, input->endsWithNewline};
    }

    Keyed kind_;
    LineKeyMaker maker_;
    const LineSource& input_;
    const LineSource* other_;
    const Settings& settings_;
    LineOutput& out_;
    int64_t budget_;
    std::size_t window_, tasks_;
    // Spill files this run may hold open at once.
    std::size_t filesAllowed_;
    int64_t viewedBytes_ = 0;
    Kept keptInput_, keptOther_;
};

} // namespace

std::optional<Ran> keyedLines(const LineOperation& operation, const LineSource& input, const LineSource* other,
                              const Settings& settings, LineOutput& out) {
    if (const auto* set = std::get_if<SetOperation>(&operation))
        return KeyedRun(keyedKind(set->kind), set->options, input, other, settings, out).run();
    return KeyedRun(Keyed::dedupe, LineMatchOptions{}, input, nullptr, settings, out).run();
}

} // namespace quorvex::StreamedLines
