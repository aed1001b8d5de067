#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "Platform/ByteRange.hpp"
#include "Search/LiteralFinder.hpp"
#include "Search/RegexOptions.hpp"
#include "Search/RegexPrefilter.hpp"
#include "Search/SegmentedText.hpp"
#include "Storage/TextEncoding.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quorvex {

class MappedFile;

// One search of a whole document, literal (exact or with A–Z folded) or a regular expression
// (ICU syntax, anchors at every line). It runs once, in the background or on the calling thread,
// and publishes the sorted matches found so far under its lock, so readers see results while it
// runs; stop() ends it early and it keeps what it had published. Offsets and lengths are bytes
// of the searched document in its own encoding.
class SearchScan : public std::enable_shared_from_this<SearchScan> {
public:
    enum class Mode { literal, regularExpression };

    static constexpr int64_t defaultScanWindow = 67'108'864;
    static constexpr int64_t defaultMatchLimit = 1'000'000;
    // Documents up to this length are never capped.
    static constexpr int64_t uncappedLength = 4'194'304;
    static constexpr int64_t regexChunkLength = 4'194'304;
    // A line longer than this is cut into chunks that end inside it.
    static constexpr int64_t longestUncutChunk = 268'435'456;

    // Absent when the query is empty, cannot be encoded in encoding, or is longer than the window.
    static std::shared_ptr<SearchScan> literal(std::string_view query, bool caseSensitive, int64_t logicalScanWindow,
                                               TextEncoding encoding);
    // Absent when the pattern is empty or does not compile.
    static std::shared_ptr<SearchScan> regularExpression(std::string_view pattern, RegexOptions options,
                                                         int64_t logicalScanWindow,
                                                         TextEncoding encoding);
    // The same search over the document that previous searched, grown since by an append: the
    // matches previous settled stay and the scan goes on after them, so its result is that of a
    // search of the whole grown document. Absent when an append may change earlier matches (a
    // pattern that can match across lines) or previous failed.
    static std::shared_ptr<SearchScan> continuing(const SearchScan& previous);
    ~SearchScan();

    // Runs on a global queue; onProgress is posted to the main queue after every publication and
    // once at the end. The queued work holds the scan weakly until it begins. A scan starts once.
    void start(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress);
    // The same over a snapshot of an edited document's pieces.
    void start(PieceSnapshot pieces, std::function<void()> onProgress);
    // Runs to the end on the calling thread, without progress callbacks.
    void runSynchronously(const std::shared_ptr<const MappedFile>& file);
    void runSynchronously(const PieceSnapshot& pieces);
    // The same with an explicit match limit (benchmarks compare whole-file counts with peers).
    void runSynchronously(const PieceSnapshot& pieces, int64_t matchLimit);

    // The matches whose start lies in range, ascending, as [start, start + length).
    std::vector<ByteRange> matches(ByteRange beginningIn) const;
    int64_t matchLength(int64_t index) const;
    std::optional<int64_t> matchOffset(int64_t index) const;
    int64_t matchCount() const;
    bool isCapped() const;
    bool isComplete() const;
    double percentScanned() const;
    int64_t longestMatchLength() const;
    int64_t bytesScanned() const;
    void stop();
    // Whether the scan ended early because added bytes could not be read back (it then stops and
    // keeps what it had published, like a stopped scan).
    bool readFailed() const { return readFailed_.load(); }
    // Why the scan failed, when the engine gave up (the pattern ran past the time limit or out of
    // backtracking stack). The scan then ends with the matches before the place where it gave
    // up, and they are not the whole result.
    std::optional<std::string> failureReason() const;

    // Set before the scan begins; starting sets it from the document's length.
    int64_t matchLimit() const { return matchLimit_; }
    void setMatchLimit(int64_t limit) { matchLimit_ = limit; }
    static int64_t matchLimitFor(int64_t documentLength) {
        return documentLength <= uncappedLength ? std::numeric_limits<int64_t>::max() : defaultMatchLimit;
    }

    Mode mode() const { return mode_; }
    const Bytes& queryBytes() const { return queryBytes_; }
    const Bytes& foldedQueryBytes() const { return foldedQueryBytes_; }
    bool caseSensitive() const { return caseSensitive_; }
    bool dotMatchesNewline() const { return dotMatchesNewline_; }
    TextEncoding encoding() const { return encoding_; }
    int64_t logicalScanWindow() const { return logicalScanWindow_; }

private:
    SearchScan(Mode mode, Bytes queryBytes, bool caseSensitive, bool dotMatchesNewline, int64_t window,
               TextEncoding encoding);

    struct Pending {
        std::vector<int64_t> offsets;
        std::vector<int64_t> lengths;
    };
    using Progress = std::function<void()>;

    void prepareMatching(std::shared_ptr<const icu::RegexPattern> expression, RegexPrefilter prefilter);
    void run(const PieceSnapshot& pieces, const Progress& onProgress);
    // Answers how many matches the scan holds before it searches.
    int64_t begin(int64_t totalBytes);
    // settled, when given: every match before it is published and none can change by an append.
    void publish(Pending& pending, int64_t scanned, const Progress& onProgress, bool finished = false,
                 std::optional<int64_t> settled = std::nullopt);
    void complete(Pending& pending, int64_t scanned, const Progress& onProgress,
                  std::optional<int64_t> settled = std::nullopt);
    bool isStopped() const { return stopped_.load(std::memory_order_relaxed); }
    void failReading();

    void scanMapped(const PieceSnapshot& pieces, ByteView bytes, const Progress& onProgress);
    void scanLogical(const PieceSnapshot& pieces, const Progress& onProgress);
    void scanRegularExpression(const PieceSnapshot& pieces, const Progress& onProgress);
    struct ChunkResult;
    // The matches of one line-aligned chunk whose first byte is the document's byte origin.
    void collectMatches(const SegmentedText& text, int64_t origin, ChunkResult& result) const;
    // The matches of one search over the document from `from` to the end, found stretch by
    // stretch in parallel; answers the engine's error (a UErrorCode) when it gave up.
    int32_t scanWhole(const PieceSnapshot& pieces, int64_t from, Pending& pending, int64_t& found,
                         const Progress& onProgress);
    // Ends the scan as failed, keeping the matches found before the engine gave up.
    void fail(int32_t error, Pending& pending, const Progress& onProgress);

    const Mode mode_;
    const Bytes queryBytes_;
    const Bytes foldedQueryBytes_;
    const bool caseSensitive_;
    const bool dotMatchesNewline_;
    const TextEncoding encoding_;
    const int64_t logicalScanWindow_;
    std::optional<LiteralFinder> finder_;
    std::shared_ptr<const icu::RegexPattern> expression_;
    RegexPrefilter prefilter_;
    std::optional<LiteralFinder> prefilterFinder_;
    std::optional<ClassSequenceFinder> leadingFinder_;
    int64_t matchLimit_ = defaultMatchLimit;
    // Where the search begins, and how many matches it holds from the scan it continues.
    int64_t resumeFrom_ = 0;
    int64_t seeded_ = 0;

    mutable std::mutex lock_;
    std::vector<int64_t> offsets_;
    std::vector<int64_t> lengths_;
    int64_t longestLength_ = 0;
    bool scanComplete_ = false;
    std::atomic<bool> stopped_{false}; // also polled from the regular-expression engine's callback
    std::atomic<bool> readFailed_{false};
    std::optional<std::string> failureReason_;
    int64_t bytesScanned_ = 0;
    int64_t totalBytes_ = 0;
    int64_t settled_ = 0;
};

} // namespace quorvex
