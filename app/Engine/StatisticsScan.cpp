/*
 * Counts words, characters and line feeds on a background queue, from the mapped file when the
 * document has no edits and otherwise from a snapshot of its pieces. A scan calls begin, then
 * count on successive stretches, publish between blocks and finish at the end. Whether the byte
 * before a stretch was whitespace is passed into count, so cutting the text does not change the
 * number of words. Results are shared through members guarded by lock_, which the getters also
 * take. stop raises a flag that is tested between blocks, and finish still runs after it.
 */
#include "Engine/StatisticsScan.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Engine/EditedDocument.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/UTF8.hpp"
#include "Search/SegmentedText.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

// A block length below 1 would keep position from advancing, so both are raised to at least 1.
StatisticsScan::StatisticsScan(TextEncoding encoding, int64_t mappingBlock, int64_t pieceBlock)
    : encoding_(encoding), mappingBlock_(std::max<int64_t>(mappingBlock, 1)), pieceBlock_(std::max<int64_t>(pieceBlock, 1)) {}

// MARK: Counting

StatisticsScan::Counts StatisticsScan::count(ByteView bytes, bool afterWhitespace, TextEncoding encoding) {
    // A word is counted at its first byte, a non-whitespace byte after whitespace. "ab c"
    // therefore gives 2 words when afterWhitespace is true and 1 when it is false, because "ab"
    // then continues a word already counted.
    Counts counts;
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    const bool utf8 = encoding == TextEncoding::utf8;
    int64_t continuation = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a word starts at a non-whitespace byte whose predecessor is
    // whitespace. Per-lane counters are bytes, summed before they can overflow.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8(0x09);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i topBits = _mm_set1_epi8(char(0xC0));
    const __m128i continuationBits = _mm_set1_epi8(char(0x80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lineFeed = _mm_set1_epi8('\n');
    __m128i previous = afterWhitespace ? _mm_set1_epi8(char(0xFF)) : zero; // only lane 15 is used
    while (end - p >= 16) {
        __m128i starts = zero, continuations = zero, lineFeeds = zero;
        // A lane grows by at most 1 per round, so 255 rounds (4,080 bytes) still fit in a byte;
        // one more could wrap it to 0.
        for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Subtracting 0x09 maps 0x09 to 0x0D onto 0 to 4 and wraps smaller bytes to large
            // values. The minimum with 4 then stands in for the unsigned comparison SSE2 lacks.
            // The result must agree with isWhitespace, which judges the tail.
            const __m128i shifted = _mm_sub_epi8(v, tab);
            const __m128i whitespace =
                _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_min_epu8(shifted, four), shifted));
            // Moves each whitespace mark to the following lane, and fills lane 0 from the last
            // lane of the previous sixteen bytes.
            const __m128i before = _mm_or_si128(_mm_slli_si128(whitespace, 1), _mm_srli_si128(previous, 15));
            // A matching lane is 0xFF, that is -1, so subtracting the mask adds one to the
            // counter.
            starts = _mm_sub_epi8(starts, _mm_andnot_si128(whitespace, before));
            continuations = _mm_sub_epi8(continuations, _mm_cmpeq_epi8(_mm_and_si128(v, topBits), continuationBits));
            lineFeeds = _mm_sub_epi8(lineFeeds, _mm_cmpeq_epi8(v, lineFeed));
            previous = whitespace;
        }
        auto sum = [&](__m128i lanes) {
            // Adds the lanes of each half into a 64-bit sum of at most 8 × 255 = 2,040, so the low
            // 32 bits of each are enough.
            const __m128i sums = _mm_sad_epu8(lanes, zero);
            return int64_t(_mm_cvtsi128_si32(sums)) + int64_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        };
        counts.words += sum(starts);
        continuation += sum(continuations);
        counts.lineFeeds += sum(lineFeeds);
    }
    // The tail continues from the last byte the vector loop consumed; if that loop never ran, the
    // caller's value stands.
    if (p > bytes.data()) afterWhitespace = isWhitespace(p[-1]);
#endif
    for (; p < end; ++p) {
        const bool whitespace = isWhitespace(*p);
        counts.words += (!whitespace && afterWhitespace);
        continuation += UTF8::isContinuation(*p);
        counts.lineFeeds += *p == '\n';
        afterWhitespace = whitespace;
    }
    // In UTF-8 every character has one byte that is not a continuation byte, so "é" is 2 bytes
    // less 1. Other encodings count one character per byte.
    counts.characters = int64_t(bytes.size()) - (utf8 ? continuation : 0);
    return counts;
}

// MARK: Running

void StatisticsScan::start(const EditedDocument& document, std::function<void()> onProgress) {
    if (!document.pieceTable().hasEdits()) {
        start(document.sharedFile(), std::move(onProgress));
        return;
    }
    // Taken before the work is queued, so the scan counts the document as it is at this call. The
    // weak pointer lets a scan that nobody holds any more be dropped before it starts; it requires
    // the object to be owned by a shared_ptr.
    auto pieces = std::make_shared<PieceSnapshot>(document.snapshot());
    std::weak_ptr<StatisticsScan> weak = weak_from_this();
    Dispatch::asyncGlobal([weak, pieces, onProgress = std::move(onProgress)] {
        if (auto scan = weak.lock()) scan->scanPieces(*pieces, onProgress);
    });
}

void StatisticsScan::start(std::shared_ptr<const MappedFile> file, std::function<void()> onProgress) {
    std::weak_ptr<StatisticsScan> weak = weak_from_this();
    Dispatch::asyncGlobal([weak, file = std::move(file), onProgress = std::move(onProgress)] {
        auto scan = weak.lock();
        if (!scan) return;
        if (file) {
            scan->scanMapping(*file, onProgress);
        } else {
            // No mapped file counts as an empty text: the scan completes with zeros and still
            // reports.
            scan->begin(0);
            scan->finish({}, 0, onProgress);
        }
    });
}

void StatisticsScan::runSynchronously(const MappedFile& file) { scanMapping(file, nullptr); }

void StatisticsScan::runSynchronously(const PieceSnapshot& pieces) { scanPieces(pieces, nullptr); }

void StatisticsScan::scanMapping(const MappedFile& file, const Progress& onProgress) {
    const int64_t size = file.size();
    begin(size);
    Counts total;
    int64_t position = 0;
    // Each block is cut into one part per processor, counted in parallel (each part looks at the
    // byte before it), so a block takes a share of the time while progress and stop still come
    // once per block. Each part has a reader of its own, kept from block to block.
    constexpr int64_t minimumPart = 65'536;
    const int64_t processors = int64_t(std::max<std::size_t>(1, Dispatch::activeProcessorCount()));
    std::vector<Counts> counts;
    std::vector<BlockReader> readers;
    for (int64_t i = 0; i < processors; ++i) readers.emplace_back(file);
    std::atomic<bool> readShort{false};
    bool endsInsideLine = false; // set by the part that reads the last byte
    while (position < size && !isStopped()) {
        const int64_t blockEnd = std::min(position + mappingBlock_, size);
        // A block of 1,048,576 bytes on 8 processors has room for 16 minimum parts and is cut into
        // 8. One of 200,000 bytes gives 3 parts, two of 66,667 bytes and a last one of 66,666,
        // since the length is rounded up.
        const int64_t parts = std::clamp<int64_t>((blockEnd - position) / minimumPart, 1, processors);
        const int64_t partLength = (blockEnd - position + parts - 1) / parts;
        counts.assign(std::size_t(parts), {});
        Dispatch::concurrentPerform(std::size_t(parts), [&](std::size_t i) {
            const int64_t from = std::min(position + int64_t(i) * partLength, blockEnd);
            const int64_t to = std::min(from + partLength, blockEnd);
            if (from >= to) return;
            // The byte before the part decides whether its first byte starts a word.
            bool afterWhitespace = true;
            bool first = from > 0;
            // Reading starts one byte early except at the file's start. That byte only sets
            // afterWhitespace and is removed before counting, so it is not counted twice. A UTF-8
            // character cut by a part's edge needs no such care, because continuation bytes are
            // subtracted wherever they fall.
            const bool complete = readers[i].forEach({from - (first ? 1 : 0), to}, 0, [&](const BlockReader::Span& span) {
                ByteView bytes = span.bytes;
                if (first) {
                    afterWhitespace = isWhitespace(bytes.front());
                    bytes = bytes.subspan(1);
                    first = false;
                }
                const Counts part = count(bytes, afterWhitespace, encoding_);
                counts[i].words += part.words;
                counts[i].characters += part.characters;
                counts[i].lineFeeds += part.lineFeeds;
                if (span.offset + int64_t(span.bytes.size()) == size && !span.bytes.empty())
                    endsInsideLine = span.bytes.back() != '\n';
                if (!bytes.empty()) afterWhitespace = isWhitespace(bytes.back());
                return true;
            });
            if (!complete) readShort.store(true);
        });
        // A short read means the file shrank: the counts stop where the file's text is known.
        if (readShort.load()) break;
        for (const Counts& part : counts) {
            total.words += part.words;
            total.characters += part.characters;
            total.lineFeeds += part.lineFeeds;
        }
        position = blockEnd;
        // The last block is left to finish, which publishes the same totals together with
        // completion.
        if (position < size) publish(total, position, onProgress);
    }
    finish(total, position, onProgress, position == size && endsInsideLine);
}

void StatisticsScan::scanPieces(const PieceSnapshot& pieces, const Progress& onProgress) {
    const int64_t length = pieces.length();
    begin(length);
    Counts total;
    // Advances per stretch, unlike position: when a read fails inside a block, the stretches
    // already counted are in total, and this matches them.
    int64_t scanned = 0;
    bool afterWhitespace = true;
    bool endsInsideLine = false;
    Bytes scratch;
    for (int64_t position = 0; position < length && !isStopped();) {
        const int64_t end = std::min(position + pieceBlock_, length);
        try {
            pieces.forEachStretch({position, end}, scratch, [&](int64_t, ByteView bytes) {
                if (bytes.empty()) return;
                Counts counts = count(bytes, afterWhitespace, encoding_);
                total.words += counts.words;
                total.characters += counts.characters;
                total.lineFeeds += counts.lineFeeds;
                scanned += int64_t(bytes.size());
                afterWhitespace = isWhitespace(bytes.back());
                endsInsideLine = bytes.back() != '\n';
            });
        } catch (const AddedBytesReadError&) {
            // Counting on would report a document shorter than it is.
            {
                // Set before finish, so whoever sees the scan complete also sees the failure. The
                // inner scope releases lock_ before finish takes it.
                std::lock_guard guard(lock_);
                readFailed_ = true;
            }
            break;
        }
        position = end;
        if (position < length) publish(total, scanned, onProgress);
    }
    finish(total, scanned, onProgress, scanned == length && endsInsideLine);
}

// MARK: Publishing

void StatisticsScan::begin(int64_t total) {
    std::lock_guard guard(lock_);
    bytesScanned_ = 0;
    totalBytes_ = total;
}

void StatisticsScan::publish(const Counts& counts, int64_t scanned, const Progress& onProgress) {
    {
        std::lock_guard guard(lock_);
        // Line feeds are left out here, so lineCount does not change until finish.
        wordCount_ = counts.words;
        characterCount_ = counts.characters;
        bytesScanned_ = scanned;
    }
    if (onProgress) Dispatch::asyncMain(onProgress);
}

void StatisticsScan::finish(const Counts& counts, int64_t scanned, const Progress& onProgress, bool endsInsideLine) {
    {
        std::lock_guard guard(lock_);
        wordCount_ = counts.words;
        characterCount_ = counts.characters;
        lineFeedCount_ = counts.lineFeeds;
        endsInsideLine_ = endsInsideLine;
        bytesScanned_ = scanned;
        // Means that the scan has ended, also after a stop or a failed read; bytesScanned_ below
        // totalBytes_ shows that it ended early. Set under the same lock as the counts, so a
        // reader who sees it true sees the final ones.
        scanComplete_ = true;
    }
    if (onProgress) Dispatch::asyncMain(onProgress);
}

bool StatisticsScan::isStopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void StatisticsScan::stop() {
    std::lock_guard guard(lock_);
    // Does not wait: a block being counted runs to its end first.
    stopped_ = true;
}

int64_t StatisticsScan::wordCount() const {
    std::lock_guard guard(lock_);
    return wordCount_;
}

int64_t StatisticsScan::lineCount() const {
    std::lock_guard guard(lock_);
    // Text after the last line feed is a line of its own: "a\nb" and "a\nb\n" both have 2 lines,
    // and empty text has 0.
    return lineFeedCount_ + (endsInsideLine_ ? 1 : 0);
}

int64_t StatisticsScan::characterCount() const {
    std::lock_guard guard(lock_);
    return characterCount_;
}

int64_t StatisticsScan::bytesScanned() const {
    std::lock_guard guard(lock_);
    return bytesScanned_;
}

int64_t StatisticsScan::totalBytes() const {
    std::lock_guard guard(lock_);
    return totalBytes_;
}

std::pair<int64_t, int64_t> StatisticsScan::progress() const {
    std::lock_guard guard(lock_);
    // Read under one lock so that the two numbers belong to the same moment.
    return {bytesScanned_, totalBytes_};
}

bool StatisticsScan::readFailed() const {
    std::lock_guard guard(lock_);
    return readFailed_;
}

bool StatisticsScan::isComplete() const {
    std::lock_guard guard(lock_);
    return scanComplete_;
}

} // namespace quorvex
