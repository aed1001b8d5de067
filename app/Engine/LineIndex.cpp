#include "Engine/LineIndex.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "Engine/LineIndexChunkQueue.hpp"
#include "Engine/LineIndexNewlines.hpp"
#include "Platform/Check.hpp"
#include "Platform/Dispatch.hpp"
#include "Storage/BlockReader.hpp"

namespace quorvex {

namespace {

constexpr int64_t stopCheckLines = 16384;
constexpr int64_t publishLines = 262144;
constexpr int64_t sampleInterval = 64;

LineIndex::LongLine longLine(int64_t line, int64_t start, int64_t length) {
    return {DocumentLine(line), ByteOffset(start), length};
}

LineIndex::Checkpoint checkpointAt(int64_t lineStart) { return {ByteOffset(lineStart), VisualRow(0)}; }

// Walks LF-terminated lines from the cursor to `to`, recording long lines and the checkpoint of
// every 4,096th line. afterCheck(lineCount) runs after every 16,384th line and ends the walk by
// returning false. The cursor ends at the count and start of the first line without an LF.
// Answers false when afterCheck ended the walk or a read came up short.
template <class AfterCheck>
bool scanLines(BlockReader& reader, int64_t to, LineIndexNewlines::Cursor& cursor,
               std::vector<LineIndex::Checkpoint>& checkpoints, std::vector<LineIndex::LongLine>& longLines,
               AfterCheck&& afterCheck) {
    std::vector<LineIndexNewlines::Long> found;
    std::vector<int64_t> marked;
    return reader.forEach({cursor.lineStart, to}, 0, [&](const BlockReader::Span& span) {
        while (true) {
            LineIndexNewlines::Request request{.longLineThreshold = LineIndex::longLineThreshold,
                                               .markInterval = LineIndex::linesPerCheckpoint,
                                               .markResidue = 0,
                                               .stopAtCount = (cursor.count / stopCheckLines + 1) * stopCheckLines};
            bool atEnd = LineIndexNewlines::scan(span.bytes.data(), span.offset, span.offset + span.own, request, cursor,
                                                 found, marked);
            for (const auto& line : found) longLines.push_back(longLine(line.number, line.start, line.length));
            for (int64_t newline : marked) checkpoints.push_back(checkpointAt(newline + 1));
            found.clear();
            marked.clear();
            if (atEnd) return true;
            if (!afterCheck(cursor.count)) return false;
        }
    });
}

// Drops this process's page-table entries for the whole pages of a scanned chunk (the pages stay in
// the page cache, and a later read maps them again). Unmapping gigabytes of pages one by one is
// slow, and at the end it happens on one thread; here each worker does its own share in parallel.
// Nothing writes through the read-only mapping, so no private change can be lost.
void releasePageMappings(const uint8_t* base, int64_t start, int64_t end) {
    static const int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    const auto address = reinterpret_cast<uintptr_t>(base);
    const uintptr_t first = (address + static_cast<uintptr_t>(start) + pageSize - 1) & ~static_cast<uintptr_t>(pageSize - 1);
    const uintptr_t last = (address + static_cast<uintptr_t>(end)) & ~static_cast<uintptr_t>(pageSize - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace

// What a lookup needs, copied under the lock: the figures, the checkpoint it starts from and the
// long lines within the lines it may walk.
struct LineIndex::Snapshot {
    int64_t lineCount = 0;
    int64_t rowCount = 0;
    int64_t wrap = defaultWrapBytes;
    Checkpoint start;
    int64_t startLine = 0;
    int64_t targetLine = 0; // for a line anchor: the line clamped to the index
    std::vector<LongLine> longLines;
};

// Steps line by line from a checkpoint. A line with a long-line record is stepped over from the
// record, so a long line costs nothing to cross; every other indexed line is shorter than 1,024
// bytes, so finding its LF reads at most that much.
class LineIndex::LineWalker {
public:
    struct Line {
        int64_t start = 0;
        int64_t end = 0;  // end of the content: the LF's offset, or the file size
        int64_t next = 0; // start of the following line
        int64_t rows = 1;
    };

    LineWalker(const MappedFile& file, const Snapshot& snapshot)
        : base_(file.data()), size_(file.size()), wrap_(snapshot.wrap), longLines_(snapshot.longLines),
          position(snapshot.start.byteOffset.value), row(snapshot.start.visualRow.value), line(snapshot.startLine) {}

    bool atEndOfFile() const { return position >= size_; }

    Line current() {
        while (cursor_ < longLines_.size() && longLines_[cursor_].documentLine.value < line) ++cursor_;
        Line result;
        result.start = position;
        if (cursor_ < longLines_.size() && longLines_[cursor_].documentLine.value == line) {
            const LongLine& record = longLines_[cursor_];
            result.start = record.byteOffset.value;
            result.end = std::min(record.byteOffset.value + record.byteLength, size_);
            result.next = std::min(result.end + 1, size_);
        } else {
            int64_t newline = LineIndexNewlines::find(base_, position, std::min(size_, position + longLineThreshold));
            // Only a mapping that disagrees with the index has a longer unrecorded line.
            if (newline < 0) newline = LineIndexNewlines::find(base_, position + longLineThreshold, size_);
            result.end = newline < 0 ? size_ : newline;
            result.next = newline < 0 ? size_ : newline + 1;
        }
        result.rows = rowsOfLine(result.end - result.start, wrap_);
        return result;
    }

    void advance(const Line& current) {
        position = current.next;
        row += current.rows;
        ++line;
    }

private:
    const uint8_t* base_;
    int64_t size_;
    int64_t wrap_;
    const std::vector<LongLine>& longLines_;
    size_t cursor_ = 0;

public:
    int64_t position;
    int64_t row;
    int64_t line;
};

LineIndex::LineIndex() : tuning_(ScanTuning{}) {}
LineIndex::LineIndex(ScanTuning tuning) : tuning_(tuning) {}

// MARK: Building

void LineIndex::build(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress, const BuildStart& schedule) {
    {
        std::lock_guard guard(lock_);
        buildSize_ = file->size();
    }
    // The head is published here rather than by the background build, so the first frame after
    // opening shows the file's beginning however long the build waits for a pool thread.
    publishHead(*file, [&onProgress] {
        if (onProgress) Dispatch::asyncMain(onProgress);
    });
    std::weak_ptr<LineIndex> weak = weak_from_this();
    auto start = [weak, file = std::move(file), onProgress = std::move(onProgress)] {
        Dispatch::asyncGlobal([weak, file, onProgress] {
            auto self = weak.lock();
            if (!self) return;
            if (self->tuning_.beforeBackgroundScan) self->tuning_.beforeBackgroundScan();
            self->scanChoosingStrategy(*file, [&onProgress] {
                if (onProgress) Dispatch::asyncMain(onProgress);
            });
        });
    };
    if (schedule)
        schedule(std::move(start));
    else
        start();
}

void LineIndex::buildSynchronously(const MappedFile& file) { scanChoosingStrategy(file, {}); }

void LineIndex::scanChoosingStrategy(const MappedFile& file, const Progress& onProgress) {
    {
        std::lock_guard guard(lock_);
        scannedSize_ = file.size();
    }
    if (file.data() && file.size() >= tuning_.parallelMinimumSize && processorCount() >= 2) {
        scanParallel(file, tuning_.chunkSize, onProgress);
    } else {
        scanRange(file, 0, 0, onProgress);
    }
}

int64_t LineIndex::processorCount() const {
    if (tuning_.processorCount > 0) return tuning_.processorCount;
    return std::max<int64_t>(1, static_cast<int64_t>(Dispatch::activeProcessorCount()));
}

bool LineIndex::isStopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void LineIndex::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
}

// The lines of the head, scanned apart from the build (which scans them again), so the first rows
// appear before the first chunks are done. A first megabyte is read in well under a millisecond.
void LineIndex::publishHead(const MappedFile& file, const Progress& onProgress) {
    const int64_t end = tuning_.headSize;
    if (!file.data() || end <= 0 || file.size() <= end || isStopped()) return;
    std::vector<Checkpoint> checkpoints;
    std::vector<LongLine> longLines;
    LineIndexNewlines::Cursor cursor{0, 0};
    BlockReader reader(file);
    scanLines(reader, end, cursor, checkpoints, longLines, [](int64_t) { return true; });
    int64_t lines = cursor.count;
    std::optional<int64_t> unfinished;
    // A line that is already long at the head's end shows its whole rows (as the wrap width cuts
    // them now); a short one waits for the build.
    const int64_t wrap = wrapBytes();
    const int64_t shown = (end - cursor.lineStart) / wrap * wrap;
    if (shown >= longLineThreshold) {
        longLines.push_back(longLine(lines, cursor.lineStart, shown));
        unfinished = cursor.lineStart;
        ++lines;
    }
    if (lines == 0) return;
    {
        std::lock_guard guard(lock_);
        checkpoints_.insert(checkpoints_.end(), checkpoints.begin(), checkpoints.end());
        longLines_ = std::move(longLines);
        lineCount_ = headLines_ = lines;
        coveredBytes_ = unfinished ? end : cursor.lineStart;
        unfinishedHeadLine_ = unfinished;
        layoutsValid_ = false;
    }
    onProgress();
}

void LineIndex::publish(std::vector<Checkpoint>& pendingCheckpoints, std::vector<LongLine>& pendingLongLines,
                        int64_t lineCount, int64_t coveredBytes, bool final) {
    {
        std::lock_guard guard(lock_);
        if (headLines_ > 0) {
            if (lineCount < headLines_ && !final) return;
            // Nothing of the build was published yet: its records start at line 0 and replace the head's.
            checkpoints_.resize(1);
            longLines_.clear();
            headLines_ = 0;
            unfinishedHeadLine_.reset();
        }
        checkpoints_.insert(checkpoints_.end(), pendingCheckpoints.begin(), pendingCheckpoints.end());
        longLines_.insert(longLines_.end(), pendingLongLines.begin(), pendingLongLines.end());
        lineCount_ = lineCount;
        coveredBytes_ = coveredBytes;
        layoutsValid_ = false;
    }
    pendingCheckpoints.clear();
    pendingLongLines.clear();
}

void LineIndex::finish(std::vector<Checkpoint>& pendingCheckpoints, std::vector<LongLine>& pendingLongLines,
                       int64_t lineCount, int64_t coveredBytes, std::optional<int64_t> trailingLineStart) {
    publish(pendingCheckpoints, pendingLongLines, lineCount, coveredBytes, true);
    std::lock_guard guard(lock_);
    trailingLineStart_ = trailingLineStart;
    indexingComplete_ = true;
}

void LineIndex::scanRange(const MappedFile& file, int64_t from, int64_t startingAtLine, const Progress& onProgress) {
    std::vector<Checkpoint> pendingCheckpoints;
    std::vector<LongLine> pendingLongLines;
    const int64_t size = file.size();
    if (!file.data() || from >= size) {
        finish(pendingCheckpoints, pendingLongLines, startingAtLine, size, std::nullopt);
        if (onProgress) onProgress();
        return;
    }
    LineIndexNewlines::Cursor cursor{startingAtLine, from};
    BlockReader reader(file);
    bool completed = scanLines(reader, size, cursor, pendingCheckpoints, pendingLongLines, [&](int64_t lines) {
        if (isStopped()) return false;
        if (lines % publishLines == 0) {
            publish(pendingCheckpoints, pendingLongLines, lines, cursor.lineStart);
            if (onProgress) onProgress();
        }
        return true;
    });
    int64_t line = cursor.count;
    std::optional<int64_t> trailing;
    if (completed && cursor.lineStart < size) {
        if (size - cursor.lineStart >= longLineThreshold)
            pendingLongLines.push_back(longLine(line, cursor.lineStart, size - cursor.lineStart));
        ++line;
        trailing = cursor.lineStart;
    }
    finish(pendingCheckpoints, pendingLongLines, line, size, trailing);
    if (onProgress) onProgress();
}

LineIndex::ChunkScan LineIndex::scanChunk(BlockReader& reader, int64_t start, int64_t end,
                                          const std::function<bool()>& shouldStop) {
    ChunkScan chunk;
    chunk.start = start;
    chunk.end = end;
    LineIndexNewlines::Cursor cursor{0, start};
    std::vector<LineIndexNewlines::Long> longLines;
    reader.forEach({start, end}, 0, [&](const BlockReader::Span& span) {
        while (true) {
            // Samples are the LFs numbered 0, 64, 128, …: those that bring the count to 1 mod 64.
            LineIndexNewlines::Request request{
                .longLineThreshold = longLineThreshold,
                .markInterval = sampleInterval,
                .markResidue = 1,
                .stopAtCount = (std::max<int64_t>(cursor.count - 1, 0) / stopCheckLines + 1) * stopCheckLines + 1};
            if (LineIndexNewlines::scan(span.bytes.data(), span.offset, span.offset + span.own, request, cursor,
                                        longLines, chunk.sampledNewlines))
                return true;
            if (shouldStop && shouldStop()) return false;
        }
    });
    for (const auto& line : longLines) {
        // The line ending at the first LF began in an earlier chunk: the merge measures it.
        if (line.number > 0) chunk.internalLongLines.push_back({line.number, line.start, line.length});
    }
    chunk.newlineCount = cursor.count;
    if (cursor.count > 0) {
        chunk.firstNewline = chunk.sampledNewlines.front();
        chunk.lastNewline = cursor.lineStart - 1;
    }
    return chunk;
}

std::optional<int64_t> LineIndex::newlineOffset(const ChunkScan& chunk, int64_t localIndex, BlockReader& reader) {
    size_t sample = static_cast<size_t>(localIndex / sampleInterval);
    if (localIndex < 0 || sample >= chunk.sampledNewlines.size()) return std::nullopt;
    const int64_t offset = chunk.sampledNewlines[sample];
    const int64_t step = localIndex % sampleInterval;
    if (step == 0) return offset;
    // The LF wanted lies before the next sample; one pass over the lines between finds it.
    const int64_t bound = sample + 1 < chunk.sampledNewlines.size() ? chunk.sampledNewlines[sample + 1] : chunk.end;
    const int64_t found = reader.findLineFeed(offset + 1, bound, step);
    if (found < 0) return std::nullopt;
    return found;
}

void LineIndex::scanParallel(const MappedFile& file, int64_t chunkSize, const Progress& onProgress) {
    std::vector<Checkpoint> pendingCheckpoints;
    std::vector<LongLine> pendingLongLines;
    const uint8_t* base = file.data();
    const int64_t size = file.size();
    if (!base || size == 0 || chunkSize < 1) {
        finish(pendingCheckpoints, pendingLongLines, 0, size, std::nullopt);
        if (onProgress) onProgress();
        return;
    }
    const int64_t chunkCount = (size + chunkSize - 1) / chunkSize;
    const int64_t processors = processorCount();
    const std::function<bool()> shouldStop = [this] { return isStopped(); };

    int64_t lineStart = 0; // start of the line that runs into the next chunk
    int64_t lines = 0;
    auto endEarly = [&] {
        finish(pendingCheckpoints, pendingLongLines, lines, lineStart, std::nullopt);
        if (onProgress) onProgress();
    };
    LineIndexChunkQueue queue(chunkCount, processors - 1, 2 * processors, [&](int64_t chunk) {
        const int64_t start = chunk * chunkSize;
        const int64_t end = std::min((chunk + 1) * chunkSize, size);
        BlockReader reader(file);
        ChunkScan result = scanChunk(reader, start, end, shouldStop);
        if (reader.throughMapping()) releasePageMappings(base, start, end);
        return result;
    });
    BlockReader mergeReader(file);
    for (int64_t k = 0; k < chunkCount; ++k) {
        // A chunk that a stop cut short is never merged.
        if (isStopped()) return endEarly();
        const ChunkScan chunk = queue.take(k);
        if (isStopped()) return endEarly();
        if (chunk.newlineCount > 0) { // otherwise the current line runs through this chunk
            if (*chunk.firstNewline - lineStart >= longLineThreshold)
                pendingLongLines.push_back(longLine(lines, lineStart, *chunk.firstNewline - lineStart));
            for (const auto& internal : chunk.internalLongLines)
                pendingLongLines.push_back(longLine(lines + internal.endsAtLocalNewline, internal.byteOffset, internal.byteLength));
            const int64_t linesAfter = lines + chunk.newlineCount;
            for (int64_t m = (lines / linesPerCheckpoint + 1) * linesPerCheckpoint; m <= linesAfter;
                 m += linesPerCheckpoint) {
                if (auto newline = newlineOffset(chunk, m - 1 - lines, mergeReader))
                    pendingCheckpoints.push_back(checkpointAt(*newline + 1));
            }
            lineStart = *chunk.lastNewline + 1;
            lines = linesAfter;
        }
        // Publish once per processor's worth of chunks, as a batch would.
        if ((k + 1) % processors == 0 && k + 1 < chunkCount) {
            publish(pendingCheckpoints, pendingLongLines, lines, lineStart);
            if (onProgress) onProgress();
        }
    }
    std::optional<int64_t> trailing;
    if (lineStart < size) {
        if (size - lineStart >= longLineThreshold) pendingLongLines.push_back(longLine(lines, lineStart, size - lineStart));
        ++lines;
        trailing = lineStart;
    }
    finish(pendingCheckpoints, pendingLongLines, lines, size, trailing);
    if (onProgress) onProgress();
}

// MARK: Extension

void LineIndex::extend(std::shared_ptr<const MappedFile> file, int64_t previousSize,
                       std::function<void(std::function<void()> apply)> completion) {
    std::weak_ptr<LineIndex> weak = weak_from_this();
    Dispatch::asyncGlobal([weak, file = std::move(file), previousSize, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto extension = std::make_shared<const Extension>(self->scanAppended(*file, previousSize));
        self.reset();
        Dispatch::asyncMain([weak, extension, completion] {
            completion([weak, extension] {
                if (auto index = weak.lock()) index->apply(*extension);
            });
        });
    });
}

LineIndex::Extension LineIndex::scanAppended(const MappedFile& file, int64_t previousSize) {
    Extension extension;
    int64_t line = 0;
    int64_t from = previousSize;
    {
        std::lock_guard guard(lock_);
        line = lineCount_;
        if (trailingLineStart_) {
            from = *trailingLineStart_;
            line -= 1;
            extension.replacesTrailingLine = true;
        }
    }
    const int64_t size = file.size();
    extension.scannedSize = size;
    if (!file.data()) {
        extension.lineCount = line;
        return extension;
    }
    LineIndexNewlines::Cursor cursor{line, std::clamp<int64_t>(from, 0, size)};
    BlockReader reader(file);
    scanLines(reader, size, cursor, extension.checkpoints, extension.longLines, [](int64_t) { return true; });
    line = cursor.count;
    if (cursor.lineStart < size) {
        if (size - cursor.lineStart >= longLineThreshold)
            extension.longLines.push_back(longLine(line, cursor.lineStart, size - cursor.lineStart));
        ++line;
        extension.trailingLineStart = cursor.lineStart;
    }
    extension.lineCount = line;
    return extension;
}

void LineIndex::apply(const Extension& extension) {
    std::lock_guard guard(lock_);
    if (extension.replacesTrailingLine && trailingLineStart_ && !longLines_.empty() &&
        longLines_.back().byteOffset.value == *trailingLineStart_) {
        longLines_.pop_back();
    }
    checkpoints_.insert(checkpoints_.end(), extension.checkpoints.begin(), extension.checkpoints.end());
    longLines_.insert(longLines_.end(), extension.longLines.begin(), extension.longLines.end());
    lineCount_ = extension.lineCount;
    coveredBytes_ = buildSize_ = extension.scannedSize;
    trailingLineStart_ = extension.trailingLineStart;
    scannedSize_ = extension.scannedSize;
    indexingComplete_ = true;
    layoutsValid_ = false;
}

// MARK: Published state

int64_t LineIndex::lineCount() const {
    std::lock_guard guard(lock_);
    return lineCount_;
}

int64_t LineIndex::estimatedLinesToCome() const {
    std::lock_guard guard(lock_);
    if (indexingComplete_ || coveredBytes_ <= 0 || coveredBytes_ >= buildSize_) return 0;
    return int64_t(std::ceil(double(lineCount_) * double(buildSize_ - coveredBytes_) / double(coveredBytes_)));
}

bool LineIndex::indexingComplete() const {
    std::lock_guard guard(lock_);
    return indexingComplete_;
}

std::optional<ByteOffset> LineIndex::trailingLineStart() const {
    std::lock_guard guard(lock_);
    if (!trailingLineStart_) return std::nullopt;
    return ByteOffset(*trailingLineStart_);
}

std::vector<LineIndex::Checkpoint> LineIndex::checkpoints() const {
    std::lock_guard guard(lock_);
    return checkpoints_;
}

std::vector<LineIndex::LongLine> LineIndex::longLines() const {
    std::lock_guard guard(lock_);
    return longLines_;
}

// MARK: Rows

void LineIndex::setWrapBytes(int64_t wrapBytes) {
    std::lock_guard guard(lock_);
    // A width below 1 would divide by zero; the layout keeps it at minimumWrapBytes or more anyway.
    wrapBytes = std::max<int64_t>(wrapBytes, 1);
    if (wrapBytes != currentWrapBytes_) {
        currentWrapBytes_ = wrapBytes;
        layoutsValid_ = false;
    }
}

int64_t LineIndex::wrapBytes() const {
    std::lock_guard guard(lock_);
    return currentWrapBytes_;
}

int64_t LineIndex::totalVisualRows() {
    std::lock_guard guard(lock_);
    if (!layoutsValid_) rebuildLayoutsLocked();
    return totalVisualRowsCache_;
}

void LineIndex::rebuildLayoutsLocked() {
    const int64_t wrap = currentWrapBytes_;
    int64_t extra = 0;
    size_t next = 0;
    auto addLongLinesBefore = [&](int64_t line) {
        for (; next < longLines_.size() && longLines_[next].documentLine.value < line; ++next)
            extra += rowsOfLine(longLines_[next].byteLength, wrap) - 1;
    };
    for (size_t k = 0; k < checkpoints_.size(); ++k) {
        int64_t line = static_cast<int64_t>(k) * linesPerCheckpoint;
        addLongLinesBefore(line);
        checkpoints_[k].visualRow = VisualRow(line + extra);
    }
    addLongLinesBefore(INT64_MAX);
    totalVisualRowsCache_ = lineCount_ + extra;
    layoutsValid_ = true;
}

namespace {

template <class Key>
size_t lastCheckpointNotAbove(const std::vector<LineIndex::Checkpoint>& checkpoints, int64_t value, Key key) {
    auto it = std::upper_bound(checkpoints.begin(), checkpoints.end(), value,
                               [&](int64_t v, const LineIndex::Checkpoint& c) { return v < key(c); });
    return it == checkpoints.begin() ? 0 : static_cast<size_t>(it - checkpoints.begin() - 1);
}

} // namespace

// Finds the starting checkpoint under the lock (a binary search) and copies only the long lines
// that a walk from it can meet, so a lookup's cost does not grow with the size of the index.
LineIndex::Snapshot LineIndex::snapshot(const MappedFile& file, Anchor anchor, int64_t value, int64_t rowLimit) {
    std::lock_guard guard(lock_);
    QUORVEX_CHECK(file.size() >= scannedSize_, "a line index is read with the mapping it was built from");
    if (!layoutsValid_) rebuildLayoutsLocked();
    Snapshot result;
    result.lineCount = lineCount_;
    result.rowCount = totalVisualRowsCache_;
    result.wrap = currentWrapBytes_;
    size_t k = 0;
    int64_t windowLines = linesPerCheckpoint + 1;
    switch (anchor) {
    case Anchor::row:
        k = lastCheckpointNotAbove(checkpoints_, value, [](const Checkpoint& c) { return c.visualRow.value; });
        // Every line has at least one row.
        windowLines = std::max<int64_t>(rowLimit - checkpoints_[k].visualRow.value, 0);
        break;
    case Anchor::byteOffset:
        k = lastCheckpointNotAbove(checkpoints_, value, [](const Checkpoint& c) { return c.byteOffset.value; });
        break;
    case Anchor::line:
        result.targetLine = std::clamp<int64_t>(value, 0, std::max<int64_t>(lineCount_ - 1, 0));
        k = std::min(static_cast<size_t>(result.targetLine / linesPerCheckpoint), checkpoints_.size() - 1);
        windowLines = result.targetLine - static_cast<int64_t>(k) * linesPerCheckpoint + 1;
        break;
    }
    result.start = checkpoints_[k];
    result.startLine = static_cast<int64_t>(k) * linesPerCheckpoint;
    auto first = std::lower_bound(longLines_.begin(), longLines_.end(), result.startLine,
                                  [](const LongLine& l, int64_t line) { return l.documentLine.value < line; });
    const int64_t windowEnd = result.startLine + windowLines;
    for (auto it = first; it != longLines_.end() && it->documentLine.value < windowEnd; ++it) result.longLines.push_back(*it);
    return result;
}

// MARK: Lookups

std::vector<LineIndex::VisualLine> LineIndex::visualLines(RowRange rows, const MappedFile& file) {
    const int64_t lo = rows.lowerBound.value;
    const int64_t hi = rows.upperBound.value;
    if (hi <= lo || lo < 0 || !file.data()) return {};
    Snapshot snap = snapshot(file, Anchor::row, lo, hi);
    if (hi > snap.rowCount || snap.startLine >= snap.lineCount) return {};
    std::vector<VisualLine> result;
    result.reserve(static_cast<size_t>(std::min<int64_t>(hi - lo, 1 << 16)));
    LineWalker walker(file, snap);
    while (walker.row < hi && walker.line < snap.lineCount && !walker.atEndOfFile()) {
        LineWalker::Line line = walker.current();
        if (walker.row + line.rows > lo) {
            const int64_t last = std::min(hi - walker.row, line.rows);
            for (int64_t c = std::max<int64_t>(lo - walker.row, 0); c < last; ++c) {
                ByteRange range{line.start, line.end};
                if (line.rows > 1) {
                    range.lowerBound = line.start + c * snap.wrap;
                    range.upperBound = std::min(range.lowerBound + snap.wrap, line.end);
                }
                result.push_back({DocumentLine(walker.line), c, line.rows, range});
            }
        }
        walker.advance(line);
    }
    return result;
}

VisualRow LineIndex::visualRowForByteOffset(ByteOffset byteOffset, const MappedFile& file) {
    if (!file.data()) return VisualRow(0);
    const int64_t offset = std::clamp<int64_t>(byteOffset.value, 0, file.size() - 1);
    Snapshot snap = snapshot(file, Anchor::byteOffset, offset, 0);
    if (snap.lineCount < 1) return VisualRow(0);
    if (snap.startLine >= snap.lineCount) return VisualRow(std::max<int64_t>(snap.rowCount - 1, 0));
    LineWalker walker(file, snap);
    while (!walker.atEndOfFile()) {
        LineWalker::Line line = walker.current();
        if (offset < line.next || walker.line >= snap.lineCount - 1) {
            int64_t within = std::max<int64_t>(offset - line.start, 0) / snap.wrap;
            return VisualRow(walker.row + std::min(within, line.rows - 1));
        }
        walker.advance(line);
    }
    return VisualRow(std::max<int64_t>(walker.row - 1, 0));
}

VisualRow LineIndex::visualRowForDocumentLine(DocumentLine documentLine, const MappedFile& file) {
    if (!file.data()) return VisualRow(0);
    Snapshot snap = snapshot(file, Anchor::line, documentLine.value, 0);
    if (snap.lineCount < 1) return VisualRow(0);
    LineWalker walker(file, snap);
    while (walker.line < snap.targetLine && !walker.atEndOfFile()) walker.advance(walker.current());
    return VisualRow(walker.row);
}

LineIndex::LineLocation LineIndex::lineLocation(ByteOffset byteOffset, const MappedFile& file) {
    if (!file.data()) return {};
    const int64_t offset = std::clamp<int64_t>(byteOffset.value, 0, file.size() - 1);
    Snapshot snap = snapshot(file, Anchor::byteOffset, offset, 0);
    if (snap.lineCount < 1) return {};
    // Past the published lines of a running build the last checkpoint may stand where the next
    // line begins: it is the best known line start, not the start of the file.
    const LineLocation known{snap.start.byteOffset, DocumentLine(snap.startLine), snap.start.visualRow};
    if (snap.startLine >= snap.lineCount) return known;
    LineWalker walker(file, snap);
    while (!walker.atEndOfFile()) {
        LineWalker::Line line = walker.current();
        if (line.next > offset || walker.line >= snap.lineCount - 1)
            return {ByteOffset(line.start), DocumentLine(walker.line), VisualRow(walker.row)};
        walker.advance(line);
    }
    return known;
}

ByteOffset LineIndex::nextLineStart(ByteOffset byteOffset, const MappedFile& file) const {
    const uint8_t* base = file.data();
    const int64_t size = file.size();
    if (!base) return ByteOffset(0);
    if (byteOffset.value >= size) return ByteOffset(size);
    const int64_t offset = std::max<int64_t>(byteOffset.value, 0);
    // Inside a recorded long line the answer is known without reading it.
    {
        std::lock_guard guard(lock_);
        QUORVEX_CHECK(size >= scannedSize_, "a line index is read with the mapping it was built from");
        auto it = std::upper_bound(longLines_.begin(), longLines_.end(), offset,
                                   [](int64_t v, const LongLine& l) { return v < l.byteOffset.value; });
        if (it != longLines_.begin() && (it - 1)->byteOffset.value != unfinishedHeadLine_) {
            const LongLine& line = *(it - 1);
            const int64_t end = line.byteOffset.value + line.byteLength;
            if (offset < end) return ByteOffset(std::min(end + 1, size));
        }
    }
    int64_t newline = LineIndexNewlines::find(base, offset, size);
    return ByteOffset(newline < 0 ? size : newline + 1);
}

} // namespace quorvex
