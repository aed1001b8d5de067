#include "Search/SearchScan.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Platform/Dispatch.hpp"
#include "Search/RegexWatch.hpp"
#include "Search/RegexWindow.hpp"
#include "Search/SegmentedUText.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

// The table that decodes a chunk in a single-byte encoding byte by byte (Windows-1252's unassigned
// bytes as Latin-1, each on its own); none for UTF-8.
const char16_t* singleByteTable(TextEncoding encoding) {
    return encoding == TextEncoding::utf8 ? nullptr : TextEncoding::utf16Table(encoding).data();
}

// How many windows or chunks are searched at once.
std::size_t scanWorkers() {
    return std::min<std::size_t>(std::max<std::size_t>(Dispatch::activeProcessorCount(), 1), 8);
}

Bytes folded(const Bytes& bytes) {
    Bytes result(bytes);
    for (auto& byte : result) byte = LiteralFinder::fold(byte);
    return result;
}

} // namespace

struct SearchScan::ChunkResult {
    std::vector<int64_t> offsets;
    std::vector<int64_t> lengths;
    UErrorCode failure = U_ZERO_ERROR; // the engine gave up after the matches above
};

SearchScan::SearchScan(Mode mode, Bytes queryBytes, bool caseSensitive, bool dotMatchesNewline, int64_t window,
                       TextEncoding encoding)
    : mode_(mode), queryBytes_(std::move(queryBytes)),
      foldedQueryBytes_(mode == Mode::literal ? folded(queryBytes_) : Bytes()), caseSensitive_(caseSensitive),
      dotMatchesNewline_(dotMatchesNewline), encoding_(encoding), logicalScanWindow_(window) {}

SearchScan::~SearchScan() = default;

std::shared_ptr<SearchScan> SearchScan::literal(std::string_view query, bool caseSensitive, int64_t logicalScanWindow,
                                                TextEncoding encoding) {
    std::optional<Bytes> bytes = encoding.encode(query);
    if (!bytes || bytes->empty() || int64_t(bytes->size()) > logicalScanWindow) return nullptr;
    std::shared_ptr<SearchScan> scan(
        new SearchScan(Mode::literal, std::move(*bytes), caseSensitive, false, logicalScanWindow, encoding));
    scan->prepareMatching(nullptr, RegexPrefilter());
    return scan;
}

std::shared_ptr<SearchScan> SearchScan::regularExpression(std::string_view pattern, RegexOptions options,
                                                          int64_t logicalScanWindow, TextEncoding encoding) {
    if (pattern.empty()) return nullptr;
    const uint32_t flags = options.engineFlags();
    const bool caseSensitive = !options.caseInsensitive;
    const bool dotMatchesNewline = options.dotMatchesNewline;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::shared_ptr<const icu::RegexPattern> expression(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), flags, where, status));
    if (U_FAILURE(status) || !expression) return nullptr;
    std::shared_ptr<SearchScan> scan(new SearchScan(Mode::regularExpression, toBytes(pattern), caseSensitive,
                                                    dotMatchesNewline, logicalScanWindow, encoding));
    scan->prepareMatching(std::move(expression), RegexPrefilter::analyze(pattern, options));
    return scan;
}

void SearchScan::prepareMatching(std::shared_ptr<const icu::RegexPattern> expression, RegexPrefilter prefilter) {
    if (mode_ == Mode::literal) {
        finder_.emplace(ByteView(queryBytes_), caseSensitive_);
        return;
    }
    expression_ = std::move(expression);
    prefilter_ = std::move(prefilter);
    if (prefilter_.usable()) prefilterFinder_.emplace(ByteView(prefilter_.requiredLiteral), true);
    // A short leading sequence finds too many places to be worth trying one by one.
    const auto& leading = prefilter_.leadingClasses;
    if (prefilter_.leadingClassesAreWholePattern || leading.size() >= 3) leadingFinder_.emplace(leading);
}

std::shared_ptr<SearchScan> SearchScan::continuing(const SearchScan& previous) {
    if (previous.readFailed() || previous.failureReason()) return nullptr;
    // A pattern that may match across lines can look arbitrarily far ahead: bytes appended at the
    // end may change any earlier match.
    if (previous.mode_ == Mode::regularExpression && !previous.prefilter_.lineBounded) return nullptr;
    std::shared_ptr<SearchScan> scan(new SearchScan(previous.mode_, previous.queryBytes_, previous.caseSensitive_,
                                                    previous.dotMatchesNewline_, previous.logicalScanWindow_,
                                                    previous.encoding_));
    scan->prepareMatching(previous.expression_, previous.prefilter_);
    std::lock_guard guard(previous.lock_);
    int64_t resume = previous.settled_;
    if (previous.mode_ == Mode::literal) {
        // A match wholly inside the old length stays; one that would run past it could not be
        // found then and may be there now.
        const int64_t n = int64_t(previous.queryBytes_.size());
        resume = std::max<int64_t>(std::min(resume, previous.totalBytes_ - n + 1), 0);
    }
    const auto kept = std::size_t(
        std::lower_bound(previous.offsets_.begin(), previous.offsets_.end(), resume) - previous.offsets_.begin());
    scan->offsets_.assign(previous.offsets_.begin(), previous.offsets_.begin() + std::ptrdiff_t(kept));
    if (previous.mode_ == Mode::regularExpression) {
        scan->lengths_.assign(previous.lengths_.begin(), previous.lengths_.begin() + std::ptrdiff_t(kept));
        for (int64_t length : scan->lengths_) scan->longestLength_ = std::max(scan->longestLength_, length);
    }
    // The search goes on after the last match kept, which may run past the settled place.
    if (kept > 0) {
        const int64_t length = scan->lengths_.empty() ? int64_t(scan->queryBytes_.size()) : scan->lengths_.back();
        resume = std::max(resume, scan->offsets_.back() + length);
    }
    scan->resumeFrom_ = resume;
    scan->bytesScanned_ = resume;
    scan->settled_ = resume;
    scan->totalBytes_ = previous.totalBytes_;
    return scan;
}

// MARK: Running

void SearchScan::start(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress) {
    start(PieceSnapshot::ofFile(std::move(file)), std::move(onProgress));
}

void SearchScan::start(PieceSnapshot pieces, std::function<void()> onProgress) {
    matchLimit_ = matchLimitFor(pieces.length());
    std::weak_ptr<SearchScan> weak = weak_from_this();
    Dispatch::asyncGlobal([weak, pieces = std::move(pieces), onProgress = std::move(onProgress)] {
        if (std::shared_ptr<SearchScan> scan = weak.lock()) {
            Progress post = [onProgress] {
                if (onProgress) Dispatch::asyncMain(onProgress);
            };
            scan->run(pieces, post);
        }
    });
}

void SearchScan::runSynchronously(const std::shared_ptr<const MappedFile>& file) {
    runSynchronously(PieceSnapshot::ofFile(file));
}

void SearchScan::runSynchronously(const PieceSnapshot& pieces) {
    runSynchronously(pieces, matchLimitFor(pieces.length()));
}

void SearchScan::runSynchronously(const PieceSnapshot& pieces, int64_t matchLimit) {
    matchLimit_ = matchLimit;
    run(pieces, nullptr);
}

void SearchScan::run(const PieceSnapshot& pieces, const Progress& onProgress) {
    seeded_ = begin(pieces.length());
    try {
        if (mode_ == Mode::regularExpression) {
            scanRegularExpression(pieces, onProgress);
        } else if (pieces.length() == 0) {
            Pending none;
            complete(none, 0, onProgress, 0);
        } else if (auto whole = pieces.contiguousView({0, pieces.length()})) {
            scanMapped(pieces, *whole, onProgress);
        } else {
            scanLogical(pieces, onProgress);
        }
    } catch (const AddedBytesReadError&) {
        failReading();
    }
    if (readFailed_.load()) {
        // Added bytes could not be read back: end as stopped, with what was published before.
        Pending none;
        complete(none, bytesScanned(), onProgress);
    }
}

void SearchScan::failReading() {
    readFailed_.store(true);
    stopped_.store(true);
}

int64_t SearchScan::begin(int64_t totalBytes) {
    std::lock_guard guard(lock_);
    if (resumeFrom_ > totalBytes) { // not the grown document it continues: search it all
        offsets_.clear();
        lengths_.clear();
        longestLength_ = 0;
        resumeFrom_ = 0;
        settled_ = 0;
    }
    if (int64_t(offsets_.size()) > matchLimit_) {
        offsets_.resize(std::size_t(matchLimit_));
        if (!lengths_.empty()) lengths_.resize(std::size_t(matchLimit_));
    }
    bytesScanned_ = resumeFrom_;
    totalBytes_ = totalBytes;
    return int64_t(offsets_.size());
}

void SearchScan::publish(Pending& pending, int64_t scanned, const Progress& onProgress, bool finished,
                         std::optional<int64_t> settled) {
    {
        std::lock_guard guard(lock_);
        offsets_.insert(offsets_.end(), pending.offsets.begin(), pending.offsets.end());
        lengths_.insert(lengths_.end(), pending.lengths.begin(), pending.lengths.end());
        for (int64_t length : pending.lengths) longestLength_ = std::max(longestLength_, length);
        bytesScanned_ = scanned;
        if (settled) settled_ = *settled;
        if (finished) scanComplete_ = true;
    }
    pending.offsets.clear();
    pending.lengths.clear();
    if (onProgress) onProgress();
}

void SearchScan::complete(Pending& pending, int64_t scanned, const Progress& onProgress, std::optional<int64_t> settled) {
    // A stopped scan ends wherever it was: only what it settled before holds.
    if (isStopped()) settled.reset();
    publish(pending, scanned, onProgress, true, settled);
}

// Literal search straight over a mapping, in windows whose starts tile the file; a window is
// searched up to n − 1 bytes past its end, so a match across a border is found. Up to 8 windows
// are searched at once, each greedily from its own start; merging them in order drops what
// overlaps the previous window's last match and searches again from its end until the two
// searches meet, so the result is the one left-to-right search of the whole file.
void SearchScan::scanMapped(const PieceSnapshot& pieces, ByteView bytes, const Progress& onProgress) {
    const int64_t n = int64_t(queryBytes_.size());
    const int64_t size = int64_t(bytes.size());
    const int64_t window = logicalScanWindow_;
    Pending pending;
    if (size < n) {
        complete(pending, size, onProgress, size);
        return;
    }
    const std::size_t workers = scanWorkers();
    // An unedited file is read block by block (or through its mapping, as chosen); each window's
    // worker has a reader of its own, and the merge one more.
    const MappedFile* file = pieces.wholeFile();
    auto reader = [&] { return file ? BlockReader(*file) : BlockReader(bytes); };
    std::vector<BlockReader> readers;
    for (std::size_t i = 0; i <= workers; ++i) readers.push_back(reader());
    BlockReader& mergeReader = readers.back();
    // Starts in [from, startLimit), leftmost and non-overlapping, at most limit of them. Each span
    // carries n − 1 bytes of the next, so a match across a block border is seen whole.
    auto search = [&](BlockReader& source, int64_t from, int64_t startLimit, int64_t limit, auto&& take) {
        int64_t at = from;
        source.forEach({from, std::min(startLimit + n - 1, size)}, n - 1, [&](const BlockReader::Span& span) {
            const int64_t ownEnd = span.offset + span.own;
            while (at < ownEnd) {
                if (limit <= 0 || isStopped()) return false;
                std::optional<std::size_t> hit = finder_->find(span.bytes, std::size_t(at - span.offset));
                if (!hit || int64_t(*hit) >= span.own) break; // none, or one the next span sees
                --limit;
                if (!take(span.offset + int64_t(*hit))) return false;
                at = span.offset + int64_t(*hit) + n;
            }
            at = std::max(at, ownEnd);
            return true;
        });
    };
    int64_t p = resumeFrom_;        // start of the next batch of windows
    int64_t matchEnd = resumeFrom_; // end of the last match taken
    int64_t found = seeded_;
    auto accept = [&](int64_t offset) {
        pending.offsets.push_back(offset);
        matchEnd = offset + n;
        return ++found < matchLimit_;
    };
    while (p + n <= size && !isStopped() && found < matchLimit_) {
        std::vector<int64_t> starts;
        for (int64_t start = p; starts.size() < workers && start + n <= size; start += window) starts.push_back(start);
        // Each window's matches on cache lines of their own: vectors side by side, grown from
        // several processors at once, would make every one of them wait for the others.
        struct alignas(64) WindowMatches {
            std::vector<int64_t> offsets;
        };
        std::vector<WindowMatches> results(starts.size());
        const int64_t limit = matchLimit_ - found;
        Dispatch::concurrentPerform(starts.size(), [&](std::size_t i) {
            search(readers[i], starts[i], std::min(starts[i] + window, size), limit, [&](int64_t offset) {
                results[i].offsets.push_back(offset);
                return true;
            });
        });
        if (isStopped()) break; // a window cut short would leave a gap
        for (std::size_t i = 0; i < starts.size() && found < matchLimit_; ++i) {
            const std::vector<int64_t>& own = results[i].offsets;
            const int64_t windowEnd = std::min(starts[i] + window, size);
            std::size_t next = 0;
            if (matchEnd > starts[i]) {
                next = own.size();
                search(mergeReader, matchEnd, windowEnd, std::numeric_limits<int64_t>::max(), [&](int64_t offset) {
                    auto same = std::lower_bound(own.begin(), own.end(), offset);
                    if (same != own.end() && *same == offset) { // the searches meet: the rest agrees
                        next = std::size_t(same - own.begin());
                        return false;
                    }
                    return accept(offset);
                });
            }
            for (; next < own.size() && accept(own[next]); ++next) {}
        }
        p = starts.back() + window;
        if (p < size && found < matchLimit_) publish(pending, p, onProgress, false, p);
    }
    const int64_t scanned = found >= matchLimit_ ? matchEnd : (isStopped() ? std::min(p, size) : size);
    complete(pending, scanned, onProgress, scanned);
}

// Literal search of an edited document, window by window assembled from its pieces into one
// reused buffer.
void SearchScan::scanLogical(const PieceSnapshot& pieces, const Progress& onProgress) {
    const int64_t n = int64_t(queryBytes_.size());
    const int64_t length = pieces.length();
    const int64_t window = logicalScanWindow_;
    Pending pending;
    if (length < n) {
        complete(pending, length, onProgress, length);
        return;
    }
    Bytes buffer;
    int64_t w = resumeFrom_;
    int64_t found = seeded_;
    while (w + n <= length && !isStopped() && found < matchLimit_) {
        const int64_t e = std::min(w + window, length);
        buffer.clear();
        pieces.read({w, e}, buffer);
        std::size_t from = 0;
        int64_t lastMatch = -1;
        while (buffer.size() >= from + std::size_t(n) && found < matchLimit_) {
            std::optional<std::size_t> hit = finder_->find(ByteView(buffer), from);
            if (!hit) break;
            lastMatch = w + int64_t(*hit);
            pending.offsets.push_back(lastMatch);
            ++found;
            from = *hit + std::size_t(n);
        }
        const int64_t next = lastMatch >= 0 ? std::max(lastMatch + n, e - n + 1) : std::max<int64_t>(e - n + 1, 0);
        // Starts whose match would run past the window are tried again in the next one.
        publish(pending, e, onProgress, false, e < length ? e - n + 1 : length);
        if (w + window >= length) break;
        w = next;
    }
    complete(pending, length, onProgress, length);
}

// A pattern proven unable to match across a line is matched in line-aligned chunks, several at
// once, each on its own: no match can reach from one into the next. Any other pattern runs as one
// search over the whole document from the first place where the chunks cannot be used.
void SearchScan::scanRegularExpression(const PieceSnapshot& pieces, const Progress& onProgress) {
    const int64_t length = pieces.length();
    const int64_t chunk = std::min<int64_t>(std::max<int64_t>(logicalScanWindow_, 1), regexChunkLength);
    const std::size_t workers = scanWorkers();
    Pending pending;
    int64_t p = resumeFrom_;
    int64_t found = seeded_;
    bool chunked = prefilter_.lineBounded;
    const MappedFile* file = pieces.wholeFile();
    std::vector<BlockReader> readers;
    if (file && chunked) {
        for (std::size_t i = 0; i < workers; ++i) readers.emplace_back(*file);
    }
    while (chunked && p < length && !isStopped() && found < matchLimit_) {
        std::vector<ByteRange> batch;
        while (batch.size() < workers && p < length) {
            // An unedited file's chunk ends are read with the first worker's reader: the batch is
            // made before any worker runs.
            const std::optional<int64_t> end = RegexWindow::lineAlignedEnd(
                length, p, chunk,
                [&](int64_t from, int64_t to) {
                    return file ? readers.front().findLastLineFeed(from, to) : pieces.lastLineFeed({from, to});
                },
                longestUncutChunk);
            if (!end) {
                chunked = false; // a chunk cut inside a line could cut a match
                break;
            }
            batch.push_back({p, *end});
            p = *end;
        }
        if (file && file->fileShrank()) return failReading(); // a chunk's end could not be read
        std::vector<ChunkResult> results(batch.size());
        Dispatch::concurrentPerform(batch.size(), [&](std::size_t i) {
            try {
                const ByteRange range = batch[i];
                // A chunk of an unedited file is read into its worker's buffer; one that a long line
                // made too large to hold is read a part at a time.
                if (file && range.count() <= regexChunkLength) {
                    std::optional<ByteView> bytes = readers[i].view(range);
                    if (!bytes) return failReading(); // the file shrank
                    collectMatches(SegmentedText(*bytes), range.lowerBound, results[i]);
                } else if (file && !readers[i].throughMapping()) {
                    const SegmentedText text(*file, range);
                    collectMatches(text, range.lowerBound, results[i]);
                    if (text.readFailed()) failReading();
                } else {
                    collectMatches(SegmentedText(pieces, range), range.lowerBound, results[i]);
                }
            } catch (const AddedBytesReadError&) {
                failReading();
            }
        });
        if (isStopped()) break; // a chunk cut short would leave a gap
        for (ChunkResult& result : results) {
            for (std::size_t i = 0; i < result.offsets.size() && found < matchLimit_; ++i, ++found) {
                pending.offsets.push_back(result.offsets[i]);
                pending.lengths.push_back(result.lengths[i]);
            }
            if (U_FAILURE(result.failure)) {
                fail(result.failure, pending, onProgress);
                return;
            }
            if (found >= matchLimit_) break;
        }
        if (p >= length) break;
        // Every line before a chunk's end after a line feed is done, whatever follows it.
        const bool lineEnd = pieces.lastLineFeed({p - 1, p}) == p - 1;
        publish(pending, p, onProgress, false, lineEnd ? std::optional<int64_t>(p) : std::nullopt);
    }
    if (!chunked && p < length && !isStopped() && found < matchLimit_) {
        const auto failure = UErrorCode(scanWhole(pieces, p, pending, found, onProgress));
        if (U_FAILURE(failure) && !isStopped()) { // a stop is not a failure
            fail(failure, pending, onProgress);
            return;
        }
    }
    if (readFailed_.load()) return;
    // Only the last line may read otherwise once the document grows.
    const std::optional<int64_t> settled =
        prefilter_.lineBounded && !isStopped() ? std::optional<int64_t>(pieces.lastLineFeed({0, length}) + 1) : std::nullopt;
    complete(pending, length, onProgress, settled);
}

void SearchScan::fail(int32_t error, Pending& pending, const Progress& onProgress) {
    {
        std::lock_guard guard(lock_);
        failureReason_ = regexFailureSentence(UErrorCode(error));
    }
    complete(pending, bytesScanned(), onProgress);
}

namespace {

// One matcher over the whole document, with see-through bounds: a region that starts anywhere
// matches as the whole document does, and a search paused before a start position and resumed
// there finds what one search would.
class DocumentMatcher {
public:
    // leading, when given, finds the places where every match must begin.
    DocumentMatcher(const SegmentedText& text, const icu::RegexPattern& expression, TextEncoding encoding,
                    const ClassSequenceFinder* leading, std::function<bool()> keepGoing)
        : text_(text), length_(text.length()),
          leading_(text.contiguous() || text.readsFile() ? leading : nullptr), watch_(std::move(keepGoing)) {
        const std::optional<ByteView> view = text.contiguous();
        ut_ = (encoding == TextEncoding::utf8 && view)
            ? utext_openUTF8(&storage_, reinterpret_cast<const char*>(view->data()), int64_t(view->size()), &status_)
            : SegmentedUText::open(&storage_, text, singleByteTable(encoding), &status_);
        matcher_.reset(expression.matcher(status_));
        if (U_FAILURE(status_) || !matcher_) {
            if (U_SUCCESS(status_)) status_ = U_MEMORY_ALLOCATION_ERROR;
            return;
        }
        matcher_->reset(ut_);
        watch_.attach(*matcher_, status_);
        pause_.attach(*matcher_, status_);
        RegexWindow::useSeeThroughBounds(*matcher_);
    }
    ~DocumentMatcher() {
        matcher_.reset();
        utext_close(ut_);
    }
    DocumentMatcher(const DocumentMatcher&) = delete;
    DocumentMatcher& operator=(const DocumentMatcher&) = delete;

    UErrorCode status() const { return status_; }

    // Hands take(start, end) every non-empty match that starts in [from, before), in order, until
    // it answers false (a match may end beyond before). Answers the engine's error, if any.
    template <typename Take>
    UErrorCode forEachMatch(int64_t from, int64_t before, Take&& take) {
        if (U_FAILURE(status_)) return status_;
        if (leading_) return forEachMatchAtLeadingClasses(from, before, take);
        pause_.end = before;
        pause_.pausedAt = -1;
        matcher_->region(from, length_, status_);
        while (U_SUCCESS(status_)) {
            watch_.restart();
            const bool hit = matcher_->find(status_);
            if (status_ == U_REGEX_STOPPED_BY_CALLER && pause_.pausedAt >= 0) {
                status_ = U_ZERO_ERROR; // every start before `before` was tried
                break;
            }
            if (U_FAILURE(status_) || !hit) break;
            const int64_t start = matcher_->start64(status_);
            const int64_t end = matcher_->end64(status_);
            if (end > start && !take(start, end)) break;
        }
        const UErrorCode outcome = watch_.outcome(status_);
        status_ = U_ZERO_ERROR;
        return outcome;
    }

private:
    // The engine tried only where the leading classes match: every match is non-empty and begins
    // there, so the first place where it matches is the next match.
    template <typename Take>
    UErrorCode forEachMatchAtLeadingClasses(int64_t from, int64_t before, Take& take) {
        const std::size_t classes = leading_->length();
        // The bytes where matches may begin, in place or read (then the engine reads them from
        // the same buffer); a read that comes up short leaves the text's readFailed() to say so.
        const std::optional<ByteView> haystack =
            text_.view(from, std::min<int64_t>(before + int64_t(classes) - 1, length_));
        for (std::size_t at = 0; haystack && U_SUCCESS(status_);) {
            std::optional<std::size_t> hit = leading_->find(*haystack, at);
            if (!hit) break;
            const int64_t start = from + int64_t(*hit);
            matcher_->region(start, length_, status_);
            watch_.restart();
            const bool matched = matcher_->lookingAt(status_);
            if (U_FAILURE(status_)) break;
            at = *hit + 1;
            if (!matched) continue;
            const int64_t end = matcher_->end64(status_);
            if (end <= start) continue;
            if (!take(start, end)) break;
            at = std::size_t(end - from);
        }
        const UErrorCode outcome = watch_.outcome(status_);
        status_ = U_ZERO_ERROR;
        return outcome;
    }

    const SegmentedText& text_;
    int64_t length_;
    const ClassSequenceFinder* leading_;
    UText storage_ = UTEXT_INITIALIZER;
    UText* ut_ = nullptr;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    UErrorCode status_ = U_ZERO_ERROR;
    RegexWatch watch_;
    RegexPause pause_;
};

} // namespace

// The result of one search over the whole document, found in parallel: each stretch of start
// positions of a batch is searched on its own, as if a search began there; merged in order, a
// stretch's matches hold from the first that the one search also reaches. Where the one search
// enters a stretch behind its start (a match ran over the border) it is searched again from
// there until it meets a match of the stretch's own list, from which the two agree.
int32_t SearchScan::scanWhole(const PieceSnapshot& pieces, int64_t from, Pending& pending, int64_t& found,
                              const Progress& onProgress) {
    const int64_t length = pieces.length();
    const int64_t stretch = std::min<int64_t>(std::max<int64_t>(logicalScanWindow_, 1), regexChunkLength);
    const std::size_t workers = scanWorkers();
    // An unedited file is read, not mapped: each matcher then has a text of its own, as each
    // holds its own read buffers.
    const MappedFile* file = WholeFileReads::current().readsBlocks() ? pieces.wholeFile() : nullptr;
    auto wholeText = [&] {
        return file ? std::make_unique<SegmentedText>(*file, ByteRange{0, length})
                    : std::make_unique<SegmentedText>(pieces, ByteRange{0, length});
    };
    const std::unique_ptr<SegmentedText> shared = file ? nullptr : wholeText();
    auto keepGoing = [this] { return !isStopped(); };
    // A read that came up short ends the scan as failed reading; answers whether it did.
    auto readFailed = [this](const SegmentedText& text) {
        if (text.readFailed()) failReading();
        return text.readFailed();
    };
    const ClassSequenceFinder* leading = leadingFinder_ ? &*leadingFinder_ : nullptr;
    const std::unique_ptr<SegmentedText> againText = file ? wholeText() : nullptr;
    std::vector<std::unique_ptr<SegmentedText>> texts(workers); // one per worker, made when first used
    const SegmentedText& againOver = file ? *againText : *shared;
    DocumentMatcher again(againOver, *expression_, encoding_, leading, keepGoing);
    if (U_FAILURE(again.status())) return again.status();

    struct Own {
        std::vector<int64_t> starts;
        std::vector<int64_t> ends;
        bool cut = false; // stopped at the match limit: more may follow
        UErrorCode failure = U_ZERO_ERROR;
    };
    int64_t resume = from; // every start before it has been tried by the one search
    int64_t p = from;
    while (p < length && !isStopped() && found < matchLimit_) {
        std::vector<ByteRange> batch;
        for (int64_t start = p; batch.size() < workers && start < length; start += stretch)
            batch.push_back({start, std::min(start + stretch, length)});
        std::vector<Own> own(batch.size());
        const std::size_t limit = std::size_t(matchLimit_ - found);
        Dispatch::concurrentPerform(batch.size(), [&](std::size_t i) {
            if (batch[i].upperBound <= resume) return; // wholly inside a match that ran over it
            if (file && !texts[i]) texts[i] = wholeText();
            const SegmentedText* ownText = file ? texts[i].get() : nullptr;
            DocumentMatcher matcher(file ? *ownText : *shared, *expression_, encoding_, leading, keepGoing);
            Own& list = own[i];
            list.failure = matcher.forEachMatch(batch[i].lowerBound, batch[i].upperBound, [&](int64_t start, int64_t end) {
                list.starts.push_back(start);
                list.ends.push_back(end);
                list.cut = list.starts.size() >= limit;
                return !list.cut;
            });
            if (ownText) readFailed(*ownText);
        });
        if (isStopped()) break;
        auto accept = [&](int64_t start, int64_t end) {
            pending.offsets.push_back(start);
            pending.lengths.push_back(end - start);
            resume = std::max(resume, end);
            return ++found < matchLimit_;
        };
        for (std::size_t i = 0; i < batch.size() && found < matchLimit_; ++i) {
            const ByteRange range = batch[i];
            const Own& list = own[i];
            const bool trusted = U_SUCCESS(list.failure);
            std::size_t next = 0; // the first of the stretch's own matches still to take
            if (resume > range.lowerBound || !trusted) {
                next = list.starts.size();
                bool met = false;
                if (resume < range.upperBound) {
                    UErrorCode failure = again.forEachMatch(resume, range.upperBound, [&](int64_t start, int64_t end) {
                        if (trusted) {
                            auto same = std::lower_bound(list.starts.begin(), list.starts.end(), start);
                            if (same != list.starts.end() && *same == start) { // the searches meet
                                next = std::size_t(same - list.starts.begin());
                                met = true;
                                return false;
                            }
                        }
                        return accept(start, end);
                    });
                    if (readFailed(againOver)) return U_ZERO_ERROR;
                    if (U_FAILURE(failure)) return failure;
                }
                if (!met) {
                    resume = std::max(resume, range.upperBound);
                    continue;
                }
            }
            for (; next < list.starts.size() && accept(list.starts[next], list.ends[next]); ++next) {}
            if (list.cut && found < matchLimit_ && resume < range.upperBound) {
                // The list ended at the limit only because earlier stretches were shorter.
                UErrorCode failure = again.forEachMatch(resume, range.upperBound, accept);
                if (readFailed(againOver)) return U_ZERO_ERROR;
                if (U_FAILURE(failure)) return failure;
            }
            resume = std::max(resume, range.upperBound);
        }
        p = batch.back().upperBound;
        if (p < length && found < matchLimit_) publish(pending, std::max(p, resume), onProgress);
        p = std::max(p, resume);
    }
    return U_ZERO_ERROR;
}

void SearchScan::collectMatches(const SegmentedText& text, int64_t origin, ChunkResult& result) const {
    const std::optional<ByteView> view = text.contiguous();
    // The finders need the bytes in view: a contiguous text's in place, a text read from a file a
    // chunk's length at a time.
    const bool viewable = view || text.readsFile();
    const int64_t stretch = view ? std::max<int64_t>(text.length(), 1) : regexChunkLength;
    const ByteRange all{0, text.length()};
    int64_t found = 0;
    // Records one match; false once the limit is reached.
    auto record = [&](int64_t start, int64_t end) {
        result.offsets.push_back(origin + start);
        result.lengths.push_back(end - start);
        return ++found < matchLimit_;
    };
    auto leadingHit = [&](ByteView bytes) { return leadingFinder_->find(bytes, 0); };
    if (viewable && leadingFinder_ && prefilter_.leadingClassesAreWholePattern) {
        // The pattern is a fixed run of ASCII classes: every place they match is a match.
        const int64_t length = int64_t(leadingFinder_->length());
        RegexWindow::forEachHit(text, all, stretch, length - 1, leadingHit, [&](ByteView, int64_t, int64_t hit) {
            return !isStopped() && record(hit, hit + length) ? hit + length : int64_t(-1);
        });
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText storage = UTEXT_INITIALIZER;
    UText* ut = (encoding_ == TextEncoding::utf8 && view)
        ? utext_openUTF8(&storage, reinterpret_cast<const char*>(view->data()), int64_t(view->size()), &status)
        : SegmentedUText::open(&storage, text, singleByteTable(encoding_), &status);
    std::unique_ptr<icu::RegexMatcher> matcher(expression_->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        result.failure = U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR;
        utext_close(ut);
        return;
    }
    matcher->reset(ut);
    // Polled during long match attempts, so a stopped scan or a runaway pattern ends.
    RegexWatch watch([this] { return !isStopped(); });
    watch.attach(*matcher, status);
    RegexWindow::useSeeThroughBounds(*matcher);
    // Appends the matches of the matcher's current region; false once the limit is reached.
    auto collect = [&] {
        while (!isStopped() && (watch.restart(), matcher->find(status)) && U_SUCCESS(status)) {
            int64_t start = matcher->start64(status);
            int64_t end = matcher->end64(status);
            if (end <= start) continue; // empty matches are never recorded
            if (!record(start, end)) return false;
        }
        return true;
    };
    if (viewable && prefilterFinder_) {
        // Only lines holding the required literal can hold a match, and no match crosses a line.
        const int64_t n = int64_t(prefilterFinder_->length());
        RegexWindow::forEachHit(
            text, all, stretch, n - 1, [&](ByteView bytes) { return prefilterFinder_->find(bytes, 0); },
            [&](ByteView bytes, int64_t base, int64_t hit) -> int64_t {
                if (isStopped()) return -1;
                const std::optional<ByteRange> line = RegexWindow::lineAround(text, bytes, base, hit, all, stretch);
                if (!line) return -1;
                matcher->region(line->lowerBound, line->upperBound, status);
                return U_SUCCESS(status) && collect() ? line->upperBound : -1;
            });
    } else if (viewable && leadingFinder_) {
        // Every match begins where the leading classes match: try the engine only there.
        const int64_t classes = int64_t(leadingFinder_->length());
        RegexWindow::forEachHit(text, all, stretch, classes - 1, leadingHit, [&](ByteView, int64_t, int64_t hit) -> int64_t {
            if (isStopped()) return -1;
            matcher->region(hit, text.length(), status);
            watch.restart();
            const bool matched = matcher->lookingAt(status);
            if (U_FAILURE(status)) return -1;
            if (!matched) return hit + 1;
            const int64_t end = matcher->end64(status);
            if (end <= hit) return hit + 1;
            return record(hit, end) ? end : -1;
        });
    } else {
        collect();
    }
    // A stop is not a failure: the scan ends as stopped.
    if (U_FAILURE(status) && status != U_REGEX_STOPPED_BY_CALLER) result.failure = status;
    if (status == U_REGEX_STOPPED_BY_CALLER && !isStopped()) result.failure = watch.outcome(status);
    matcher.reset();
    utext_close(ut);
}

// MARK: Reading

std::vector<ByteRange> SearchScan::matches(ByteRange beginningIn) const {
    std::lock_guard guard(lock_);
    std::vector<ByteRange> result;
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), beginningIn.lowerBound);
    for (; it != offsets_.end() && *it < beginningIn.upperBound; ++it) {
        std::size_t index = std::size_t(it - offsets_.begin());
        int64_t length = mode_ == Mode::regularExpression && index < lengths_.size() ? lengths_[index]
                                                                                     : int64_t(queryBytes_.size());
        result.push_back({*it, *it + length});
    }
    return result;
}

int64_t SearchScan::matchLength(int64_t index) const {
    if (mode_ == Mode::regularExpression) {
        std::lock_guard guard(lock_);
        if (index >= 0 && std::size_t(index) < lengths_.size()) return lengths_[std::size_t(index)];
    }
    return int64_t(queryBytes_.size());
}

std::optional<int64_t> SearchScan::matchOffset(int64_t index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || std::size_t(index) >= offsets_.size()) return std::nullopt;
    return offsets_[std::size_t(index)];
}

int64_t SearchScan::matchCount() const {
    std::lock_guard guard(lock_);
    return int64_t(offsets_.size());
}

bool SearchScan::isCapped() const {
    std::lock_guard guard(lock_);
    return int64_t(offsets_.size()) >= matchLimit_;
}

bool SearchScan::isComplete() const {
    std::lock_guard guard(lock_);
    return scanComplete_;
}

double SearchScan::percentScanned() const {
    std::lock_guard guard(lock_);
    if (totalBytes_ < 1) return 100.0;
    return double(bytesScanned_) / double(totalBytes_) * 100.0;
}

int64_t SearchScan::longestMatchLength() const {
    if (mode_ == Mode::literal) return int64_t(queryBytes_.size());
    std::lock_guard guard(lock_);
    return longestLength_;
}

std::optional<std::string> SearchScan::failureReason() const {
    std::lock_guard guard(lock_);
    return failureReason_;
}

int64_t SearchScan::bytesScanned() const {
    std::lock_guard guard(lock_);
    return bytesScanned_;
}

void SearchScan::stop() {
    stopped_.store(true, std::memory_order_relaxed);
}

} // namespace quorvex
