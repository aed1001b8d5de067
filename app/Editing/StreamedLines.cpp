#include "Editing/StreamedLines.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>
#include <vector>

#include "Editing/LineKeySet.hpp"
#include "Editing/LineKeyTable.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineSpill.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::StreamedLines {

namespace {

using namespace LineOperations;

// What the in-memory tools hold for each line beside its bytes: its view, its key, the entries
// and buffers of the sort or of the hash table. Chunks are cut so that bytes and lines together
// stay within the budget.
constexpr int64_t bytesPerLine = 112;
constexpr std::size_t outputBufferLength = 1 << 20;
// The most spill files read at once; more runs are merged in rounds.
constexpr std::size_t largestFanIn = 128;
constexpr std::size_t largestBucketCount = 128;
// A bucket whose keys still outgrow the budget is split again, at most this many times (a
// bucket of one key cannot be split, and is never too large: its lines are one entry).
constexpr int deepestSplit = 6;
// Records between two questions whether to stop.
constexpr int64_t cancellationStride = 65536;

bool cancelled(const Settings& settings) { return settings.isCancelled && settings.isCancelled(); }

// The result: lines joined by LF, or each ended with a document's newline.
class Output {
public:
    Output(const Write& write, std::optional<Bytes> newline) : write_(write), newline_(std::move(newline)) {
        buffer_.reserve(outputBufferLength);
    }

    // terminated: the line had a line break in its text (all but a last line without one).
    void line(std::string_view line, bool terminated = true) {
        if (newline_) {
            if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            append(line);
            if (terminated) append(stringView(*newline_));
            ++count_;
            return;
        }
        if (count_ > 0) buffer_.push_back('\n');
        ++count_;
        append(line);
    }
    void finish(bool endedWithNewline) {
        if (!newline_ && endedWithNewline && count_ > 0) buffer_.push_back('\n');
        flush();
    }
    int64_t count() const { return count_; }

private:
    void append(std::string_view line) {
        if (line.size() >= outputBufferLength) {
            flush();
            write_(byteView(line));
            return;
        }
        buffer_.insert(buffer_.end(), line.begin(), line.end());
        if (buffer_.size() >= outputBufferLength) flush();
    }
    void flush() {
        if (buffer_.empty()) return;
        write_(buffer_);
        buffer_.clear();
    }

    const Write& write_;
    std::optional<Bytes> newline_;
    Bytes buffer_;
    int64_t count_ = 0;
};

// The lines of one text, a window at a time, numbered and (for the input) checked to be UTF-8.
class Lines {
public:
    Lines(const LineSource& source, int64_t window, bool checksUTF8) : reader_(source, window), checksUTF8_(checksUTF8) {}

    bool next(std::size_t maxLines = SIZE_MAX) {
        if (!reader_.next(lines_, maxLines)) return false;
        if (checksUTF8_ && !UTF8::isValid(reader_.lastBytes())) throw NotText();
        first_ = count_;
        count_ += int64_t(lines_.size());
        return true;
    }
    const std::vector<std::string_view>& lines() const { return lines_; }
    // The number of the window's first line, from 0.
    int64_t first() const { return first_; }
    int64_t count() const { return count_; }
    bool atEnd() const { return reader_.atEnd(); }
    // Whether the window's line at index ended with a line break in the text.
    bool terminated(std::size_t index) const {
        return !(index + 1 == lines_.size() && reader_.atEnd() && !reader_.endedWithNewline());
    }
    // Whether the text ended with LF, or was empty: then a result that has lines ends with LF.
    bool endsResultWithNewline() const { return count_ == 0 || reader_.endedWithNewline(); }

private:
    LineWindowReader reader_;
    bool checksUTF8_;
    std::vector<std::string_view> lines_;
    int64_t first_ = 0, count_ = 0;
};

// How a run ended: its counts, and whether the result ends with LF.
struct Ran {
    Counts counts;
    bool endsWithNewline = false;
};

int64_t windowFor(const Settings& settings) { return std::clamp<int64_t>(settings.memoryBudget / 4, 1, 4 << 20); }
// A chunk held in memory: half the budget of bytes, and as many lines as the other half holds.
int64_t chunkBytes(const Settings& settings) { return std::max<int64_t>(settings.memoryBudget / 2, 1); }
std::size_t chunkLines(const Settings& settings) {
    return std::size_t(std::max<int64_t>(settings.memoryBudget / 2 / bytesPerLine, 1));
}
std::size_t readBufferFor(const Settings& settings, std::size_t readers) {
    return std::clamp<std::size_t>(std::size_t(settings.memoryBudget) / (2 * std::max<std::size_t>(readers, 1)), 4096,
                                   8 << 20);
}

LineList viewing(const std::vector<std::string_view>& lines) { return LineList(lines, {}); }

// MARK: - Filters and the replacement within lines

std::optional<Ran> filter(const LineOperation& operation, const LineSource& input, const Settings& settings, Output& out) {
    Lines lines(input, windowFor(settings), settings.requiresUTF8);
    while (lines.next()) {
        auto result = LineProcessor::apply(operation, viewing(lines.lines()), settings.isCancelled);
        if (!result) return std::nullopt;
        for (std::string_view line : *result) out.line(line);
    }
    return Ran{{lines.count(), out.count()}, lines.endsResultWithNewline()};
}

// MARK: - Sorted runs

int compareKeys(std::string_view a, std::string_view b, bool natural) {
    if (natural) return LineProcessor::naturalCompare(a, b);
    // An empty key may have no data at all, and memcmp must never see a null pointer.
    const std::size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A run's record: the line, then its key when that is not the line itself.
void appendRecord(LineSpill::File& run, std::string_view line, std::string_view key) {
    Bytes& out = run.buffer();
    const bool same = key.data() == line.data() && key.size() == line.size();
    LineSpill::appendNumber(out, line.size());
    LineSpill::appendNumber(out, same ? 0 : key.size() + 1);
    out.insert(out.end(), line.begin(), line.end());
    if (!same) out.insert(out.end(), key.begin(), key.end());
    run.appended();
}

// A run's records in order; the views last until the next advance.
class RunCursor {
public:
    RunCursor(const LineSpill::File& run, std::size_t buffer) : reader_(run, buffer) {}

    bool advance() {
        uint64_t lineLength = 0, keyField = 0;
        if (!reader_.number(lineLength)) return false;
        reader_.number(keyField);
        const std::size_t keyLength = keyField ? std::size_t(keyField - 1) : 0;
        const std::string_view bytes = reader_.bytes(std::size_t(lineLength) + keyLength);
        line = bytes.substr(0, std::size_t(lineLength));
        key = keyField ? bytes.substr(std::size_t(lineLength)) : line;
        return true;
    }

    std::string_view line, key;

private:
    LineSpill::Reader reader_;
};

// Merges runs [from, to), each sorted, each holding lines that came after those of the runs
// before it: equal keys come out in run order, so a stable sort stays stable.
template <class Emit>
bool mergeRuns(const std::vector<std::unique_ptr<LineSpill::File>>& runs, std::size_t from, std::size_t to, bool natural,
               const Settings& settings, Emit emit) {
    std::vector<RunCursor> cursors;
    cursors.reserve(to - from);
    const std::size_t buffer = readBufferFor(settings, to - from);
    for (std::size_t r = from; r < to; ++r) cursors.emplace_back(*runs[r], buffer);
    auto later = [&](std::size_t a, std::size_t b) {
        const int order = compareKeys(cursors[a].key, cursors[b].key, natural);
        return order != 0 ? order > 0 : a > b;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t c = 0; c < cursors.size(); ++c)
        if (cursors[c].advance()) heap.push(c);
    for (int64_t emitted = 0; !heap.empty(); ++emitted) {
        if (emitted % cancellationStride == 0 && cancelled(settings)) return false;
        const std::size_t c = heap.top();
        heap.pop();
        emit(cursors[c].line, cursors[c].key);
        if (cursors[c].advance()) heap.push(c);
    }
    return true;
}

std::optional<Ran> sortLines(const SortLines& operation, const LineSource& input, const Settings& settings, Output& out) {
    std::unique_ptr<LineKeyPattern> pattern;
    if (operation.keyPattern && !operation.keyPattern->empty())
        pattern = std::make_unique<LineKeyPattern>(*operation.keyPattern);
    Lines lines(input, chunkBytes(settings), settings.requiresUTF8);
    std::vector<std::unique_ptr<LineSpill::File>> runs;
    while (lines.next(chunkLines(settings))) {
        const LineList chunk = viewing(lines.lines());
        const LineKeyList keys(chunk, pattern.get());
        auto order = LineProcessor::sortedOrder(keys.keys(), operation.natural, settings.isCancelled);
        if (!order) return std::nullopt;
        if (runs.empty() && lines.atEnd()) {
            // The whole text fits: sorted in memory and written at once.
            for (uint64_t index : *order) out.line(chunk[index]);
            return Ran{{lines.count(), out.count()}, lines.endsResultWithNewline()};
        }
        runs.push_back(std::make_unique<LineSpill::File>(settings.spillBeside, outputBufferLength));
        for (uint64_t index : *order) appendRecord(*runs.back(), chunk[index], keys[index]);
        runs.back()->finishWriting();
    }
    const std::size_t fanIn =
        std::clamp<std::size_t>(std::size_t(settings.memoryBudget / (64 << 10)), 2, largestFanIn);
    // Rounds of merges of consecutive runs, until one merge takes them all.
    while (runs.size() > fanIn) {
        std::vector<std::unique_ptr<LineSpill::File>> merged;
        for (std::size_t from = 0; from < runs.size(); from += fanIn) {
            const std::size_t to = std::min(runs.size(), from + fanIn);
            if (to - from == 1) {
                merged.push_back(std::move(runs[from]));
                continue;
            }
            auto next = std::make_unique<LineSpill::File>(settings.spillBeside, outputBufferLength);
            if (!mergeRuns(runs, from, to, operation.natural, settings,
                           [&](std::string_view line, std::string_view key) { appendRecord(*next, line, key); }))
                return std::nullopt;
            next->finishWriting();
            for (std::size_t r = from; r < to; ++r) runs[r].reset();
            merged.push_back(std::move(next));
        }
        runs = std::move(merged);
    }
    if (!mergeRuns(runs, 0, runs.size(), operation.natural, settings,
                   [&](std::string_view line, std::string_view) { out.line(line); }))
        return std::nullopt;
    return Ran{{lines.count(), out.count()}, lines.endsResultWithNewline()};
}

// MARK: - Keys in buckets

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

uint64_t bucketOf(uint64_t hash, int level, std::size_t count) {
    uint64_t x = hash + uint64_t(level + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x % count;
}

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
             const Settings& settings, Output& out)
        : kind_(kind), maker_(options), input_(input), other_(other), settings_(settings), out_(out) {}

    std::optional<Ran> run() {
        bool fits = false;
        auto ran = kind_ == Keyed::dedupe ? dedupeInMemory(fits) : againstHeldOther(fits);
        if (fits) return ran;
        return spilled();
    }

private:
    // Flags beside a key's first line number in the other list.
    static constexpr int64_t inInput = 1, added = 2, flagBits = 2;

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

    // An input that fits the budget is de-duplicated in memory.
    std::optional<Ran> dedupeInMemory(bool& fits) {
        Lines lines(input_, chunkBytes(settings_), settings_.requiresUTF8);
        lines.next(chunkLines(settings_));
        if (!(fits = lines.atEnd())) return std::nullopt;
        auto result = LineProcessor::apply(RemoveDuplicateLines{}, viewing(lines.lines()), settings_.isCancelled);
        if (!result) return std::nullopt;
        for (std::string_view line : *result) out_.line(line);
        return Ran{{lines.count(), out_.count()}, lines.endsResultWithNewline()};
    }

    // When the other list fits the budget, its keys are held and the input streams past them.
    std::optional<Ran> againstHeldOther(bool& fits) {
        Lines others(*other_, chunkBytes(settings_), false);
        others.next(chunkLines(settings_));
        if (!(fits = others.atEnd())) return std::nullopt;
        const std::vector<std::string_view>& held = others.lines();
        LineKeyTable table(held.size());
        std::string scratch;
        for (std::string_view line : held) {
            const std::string_view key = maker_.key(line, scratch);
            table.insert(key, LineKeyText::hash(key), LineKeySet::isWithin(key, line));
        }
        Lines lines(input_, windowFor(settings_), settings_.requiresUTF8);
        while (lines.next()) {
            if (cancelled(settings_)) return std::nullopt;
            const std::vector<std::string_view>& window = lines.lines();
            for (std::size_t i = 0; i < window.size(); ++i) {
                const std::string_view key = maker_.key(window[i], scratch);
                int64_t* value = table.find(key, LineKeyText::hash(key));
                if (value) *value |= inInput;
                if (keepsInputLine(value != nullptr)) out_.line(window[i], lines.terminated(i));
            }
        }
        if (addsOther()) {
            for (std::size_t i = 0; i < held.size(); ++i) {
                const std::string_view key = maker_.key(held[i], scratch);
                int64_t* value = table.find(key, LineKeyText::hash(key));
                if (*value & (inInput | added)) continue;
                *value |= added;
                out_.line(held[i], others.terminated(i));
            }
        }
        return Ran{{lines.count(), out_.count()}, lines.endsResultWithNewline()};
    }

    std::size_t bucketCountFor(int64_t bytes) const {
        const int64_t wanted = 4 * bytes / std::max<int64_t>(settings_.memoryBudget, 1) + 1;
        return std::size_t(std::clamp<int64_t>(wanted, 2, int64_t(largestBucketCount)));
    }
    std::size_t bucketBufferFor(std::size_t files) const {
        return std::clamp<std::size_t>(std::size_t(settings_.memoryBudget) / (8 * files), 4096, 1 << 20);
    }

    using Sides = std::vector<std::unique_ptr<Numbered>>;
    Sides makeSides(std::size_t count, bool made) const {
        Sides sides(count);
        if (made)
            for (auto& side : sides) side = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(2 * count), true);
        return sides;
    }

    // Sends the key of every line of a text to its bucket; answers the text's line count and
    // whether a result with lines ends with LF (absent when cancelled).
    std::optional<Ran> partition(const LineSource& source, bool checks, Sides& sides) {
        Lines lines(source, windowFor(settings_), checks);
        std::string scratch;
        while (lines.next()) {
            if (cancelled(settings_)) return std::nullopt;
            int64_t number = lines.first();
            for (std::string_view line : lines.lines()) {
                const std::string_view key = maker_.key(line, scratch);
                sides[bucketOf(LineKeyText::hash(key), 0, sides.size())]->add(number++, key);
            }
        }
        return Ran{{lines.count(), 0}, lines.endsResultWithNewline()};
    }

    // Decides the lines of one bucket, whose keys are held in memory: the line numbers kept go to
    // files of the bucket's own. A bucket whose keys outgrow the budget is split again.
    bool judge(LineSpill::File* a, LineSpill::File* b, int level) {
        if (a) a->finishWriting();
        if (b) b->finishWriting();
        const int64_t budget = settings_.memoryBudget / 2;
        const std::size_t buffer = readBufferFor(settings_, 4);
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
        keptInput_.push_back(finished(std::move(keptInput)));
        boundKeptFiles(keptInput_);
        if (addsOther() && b) {
            // The first line of each key that the input lacks.
            auto keptOther = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
            BucketRecords records(*b, buffer);
            while (records.next()) {
                const int64_t value = *table.find(records.key, LineKeyText::hash(records.key));
                if (!(value & inInput) && (value >> flagBits) == records.number) keptOther->add(records.number);
            }
            keptOther_.push_back(finished(std::move(keptOther)));
            boundKeptFiles(keptOther_);
        }
        return true;
    }

    // Sends a bucket's records to buckets of their own, by other bits of their hash, and judges each.
    bool split(LineSpill::File* a, LineSpill::File* b, int level) {
        const std::size_t count = bucketCountFor((a ? a->size() : 0) + (b ? b->size() : 0));
        Sides sidesA = makeSides(count, a != nullptr), sidesB = makeSides(count, b != nullptr);
        const std::size_t buffer = readBufferFor(settings_, 4);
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

    // A bucket's file of kept numbers, written out: up to a fan-in of them wait for the end, and
    // their buffers would hold the budget many times over.
    static std::unique_ptr<Numbered> finished(std::unique_ptr<Numbered> kept) {
        kept->file().finishWriting();
        return kept;
    }

    // Writes the lines of a text whose numbers the files hold (every line when keepsAll).
    bool writeKept(const LineSource& source, std::vector<std::unique_ptr<Numbered>>& kept, bool keepsAll) {
        MergedNumbers numbers(kept, readBufferFor(settings_, kept.size() + 4));
        Lines lines(source, windowFor(settings_), false);
        while ((keepsAll || !numbers.empty()) && lines.next()) {
            if (cancelled(settings_)) return false;
            const std::vector<std::string_view>& window = lines.lines();
            for (std::size_t i = 0; i < window.size(); ++i) {
                if (keepsAll) {
                    out_.line(window[i], lines.terminated(i));
                } else if (!numbers.empty() && numbers.next() == lines.first() + int64_t(i)) {
                    out_.line(window[i], lines.terminated(i));
                    numbers.take();
                }
            }
        }
        return true;
    }

    // Buckets split again leave many files of kept numbers: past a bound they are merged into one,
    // so that the files open at once stay few.
    void boundKeptFiles(std::vector<std::unique_ptr<Numbered>>& kept) {
        if (kept.size() < largestFanIn) return;
        auto merged = std::make_unique<Numbered>(settings_.spillBeside, bucketBufferFor(8), false);
        {
            MergedNumbers numbers(kept, readBufferFor(settings_, kept.size() + 4));
            for (; !numbers.empty(); numbers.take()) merged->add(numbers.next());
        }
        kept.clear();
        kept.push_back(finished(std::move(merged)));
    }

    std::optional<Ran> spilled() {
        const std::size_t count = bucketCountFor(input_.length + (usesOther() ? other_->length : 0));
        Sides sidesA = makeSides(count, true), sidesB = makeSides(count, usesOther());
        const std::optional<Ran> input = partition(input_, settings_.requiresUTF8, sidesA);
        if (!input || (usesOther() && !partition(*other_, false, sidesB))) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
            if (!judge(&sidesA[i]->file(), sidesB[i] ? &sidesB[i]->file() : nullptr, 0)) return std::nullopt;
            sidesA[i].reset();
            sidesB[i].reset();
        }
        if (!writeKept(input_, keptInput_, kind_ == Keyed::union_)) return std::nullopt;
        if (addsOther() && !writeKept(*other_, keptOther_, false)) return std::nullopt;
        return Ran{{input->counts.linesIn, out_.count()}, input->endsWithNewline};
    }

    Keyed kind_;
    LineKeyMaker maker_;
    const LineSource& input_;
    const LineSource* other_;
    const Settings& settings_;
    Output& out_;
    std::vector<std::unique_ptr<Numbered>> keptInput_, keptOther_;
};

} // namespace

void compilePatterns(const LineOperation& operation) {
    std::visit(
        [](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, ReplaceWithinLines>) {
                LineKeyPattern compiled(op.pattern);
            } else if constexpr (std::is_same_v<T, SortLines>) {
                if (op.keyPattern && !op.keyPattern->empty()) LineKeyPattern compiled(*op.keyPattern);
            } else if constexpr (std::is_same_v<T, SetOperation>) {
                LineKeyMaker compiled(op.options);
            }
        },
        operation);
}

std::optional<Counts> run(const LineOperation& operation, const LineSource& input, const LineSource* other,
                          const Settings& settings, const Write& write) {
    // A pattern that does not compile fails before anything is read, even for an empty input.
    compilePatterns(operation);
    Output out(write, settings.documentNewline);
    std::optional<Ran> ran = std::visit(
        [&](const auto& op) -> std::optional<Ran> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, SortLines>) {
                return sortLines(op, input, settings, out);
            } else if constexpr (std::is_same_v<T, RemoveDuplicateLines>) {
                return KeyedRun(Keyed::dedupe, LineMatchOptions{}, input, nullptr, settings, out).run();
            } else if constexpr (std::is_same_v<T, SetOperation>) {
                // The key maker compiles a key pattern before anything is read.
                return KeyedRun(keyedKind(op.kind), op.options, input, other, settings, out).run();
            } else {
                return filter(operation, input, settings, out);
            }
        },
        operation);
    if (!ran) return std::nullopt;
    out.finish(ran->endsWithNewline);
    return ran->counts;
}

namespace {

// A failed write of the output, carried out of the run that called it.
struct OutputFailure {
    FileWriter::WriteError error;
};

} // namespace

FileWriter::WriteResult write(int descriptor, const LineOperation& operation, const LineSource& input,
                              const LineSource* other, const Settings& settings, std::optional<Counts>& counts) {
    try {
        counts = run(operation, input, other, settings, [descriptor](ByteView bytes) {
            if (auto written = FileWriter::writeBytes(descriptor, bytes); !written) throw OutputFailure{written.error()};
        });
    } catch (const OutputFailure& failure) {
        return failure.error;
    } catch (const LineSpill::Failure& failure) {
        return failure.error();
    } catch (const LineSource::Changed&) {
        return FileWriter::WriteError::fileChanged();
    }
    if (!counts) return FileWriter::WriteError::cancelled();
    return {};
}

} // namespace quorvex::StreamedLines
