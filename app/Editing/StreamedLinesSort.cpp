// sort and natural sort. A text whose lines and sort entries fit the budget is sorted in memory
// at once (a mapped file in place): in plain order a slice of it on each processor, the slices
// merged as the result is written. A larger one is cut into chunks that do, each sorted and
// written as a run; runs are merged as they accumulate, a fan-in of them at a time into a run of
// the next level, so that the files open at once stay few at any size and budget, and what is
// left is merged into the result at the end, as sort(1) does.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <queue>
#include <vector>

#include "Editing/LineKeySet.hpp"
#include "Editing/LineSpill.hpp"
#include "Editing/StreamedLinesSteps.hpp"
#include "Platform/LargeBuffers.hpp"

namespace quorvex::StreamedLines {

namespace {

using namespace LineOperations;

// What sorting holds for each line beside its bytes, at its peak: its view, its key's view when
// keys are not the lines, the sort's entry, and its place in order with its key's first 16 bytes
// (for natural order the entries' copy while ranges are merged instead); for natural order also
// its key made for plain order (at most twice its bytes) and where that lies.
constexpr int64_t bytesPerLine = 80;
constexpr int64_t naturalBytesPerLine = 112;
constexpr int64_t naturalBytesPerByte = 3;
// The most runs merged at once, and the least.
constexpr std::size_t largestFanIn = 32;
constexpr std::size_t smallestFanIn = 4;
constexpr std::size_t smallestReadBuffer = 4096;
// The fewest lines sorted a slice on each processor: below it one sort is as quick.
constexpr std::size_t smallestSlicedSort = 1 << 15;
// Records between two questions whether to stop.
constexpr int64_t cancellationStride = 65536;

int compareKeys(std::string_view a, std::string_view b, bool natural) {
    return natural ? LineProcessor::naturalCompare(a, b) : a.compare(b);
}

// Takes whole lines of a text a chunk at a time, each chunk as large as the budget allows for its
// bytes and its lines: a view of a mapped text, or a copy of the rest.
class Chunks {
public:
    Chunks(const LineSource& source, int64_t budget, int64_t perByte, int64_t perLine)
        : source_(source), budget_(std::max<int64_t>(budget, 1)), perByte_(perByte), perLine_(perLine) {}

    // The next chunk (at least one line), and how many lines it holds; empty at the end.
    ByteView next(int64_t& lineCount) {
        lineCount = 0;
        // The chunk before is done with: its pages go back (the one it shares with this chunk
        // once this one is done too).
        releasedTo_ = source_.releaseUpTo(releasedTo_, position_);
        last_ = {};
        const int64_t length = source_.length;
        std::size_t held = 0; // bytes of whole lines taken
        int64_t at = position_;
        // Steps of at most a few MiB, counted at once, so that the memory for the lines is known
        // before any is split.
        const int64_t step = std::clamp<int64_t>(budget_ / 8, 4096, 8 << 20);
        while (at < length) {
            int64_t end = std::min(length, at + step);
            ByteView bytes = view(position_, end);
            std::size_t cut = bytes.size();
            if (end < length) {
                const void* lineFeed = ::memrchr(bytes.data() + held, '\n', bytes.size() - held);
                if (!lineFeed) {
                    // A line longer than the step: take it whole when it is the first.
                    if (lineCount > 0) break;
                    const void* found = nullptr;
                    for (int64_t from = end; !found && from < length; from = end) {
                        end = std::min(length, end + std::max<int64_t>(step, end - position_));
                        bytes = view(position_, end);
                        found = std::memchr(bytes.data() + (from - position_), '\n', std::size_t(end - from));
                    }
                    cut = found ? std::size_t(static_cast<const uint8_t*>(found) - bytes.data()) + 1 : bytes.size();
                } else {
                    cut = std::size_t(static_cast<const uint8_t*>(lineFeed) - bytes.data()) + 1;
                }
            }
            const int64_t addedLines = countLines(bytes.subspan(held, cut - held));
            if (cost(cut, lineCount + addedLines) <= budget_ || (lineCount == 0 && addedLines <= 1)) {
                held = cut;
                lineCount += addedLines;
                at = position_ + int64_t(cut);
                continue;
            }
            // Only part of the step fits: its lines one by one, at least one in all.
            for (std::size_t from = held; from < cut;) {
                const std::size_t to = LineScan::lineEnd(bytes, from);
                if (lineCount > 0 && cost(to, lineCount + 1) > budget_) break;
                held = to;
                ++lineCount;
                from = to;
            }
            break;
        }
        last_ = view(position_, position_ + int64_t(held));
        position_ += int64_t(held);
        if (position_ >= length && !last_.empty()) endedWithNewline_ = last_.back() == '\n';
        return last_;
    }

    bool atEnd() const { return position_ >= source_.length; }
    // Known once the last chunk was taken.
    bool endedWithNewline() const { return endedWithNewline_; }

private:
    int64_t cost(std::size_t bytes, int64_t lines) const { return int64_t(bytes) * perByte_ + lines * perLine_; }

    // The bytes [from, to) of the text, from is the chunk's start.
    ByteView view(int64_t from, int64_t to) {
        if (!source_.mapped.empty()) return source_.mapped.subspan(std::size_t(from), std::size_t(to - from));
        const std::size_t count = std::size_t(to - from);
        if (copiedFrom_ != from) {
            copied_ = 0;
            copiedFrom_ = from;
        }
        if (capacity_ < count) {
            const std::size_t room = std::max(count, std::min<std::size_t>(2 * capacity_, std::size_t(budget_)));
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(room);
            if (copied_ > 0) std::memcpy(grown.get(), buffer_.get(), copied_);
            buffer_ = std::move(grown);
            capacity_ = room;
        }
        if (copied_ < count) {
            if (!source_.read({from + int64_t(copied_), to}, buffer_.get() + copied_)) throw LineSource::Changed();
            copied_ = count;
        }
        return ByteView(buffer_.get(), count);
    }

    const LineSource& source_;
    int64_t budget_, perByte_, perLine_;
    int64_t position_ = 0, releasedTo_ = 0;
    ByteView last_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_ = 0, copied_ = 0;
    int64_t copiedFrom_ = -1;
    bool endedWithNewline_ = false;
};

// A run's record: the line, then its key when that is not the line itself.
template <class Out>
void appendRecord(Out& out, std::string_view line, std::string_view key) {
    using Byte = typename Out::value_type;
    const bool same = key.data() == line.data() && key.size() == line.size();
    auto number = [&](uint64_t value) {
        while (value >= 0x80) {
            out.push_back(Byte(uint8_t(value) | 0x80));
            value >>= 7;
        }
        out.push_back(Byte(value));
    };
    number(line.size());
    number(same ? 0 : key.size() + 1);
    out.insert(out.end(), line.begin(), line.end());
    if (!same) out.insert(out.end(), key.begin(), key.end());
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

using Runs = std::vector<std::unique_ptr<LineSpill::File>>;

class Sorter {
public:
    Sorter(const SortLines& operation, const LineSource& input, const Settings& settings, LineOutput& out)
        : natural_(operation.natural), input_(input), settings_(settings), out_(out) {
        if (operation.keyPattern && !operation.keyPattern->empty())
            pattern_ = std::make_unique<LineKeyPattern>(*operation.keyPattern);
        // Pieces of the result or of a run are made two groups at a time, one per processor.
        const int64_t budget = settings.memoryBudget;
        pieceBytes_ = std::size_t(std::clamp<int64_t>(budget / int64_t(16 * LineScan::workers()), 4096, 4 << 20));
        fanIn_ = std::clamp<std::size_t>(std::size_t(budget) / (2 * smallestReadBuffer), smallestFanIn, largestFanIn);
        readBuffer_ = std::clamp<std::size_t>(std::size_t(budget) / (2 * fanIn_), smallestReadBuffer, 8 << 20);
    }

    std::optional<Ran> run() {
        const int64_t chunkBudget = settings_.memoryBudget - int64_t(4 * pieceBytes_ * LineScan::workers());
        Chunks chunks(input_, std::max<int64_t>(chunkBudget, settings_.memoryBudget / 2), natural_ ? naturalBytesPerByte : 1,
                      natural_ ? naturalBytesPerLine : bytesPerLine);
        // The lines' views, in memory straight from the system (huge pages, cleared as the
        // processors that cut the lines first touch them).
        std::unique_ptr<LargeBuffers::ZeroedArray<std::string_view>> lines;
        std::size_t capacity = 0;
        int64_t lineCount = 0, chunkLines = 0;
        bool first = true;
        for (ByteView chunk = chunks.next(chunkLines); !chunk.empty(); chunk = chunks.next(chunkLines), first = false) {
            if (cancelled(settings_)) return std::nullopt;
            lineCount += chunkLines;
            if (capacity < std::size_t(chunkLines)) {
                lines.reset();
                lines = std::make_unique<LargeBuffers::ZeroedArray<std::string_view>>(std::size_t(chunkLines));
                capacity = std::size_t(chunkLines);
            }
            const bool canonical = linesOf(chunk, chunkLines, settings_.requiresUTF8, lines->data());
            const std::span<const std::string_view> list(lines->data(), std::size_t(chunkLines));
            std::optional<LineKeyList> made;
            if (pattern_ || !canonical) made.emplace(list, pattern_.get());
            const std::span<const std::string_view> keys = made ? made->keys() : list;
            auto order = sortedInSlices(keys);
            if (!order) return std::nullopt;
            const Sorted sorted{list, keys,
                                order->sliced ? std::span<const uint64_t>(order->sliced.get(), list.size()) : order->whole,
                                order->slices, order->windows.get()};
            if (first && chunks.atEnd()) {
                // The whole text fits: written from memory.
                writeInOrder(chunk.size(), sorted, false, [&](std::string_view piece) { out_.lines(byteView(piece), 0); });
                out_.lines({}, lineCount);
                return Ran{{lineCount, out_.count()}, lineCount == 0 || chunks.endedWithNewline()};
            }
            auto run = std::make_unique<LineSpill::File>(settings_.spillBeside, smallestReadBuffer);
            writeInOrder(chunk.size(), sorted, true, [&](std::string_view piece) { run->write(byteView(piece)); });
            run->finishWriting();
            if (!add(std::move(run), 0)) return std::nullopt;
        }
        // What is left, earliest lines first: higher levels hold earlier lines.
        Runs left;
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            for (auto& run : *level) left.push_back(std::move(run));
        levels_.clear();
        const bool merged = merge(left, [&](std::string_view line, std::string_view) { out_.line(line); });
        if (!merged) return std::nullopt;
        return Ran{{lineCount, out_.count()}, lineCount == 0 || chunks.endedWithNewline()};
    }

private:
    // A chunk's lines, their keys, and the positions of the lines in order: each slice of it
    // [slices[s], slices[s + 1]) is in order on its own.
    struct Sorted {
        std::span<const std::string_view> lines, keys;
        std::span<const uint64_t> order;
        std::span<const std::size_t> slices;
        // With more than one slice: the keys' windows, at the positions of order.
        const LineProcessor::KeyWindow* windows = nullptr;
    };

    // Plain order is sorted a slice of the lines on each processor, and the slices merged as the
    // result is written; natural order, and a few lines, at once.
    struct Order {
        std::vector<uint64_t> whole; // sorted at once
        std::unique_ptr<uint64_t[]> sliced;
        std::unique_ptr<LineProcessor::KeyWindow[]> windows;
        std::vector<std::size_t> slices;
    };
    std::optional<Order> sortedInSlices(std::span<const std::string_view> keys) const {
        const std::size_t n = keys.size();
        const std::size_t count =
            natural_ || n < smallestSlicedSort ? 1 : std::min(LineScan::workers(), n / (smallestSlicedSort / 8));
        Order sorted;
        if (count == 1) {
            auto order = LineProcessor::sortedOrder(keys, natural_, settings_.isCancelled);
            if (!order) return std::nullopt;
            sorted.whole = std::move(*order);
            sorted.slices = {0, n};
            return sorted;
        }
        for (std::size_t s = 0; s <= count; ++s) sorted.slices.push_back(n * s / count);
        sorted.sliced = std::make_unique_for_overwrite<uint64_t[]>(n);
        sorted.windows = std::make_unique_for_overwrite<LineProcessor::KeyWindow[]>(n);
        if (!LineProcessor::sortSlices(keys, sorted.slices, std::span<uint64_t>(sorted.sliced.get(), n),
                                       std::span<LineProcessor::KeyWindow>(sorted.windows.get(), n), settings_.isCancelled))
            return std::nullopt;
        return sorted;
    }

    // The lines of a chunk of bytes in order, each followed by LF (or as run records with their
    // keys), in pieces small enough that writing starts while most are still to be made. Sorted
    // slices are merged a piece at a time: the pieces lie between splitters, taken at even
    // distances from a sample of every slice, and each piece takes from each slice what lies
    // between its two splitters.
    template <class Emit>
    void writeInOrder(std::size_t bytes, const Sorted& sorted, bool records, Emit emit) const {
        // A small chunk is written as one piece, on this thread; a larger one in pieces of at most
        // a MiB, whose buffers are made once and used again.
        const std::size_t n = sorted.order.size();
        // Pieces of at least an output buffer's length keep the writes whole.
        const std::size_t least = records ? 64 << 10 : LineOutput::bufferLength;
        const std::size_t pieceBytes =
            bytes <= (1 << 20) ? bytes : std::min({std::max<std::size_t>(bytes / (16 * LineScan::workers()), least), pieceBytes_, std::size_t(1 << 20)});
        const std::size_t average = std::max<std::size_t>(bytes / std::max<std::size_t>(n, 1), 1);
        const std::size_t perPiece = std::max<std::size_t>(pieceBytes / average, 1);
        const std::size_t pieces = (n + perPiece - 1) / perPiece;
        auto append = [&](std::string& into, std::size_t index) {
            if (records) {
                appendRecord(into, sorted.lines[index], sorted.keys[index]);
            } else {
                into.append(sorted.lines[index]);
                into.push_back('\n');
            }
        };
        if (sorted.slices.size() <= 2) {
            piecesInOrder(pieces, pieceBytes + pieceBytes / 4, [&](std::size_t piece, std::string& into) {
                const std::size_t end = std::min(n, (piece + 1) * perPiece);
                for (std::size_t i = piece * perPiece; i < end; ++i) append(into, std::size_t(sorted.order[i]));
            }, emit);
            return;
        }
        // Plain order with the position as the tie-break: a total order, so that the merge is the
        // one stable result.
        auto precedes = [&](uint64_t a, uint64_t b) {
            const int order = sorted.keys[std::size_t(a)].compare(sorted.keys[std::size_t(b)]);
            return order != 0 ? order < 0 : a < b;
        };
        const std::size_t sliceCount = sorted.slices.size() - 1;
        const std::size_t stride = std::max<std::size_t>(perPiece / 4, 1);
        std::vector<uint64_t> samples;
        for (std::size_t s = 0; s < sliceCount; ++s)
            for (std::size_t i = sorted.slices[s] + stride / 2; i < sorted.slices[s + 1]; i += stride) samples.push_back(sorted.order[i]);
        std::sort(samples.begin(), samples.end(), precedes);
        std::vector<uint64_t> splitters;
        for (std::size_t p = 1; p < pieces && !samples.empty(); ++p) splitters.push_back(samples[p * samples.size() / pieces]);
        const std::size_t pieceCount = splitters.size() + 1;
        // Where a piece starts in slice s: the first of its entries not before the splitter.
        auto cut = [&](std::size_t piece, std::size_t s) -> const uint64_t* {
            const uint64_t* begin = sorted.order.data() + sorted.slices[s];
            const uint64_t* end = sorted.order.data() + sorted.slices[s + 1];
            if (piece == 0) return begin;
            if (piece == pieceCount) return end;
            return std::lower_bound(begin, end, splitters[piece - 1], precedes);
        };
        // Each slice's next line, with its key's window, which settles most comparisons without
        // reaching for the key.
        struct Head {
            LineProcessor::KeyWindow window;
            uint64_t index;
            const uint64_t *next, *end;
        };
        const uint64_t* const orderEnd = sorted.order.data() + sorted.order.size();
        auto load = [&](Head& head, const uint64_t* at) {
            // The lines a few turns of this slice ahead are fetched meanwhile: their bytes are
            // read at random, and their turns come in an order nothing else predicts.
            if (at + 8 < orderEnd) {
                __builtin_prefetch(&sorted.keys[std::size_t(at[8])]);
                __builtin_prefetch(&sorted.lines[std::size_t(at[8])]);
            }
            if (at + 4 < orderEnd) {
                __builtin_prefetch(sorted.keys[std::size_t(at[4])].data());
                __builtin_prefetch(sorted.lines[std::size_t(at[4])].data());
            }
            head.index = *at;
            head.window = sorted.windows[at - sorted.order.data()];
            head.next = at + 1;
        };
        auto before = [&](const Head& a, const Head& b) {
            if (a.window.high != b.window.high) return a.window.high < b.window.high;
            if (a.window.low != b.window.low) return a.window.low < b.window.low;
            const std::string_view x = sorted.keys[std::size_t(a.index)], y = sorted.keys[std::size_t(b.index)];
            // The windows agree (zeros past an end): a key that ends within them is the start of
            // the other.
            if (x.size() > 16 && y.size() > 16) {
                const int order = x.substr(16).compare(y.substr(16));
                if (order != 0) return order < 0;
            } else if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            return a.index < b.index;
        };
        piecesInOrder(pieceCount, pieceBytes + pieceBytes / 4, [&](std::size_t piece, std::string& into) {
            std::vector<Head> heap;
            heap.reserve(sliceCount);
            for (std::size_t s = 0; s < sliceCount; ++s) {
                const uint64_t *from = cut(piece, s), *to = cut(piece + 1, s);
                if (from == to) continue;
                heap.push_back({{}, 0, nullptr, to});
                load(heap.back(), from);
            }
            // A heap with the least head on top, its top replaced as its slice moves on.
            auto siftDown = [&](std::size_t at) {
                const std::size_t size = heap.size();
                for (;;) {
                    std::size_t least = at;
                    const std::size_t left = 2 * at + 1, right = left + 1;
                    if (left < size && before(heap[left], heap[least])) least = left;
                    if (right < size && before(heap[right], heap[least])) least = right;
                    if (least == at) return;
                    std::swap(heap[at], heap[least]);
                    at = least;
                }
            };
            for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);
            while (!heap.empty()) {
                Head& top = heap.front();
                append(into, std::size_t(top.index));
                if (top.next != top.end) {
                    load(top, top.next);
                } else {
                    top = heap.back();
                    heap.pop_back();
                }
                if (!heap.empty()) siftDown(0);
            }
        }, emit);
    }

    // Adds a run to a level; a level that reaches the fan-in is merged into a run of the next.
    bool add(std::unique_ptr<LineSpill::File> run, std::size_t level) {
        if (levels_.size() <= level) levels_.resize(level + 1);
        levels_[level].push_back(std::move(run));
        // A level is merged early where the runs open would pass the files allowed.
        const bool crowded = levels_[level].size() >= 2 && LineSpill::filesOpen() + 2 > filesAllowed_;
        if (levels_[level].size() < fanIn_ && !crowded) return true;
        Runs runs = std::move(levels_[level]);
        levels_[level].clear();
        auto merged = std::make_unique<LineSpill::File>(settings_.spillBeside, readBuffer_);
        if (!merge(runs, [&](std::string_view line, std::string_view key) {
                appendRecord(merged->buffer(), line, key);
                merged->appended();
            }))
            return false;
        runs.clear();
        merged->finishWriting();
        return add(std::move(merged), level + 1);
    }

    // Merges runs, each sorted, each holding lines that came after those of the runs before it:
    // equal keys come out in run order, so a stable sort stays stable.
    template <class Emit>
    bool merge(const Runs& runs, Emit emit) {
        std::vector<RunCursor> cursors;
        cursors.reserve(runs.size());
        for (const auto& run : runs) cursors.emplace_back(*run, readBuffer_);
        auto later = [&](std::size_t a, std::size_t b) {
            const int order = compareKeys(cursors[a].key, cursors[b].key, natural_);
            return order != 0 ? order > 0 : a > b;
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
        for (std::size_t c = 0; c < cursors.size(); ++c)
            if (cursors[c].advance()) heap.push(c);
        for (int64_t emitted = 0; !heap.empty(); ++emitted) {
            if (emitted % cancellationStride == 0 && cancelled(settings_)) return false;
            const std::size_t c = heap.top();
            heap.pop();
            emit(cursors[c].line, cursors[c].key);
            if (cursors[c].advance()) heap.push(c);
        }
        return true;
    }

    bool natural_;
    std::unique_ptr<LineKeyPattern> pattern_;
    const LineSource& input_;
    const Settings& settings_;
    LineOutput& out_;
    std::size_t pieceBytes_, fanIn_, readBuffer_;
    std::size_t filesAllowed_ = LineSpill::filesAllowed();
    std::vector<Runs> levels_;
};

} // namespace

std::optional<Ran> sortLines(const SortLines& operation, const LineSource& input, const Settings& settings,
                             LineOutput& out) {
    return Sorter(operation, input, settings, out).run();
}

} // namespace quorvex::StreamedLines
