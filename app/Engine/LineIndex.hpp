#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Platform/TextCoordinates.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

class BlockReader;

// Where the lines of one mapped file begin, without one entry per line: a checkpoint at the start
// of every 4,096th line, the long lines (1,024 bytes or more, which the display cuts into several
// visual rows), the line count and the start of an unterminated last line. Built once per mapping,
// in the background and in parallel chunks for large files, publishing partial results as it goes;
// extended, not rebuilt, when the file grows by appending.
//
// build() publishes the head of the file (the lines of its first megabyte) before it starts the
// background build, so a window can show the file's beginning at once; a line still running at the
// head's end is shown as far as the head reaches until the build publishes more. A later
// publication never shows fewer lines than the head.
//
// A line is the bytes up to and including an LF; CR is content. The background work holds the
// index weakly, so build() and extend() do nothing unless the index is owned by a shared_ptr.
class LineIndex : public std::enable_shared_from_this<LineIndex> {
public:
    static constexpr int64_t linesPerCheckpoint = 4096;
    static constexpr int64_t longLineThreshold = 1024;
    static constexpr int64_t defaultWrapBytes = 1024;
    static constexpr int64_t minimumWrapBytes = 40;

    // A line of fewer than 1,024 content bytes is one row, whatever the wrap width; a longer one
    // is cut into rows of the wrap width.
    static constexpr int64_t rowsOfLine(int64_t contentLength, int64_t wrapBytes) {
        if (contentLength < longLineThreshold) return 1;
        return std::max<int64_t>(1, (contentLength + wrapBytes - 1) / wrapBytes);
    }

    // The start of a line and its first row; the row is filled in when row figures are computed.
    struct Checkpoint {
        ByteOffset byteOffset;
        VisualRow visualRow;
        friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
    };

    struct LongLine {
        DocumentLine documentLine;
        ByteOffset byteOffset;
        int64_t byteLength = 0; // without the LF; for the trailing line, up to the end of the file
        friend bool operator==(const LongLine&, const LongLine&) = default;
    };

    // One visual row: row rowInLine of the rowsInLine rows of its line. byteRange never includes
    // the LF.
    struct VisualLine {
        DocumentLine documentLine;
        int64_t rowInLine = 0;
        int64_t rowsInLine = 0;
        ByteRange byteRange;
        friend bool operator==(const VisualLine&, const VisualLine&) = default;
    };

    struct LineLocation {
        ByteOffset lineStart;
        DocumentLine documentLine;
        VisualRow visualRow; // the line's first row
        friend bool operator==(const LineLocation&, const LineLocation&) = default;
    };

    // The result of one worker of the parallel scan.
    struct ChunkScan {
        struct InternalLongLine {
            int64_t endsAtLocalNewline = 0;
            int64_t byteOffset = 0;
            int64_t byteLength = 0;
        };
        int64_t start = 0;
        int64_t end = 0;
        int64_t newlineCount = 0;
        std::vector<int64_t> sampledNewlines; // every 64th LF of the chunk: local LF 0, 64, 128, …
        std::optional<int64_t> firstNewline;
        std::optional<int64_t> lastNewline;
        std::vector<InternalLongLine> internalLongLines;
    };

    // The result of scanning appended bytes.
    struct Extension {
        std::vector<Checkpoint> checkpoints;
        std::vector<LongLine> longLines;
        int64_t lineCount = 0;
        std::optional<int64_t> trailingLineStart;
        bool replacesTrailingLine = false;
        int64_t scannedSize = 0; // the size of the mapping scanned
    };

    // How the build chooses its strategy; tests shrink the sizes to exercise the parallel scan on
    // small files.
    struct ScanTuning {
        int64_t chunkSize = 32 * 1024 * 1024;
        int64_t parallelMinimumSize = 64 * 1024 * 1024;
        int64_t processorCount = 0; // 0: the processors this process may use
        int64_t headSize = 1024 * 1024; // published first when the file is larger; 0: no head
        // Runs on the background build's thread before it scans: tests hold the build there to see
        // what the head alone shows.
        std::function<void()> beforeBackgroundScan;
    };

    LineIndex();
    explicit LineIndex(ScanTuning tuning);
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // Given the start of the background build, runs it now or later: a window that is coming up
    // holds it until its first frame is on the screen.
    using BuildStart = std::function<void(std::function<void()> start)>;

    // Publishes the head, starts the build on a background queue (through schedule when given)
    // and returns. onProgress runs on the main queue after every publication and once more when
    // indexing is complete.
    void build(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress, const BuildStart& schedule = {});
    // The same scan on the calling thread, without progress.
    void buildSynchronously(const MappedFile& file);
    // Scans the bytes appended beyond previousSize in the background, then posts completion to the
    // main queue with an action that applies the result; the index changes only if completion
    // calls that action.
    void extend(std::shared_ptr<const MappedFile> file, int64_t previousSize,
                std::function<void(std::function<void()> apply)> completion);
    // Makes a running scan end at its next check; a stopped index is not read again.
    void stop();

    int64_t lineCount() const;
    bool indexingComplete() const;
    // The lines the build has still to find, as far as it can tell: while it runs, the lines published
    // so far scaled from the bytes they cover to the rest of the file (their mean length stands for
    // the rest); 0 once it is complete.
    int64_t estimatedLinesToCome() const;
    std::optional<ByteOffset> trailingLineStart() const;
    std::vector<Checkpoint> checkpoints() const;
    std::vector<LongLine> longLines() const;

    // Rows and lookups. Each works on a snapshot taken under the lock, so it may be called from any
    // thread, also while a scan is publishing. `file` is the mapping the index was built from (or
    // extended to): a mapping shorter than the one scanned is refused.
    void setWrapBytes(int64_t wrapBytes);
    int64_t wrapBytes() const;
    int64_t totalVisualRows();
    std::vector<VisualLine> visualLines(RowRange rows, const MappedFile& file);
    VisualRow visualRowForByteOffset(ByteOffset byteOffset, const MappedFile& file);
    VisualRow visualRowForDocumentLine(DocumentLine documentLine, const MappedFile& file);
    LineLocation lineLocation(ByteOffset byteOffset, const MappedFile& file);
    ByteOffset nextLineStart(ByteOffset byteOffset, const MappedFile& file) const;

    // Finds a chunk's k-th LF (local, from 0) from its samples.
    static std::optional<int64_t> newlineOffset(const ChunkScan& chunk, int64_t localIndex, BlockReader& reader);
    // Scans one chunk of the parallel build; the stop flag is polled through shouldStop. A read
    // that comes up short ends the chunk where it stopped.
    static ChunkScan scanChunk(BlockReader& reader, int64_t start, int64_t end,
                               const std::function<bool()>& shouldStop);

private:
    struct Snapshot;
    class LineWalker;
    enum class Anchor { row, byteOffset, line };
    using Progress = std::function<void()>;

    void scanChoosingStrategy(const MappedFile& file, const Progress& onProgress);
    void publishHead(const MappedFile& file, const Progress& onProgress);
    void scanRange(const MappedFile& file, int64_t from, int64_t startingAtLine, const Progress& onProgress);
    void scanParallel(const MappedFile& file, int64_t chunkSize, const Progress& onProgress);
    // Publishes what the build found since its last publication. Until a publication reaches the
    // lines the head shows, it is held back (the pending records stay), unless it is the last.
    // coveredBytes: where the published lines end in the file.
    void publish(std::vector<Checkpoint>& pendingCheckpoints, std::vector<LongLine>& pendingLongLines,
                 int64_t lineCount, int64_t coveredBytes, bool final = false);
    void finish(std::vector<Checkpoint>& pendingCheckpoints, std::vector<LongLine>& pendingLongLines,
                int64_t lineCount, int64_t coveredBytes, std::optional<int64_t> trailingLineStart);
    bool isStopped() const;
    int64_t processorCount() const;
    Extension scanAppended(const MappedFile& file, int64_t previousSize);
    void apply(const Extension& extension);
    void rebuildLayoutsLocked();
    // rowLimit: for a row anchor, the end of the rows the lookup walks to.
    Snapshot snapshot(const MappedFile& file, Anchor anchor, int64_t value, int64_t rowLimit);

    const ScanTuning tuning_;
    mutable std::mutex lock_;
    std::vector<Checkpoint> checkpoints_{Checkpoint{}};
    int64_t lineCount_ = 0;
    int64_t buildSize_ = 0;    // the size of the file the build scans
    int64_t coveredBytes_ = 0; // where the lines published so far end
    bool indexingComplete_ = false;
    bool stopped_ = false;
    std::vector<LongLine> longLines_;
    std::optional<int64_t> trailingLineStart_;
    int64_t scannedSize_ = 0; // the size of the mapping last scanned
    int64_t currentWrapBytes_ = defaultWrapBytes;
    int64_t totalVisualRowsCache_ = 0;
    bool layoutsValid_ = false;
    int64_t headLines_ = 0; // lines the published head shows, until the build's records replace it
    std::optional<int64_t> unfinishedHeadLine_; // the start of a head line whose end was not read
};

} // namespace quorvex
