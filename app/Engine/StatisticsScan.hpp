#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class EditedDocument;
class MappedFile;
class PieceSnapshot;

// Counts the words and characters of a document of any size, in blocks, publishing the counts
// under its lock as it goes. Whitespace is the bytes 09 to 0D and 20 only; a word is a maximal
// run of other bytes; a character is every byte except, in UTF-8, the continuation bytes 80 to
// BF. Both are decided per byte and its predecessor, so the counts do not depend on where the
// document is cut into blocks or pieces. A scan runs once; stop() ends it at the next block.
// Counts are published after every block; a block of the mapping is counted in parallel parts.
class StatisticsScan : public std::enable_shared_from_this<StatisticsScan> {
public:
    static constexpr int64_t mappingBlockLength = 16'777'216;
    static constexpr int64_t pieceBlockLength = 4'194'304;

    // Block lengths are fixed in the application; tests shrink them.
    explicit StatisticsScan(TextEncoding encoding, int64_t mappingBlock = mappingBlockLength,
                            int64_t pieceBlock = pieceBlockLength);

    // On a global queue; onProgress is posted to the main queue after every published block and
    // once at the end. The queued work holds the scan weakly: a scan released before the work
    // begins is not run. The scan must be owned by a shared pointer.
    // An unedited document is counted in its mapping; an edited one over its pieces, taken now.
    void start(const EditedDocument& document, std::function<void()> onProgress);
    void start(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress);
    // On the calling thread, without progress.
    void runSynchronously(const MappedFile& file);
    void runSynchronously(const PieceSnapshot& pieces);

    int64_t wordCount() const;
    int64_t characterCount() const;
    // Lines as the line index counts them: the LFs, and one more for bytes after the last LF.
    int64_t lineCount() const;
    int64_t bytesScanned() const;
    int64_t totalBytes() const;
    bool isComplete() const;
    // Added bytes could not be read back: the scan ended there, its counts cover what was read.
    bool readFailed() const;
    // Bytes scanned and total, read together.
    std::pair<int64_t, int64_t> progress() const;
    void stop();

    TextEncoding encoding() const { return encoding_; }

    // Counts of one stretch of bytes, given whether the byte before it (if any) is whitespace.
    struct Counts {
        int64_t words = 0;
        int64_t characters = 0;
        int64_t lineFeeds = 0;
    };
    static Counts count(ByteView bytes, bool afterWhitespace, TextEncoding encoding);
    static bool isWhitespace(uint8_t byte) { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

private:
    using Progress = std::function<void()>;
    void scanMapping(const MappedFile& file, const Progress& onProgress);
    void scanPieces(const PieceSnapshot& pieces, const Progress& onProgress);
    void begin(int64_t total);
    void publish(const Counts& counts, int64_t scanned, const Progress& onProgress);
    void finish(const Counts& counts, int64_t scanned, const Progress& onProgress, bool endsInsideLine = false);
    bool isStopped() const;

    const TextEncoding encoding_;
    const int64_t mappingBlock_;
    const int64_t pieceBlock_;

    mutable std::mutex lock_;
    int64_t wordCount_ = 0;
    int64_t characterCount_ = 0;
    int64_t lineFeedCount_ = 0;
    bool endsInsideLine_ = false; // the last byte scanned is not an LF
    int64_t bytesScanned_ = 0;
    int64_t totalBytes_ = 0;
    bool scanComplete_ = false;
    bool readFailed_ = false;
    bool stopped_ = false;
};

} // namespace quorvex
