#include "Engine/StreamedRewriter.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cerrno>
#include <cstring>

#include "Engine/EditedDocument.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/UTF8.hpp"
#include "Search/LiteralFinder.hpp"
#include "Search/RegexPrefilter.hpp"
#include "Search/RegexWindow.hpp"
#include "Search/RegexWatch.hpp"
#include "Search/SegmentedText.hpp"
#include "Search/SegmentedUText.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/BlockReader.hpp"

namespace quorvex::StreamedRewriter {

using FileWriter::Progress;
using FileWriter::WriteError;
using FileWriter::WriteResult;

std::string CountResult::errorDescription() const {
    return error ? error->description() : std::string();
}

namespace {

// Rewritten bytes on their way out: small pieces are gathered and written in large writes; long
// runs of a contiguous source go straight from the mapping. Without a descriptor everything stays
// in the buffer. The first failed write is kept and ends all further output.
class Output {
public:
    explicit Output(int descriptor) : descriptor_(descriptor) {}

    void literal(ByteView bytes) {
        if (!result_) return;
        if (descriptor_ >= 0 && int64_t(bytes.size()) >= directLength) {
            flush();
            if (result_) result_ = FileWriter::writeBytes(descriptor_, bytes);
            return;
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        if (buffer_.size() >= flushLength) flush();
    }

    // Bytes [from, to) of text.
    void source(const SegmentedText& text, int64_t from, int64_t to) {
        if (!result_ || to <= from) return;
        if (descriptor_ >= 0 && to - from >= directLength) {
            if (std::optional<ByteView> view = text.contiguous()) {
                flush();
                if (result_) result_ = FileWriter::writeBytes(descriptor_, view->data() + from, to - from);
                return;
            }
        }
        while (from < to && result_) {
            const int64_t count = std::min<int64_t>(to - from, flushLength);
            const std::size_t old = buffer_.size();
            buffer_.resize(old + std::size_t(count));
            text.copy(from, count, buffer_.data() + old);
            from += count;
            if (buffer_.size() >= flushLength) flush();
        }
    }

    void flush() {
        if (descriptor_ < 0 || buffer_.empty() || !result_) return;
        result_ = FileWriter::writeBytes(descriptor_, buffer_);
        buffer_.clear();
    }

    const WriteResult& result() const { return result_; }
    Bytes& buffer() { return buffer_; }
    // Empty again, keeping the buffer's memory for the next use.
    void reset() {
        buffer_.clear();
        result_ = {};
    }

private:
    static constexpr std::size_t flushLength = 1 << 20;
    static constexpr int64_t directLength = 1 << 16;
    int descriptor_;
    Bytes buffer_;
    WriteResult result_;
};

enum class EngineEnd { finished, stopped, failed };

struct EngineOutcome {
    EngineEnd end = EngineEnd::finished;
    UErrorCode error = U_ZERO_ERROR;
};

// One matcher over one UText of a whole text, with see-through bounds: lookaround and \b read
// past a region, and ^, $, \A and \z match only where the whole text allows them, so a region
// matches as the whole text would.
struct TextMatcher {
    UText storage = UTEXT_INITIALIZER;
    UText* text = nullptr;
    std::unique_ptr<icu::RegexMatcher> matcher;
    UErrorCode status = U_ZERO_ERROR;
    RegexPause pause; // where the engine stands between windows
    // Asked every few thousand steps of a long match attempt, so cancelling needs no window end
    // and a runaway pattern fails.
    RegexWatch watch;

    TextMatcher(const SegmentedText& source, const RegexReplacementRule& rule, const CancelToken* token)
        : watch([token] { return !(token && token->isCancelled()); }) {
        text = SegmentedUText::open(&storage, source, nullptr, &status);
        matcher.reset(rule.expression->matcher(status));
        if (U_FAILURE(status) || !matcher) {
            if (U_SUCCESS(status)) status = U_MEMORY_ALLOCATION_ERROR;
            return;
        }
        matcher->reset(text);
        RegexWindow::useSeeThroughBounds(*matcher);
        watch.attach(*matcher, status);
    }
    ~TextMatcher() {
        matcher.reset();
        utext_close(text);
    }
    TextMatcher(const TextMatcher&) = delete;
    TextMatcher& operator=(const TextMatcher&) = delete;

    // Writes the text before the current match (from copied on) and its replacement; returns
    // the match's end.
    int64_t emit(const RegexReplacementRule& rule, const SegmentedText& source, Output& out, int64_t& copied) {
        const int64_t start = matcher->start64(status);
        const int64_t end = matcher->end64(status);
        out.source(source, copied, start);
        for (const auto& part : rule.parts) {
            if (part.group < 0) {
                out.literal(part.literal);
                continue;
            }
            const int64_t from = matcher->start64(part.group, status);
            const int64_t to = matcher->end64(part.group, status);
            if (from >= 0 && to > from) out.source(source, from, to);
        }
        copied = end;
        return end;
    }

    // The next match, with the whole time budget.
    bool find() {
        watch.restart();
        return matcher->find(status);
    }

    EngineOutcome failure() const {
        const UErrorCode error = watch.outcome(status);
        return {error == U_REGEX_STOPPED_BY_CALLER ? EngineEnd::stopped : EngineEnd::failed, error};
    }
};

// Rewrites range (whole lines) into out when no match can cross a line. With a literal that every
// match holds, the engine runs only on the lines that hold it (the text must then be contiguous
// or read from a file, and is viewed a window at a time); otherwise on the whole range, whose end
// (just after an LF) no match can reach past.
// lastRange: whether the range ends the document (text may be the range's bytes alone).
EngineOutcome rewriteLines(const SegmentedText& text, const RegexReplacementRule& rule, const LiteralFinder* finder,
                           ByteRange range, bool lastRange, Output& out, const CancelToken* token, int64_t& count) {
    TextMatcher engine(text, rule, token);
    if (U_FAILURE(engine.status)) return engine.failure();
    int64_t copied = range.lowerBound;
    // An empty match at the range's end belongs to the next range, if there is one.
    const int64_t startLimit = lastRange ? text.length() + 1 : range.upperBound;
    auto matchLines = [&](int64_t from, int64_t to) {
        engine.matcher->region(from, to, engine.status);
        while (U_SUCCESS(engine.status) && engine.find()) {
            if (engine.matcher->start64(engine.status) >= startLimit) break;
            engine.emit(rule, text, out, copied);
            ++count;
        }
        return U_SUCCESS(engine.status);
    };
    if (!finder) {
        if (!matchLines(range.lowerBound, range.upperBound)) return engine.failure();
    } else {
        const int64_t stretch = text.contiguous() ? std::max<int64_t>(text.length(), 1) : windowLength;
        bool failed = false;
        RegexWindow::forEachHit(
            text, range, stretch, int64_t(finder->length()) - 1, [&](ByteView bytes) { return finder->find(bytes, 0); },
            [&](ByteView bytes, int64_t base, int64_t hit) -> int64_t {
                const std::optional<ByteRange> line = RegexWindow::lineAround(text, bytes, base, hit, range, stretch);
                if (!line) return -1; // the file shrank: the write frame says so
                failed = !matchLines(line->lowerBound, line->upperBound);
                return failed ? -1 : line->upperBound;
            });
        if (failed) return engine.failure();
    }
    out.source(text, copied, range.upperBound);
    return {};
}

// The rewrite of a pattern whose matches never cross a line: a batch of line-aligned windows at a
// time in parallel, each into a buffer of its own, written in order. A window grown far beyond
// its nominal size by one long line is rewritten alone, straight into the output, so memory stays
// bounded. With a file to read (an unedited document), each window is matched over a text of its
// own that reads the file (the whole file, so that lookaround and anchors see what they would).
EngineOutcome replaceLines(const SegmentedText& text, ByteView view, const MappedFile* file,
                           const RegexReplacementRule& rule, const RegexPrefilter& prefilter, Output& out,
                           int64_t window, const CancelToken* token, const std::function<bool(int64_t)>& windowDone,
                           int64_t& count) {
    std::optional<LiteralFinder> literal;
    if (!prefilter.requiredLiteral.empty()) literal.emplace(ByteView(prefilter.requiredLiteral), true);
    const LiteralFinder* finder = literal ? &*literal : nullptr;
    const int64_t length = int64_t(view.size());
    const std::size_t workers = std::max<std::size_t>(1, Dispatch::activeProcessorCount());
    const bool readWindows = file && WholeFileReads::current().readsBlocks();
    // Two batches are in memory at once (one rewritten while the other is written): read windows
    // are kept small so that their copies and outputs stay within a few tens of MiB.
    if (readWindows) window = std::min<int64_t>(window, 1 << 20);
    // Window ends are read too where the windows are: the mapping is not touched at all then.
    std::optional<BlockReader> edges;
    if (readWindows) edges.emplace(*file);
    auto lastLineFeed = [&](int64_t from, int64_t to) -> int64_t {
        if (edges) return edges->findLastLineFeed(from, to);
        const void* found = ::memrchr(view.data() + from, '\n', std::size_t(to - from));
        return found ? static_cast<const uint8_t*>(found) - view.data() : -1;
    };
    struct Window {
        ByteRange range;
        std::unique_ptr<Output> out;
        std::unique_ptr<SegmentedText> read; // the file, read, for a window of a file
        int64_t count = 0;
        EngineOutcome outcome;
    };
    // Window buffers and read texts are reused, so their memory is not handed back and cleared
    // anew each time.
    std::vector<std::unique_ptr<Output>> spare;
    std::vector<std::unique_ptr<SegmentedText>> spareTexts;
    auto reused = [](auto& pool, auto make) {
        if (pool.empty()) return make();
        auto item = std::move(pool.back());
        pool.pop_back();
        return item;
    };
    auto readText = [&] { return std::make_unique<SegmentedText>(*file, ByteRange{0, length}); };
    // The next batch: up to one window per worker, or one oversized window alone.
    auto makeBatch = [&](int64_t position) {
        std::vector<Window> batch;
        for (int64_t p = position; batch.size() < workers && p < length;) {
            const int64_t end = *RegexWindow::lineAlignedEnd(length, p, window, lastLineFeed);
            const bool oversized = end - p > 4 * std::max<int64_t>(window, 1 << 20);
            if (oversized && !batch.empty()) break;
            Window w{{p, end}};
            if (!oversized) w.out = reused(spare, [] { return std::make_unique<Output>(-1); });
            if (readWindows) w.read = reused(spareTexts, readText);
            batch.push_back(std::move(w));
            p = end;
            if (oversized) break;
        }
        return batch;
    };
    auto compute = [&](std::vector<Window>& batch) {
        if (batch.empty() || !batch.front().out) return; // rewritten while it is written
        Dispatch::concurrentPerform(batch.size(), [&](std::size_t i) {
            Window& w = batch[i];
            const SegmentedText& source = w.read ? *w.read : text;
            w.outcome = rewriteLines(source, rule, finder, w.range, w.range.upperBound >= length, *w.out, token, w.count);
        });
    };
    std::vector<Window> batch = makeBatch(0);
    compute(batch);
    while (!batch.empty()) {
        // The next batch is rewritten while this one is written.
        std::vector<Window> next = makeBatch(batch.back().range.upperBound);
        Dispatch::PoolWork ahead(next.empty() ? Dispatch::Task() : Dispatch::Task([&] { compute(next); }));
        EngineOutcome outcome;
        for (Window& w : batch) {
            const SegmentedText& source = w.read ? *w.read : text;
            if (!w.out) {
                outcome = rewriteLines(source, rule, finder, w.range, w.range.upperBound >= length, out, token, count);
            } else if (w.outcome.end != EngineEnd::finished) {
                outcome = w.outcome;
            } else if (w.count == 0) {
                out.source(source, w.range.lowerBound, w.range.upperBound); // unchanged: straight from the source
            } else {
                out.literal(w.out->buffer());
                count += w.count;
            }
            if (outcome.end != EngineEnd::finished) break;
        }
        const bool keepGoing = outcome.end == EngineEnd::finished && windowDone(batch.back().range.upperBound);
        ahead.wait();
        if (outcome.end != EngineEnd::finished) return outcome;
        if (!keepGoing) return {EngineEnd::stopped};
        for (Window& w : batch) {
            if (w.read) spareTexts.push_back(std::move(w.read));
            if (!w.out) continue;
            w.out->reset();
            spare.push_back(std::move(w.out));
        }
        batch = std::move(next);
    }
    return {};
}

// Replaces every match of rule in text as one left-to-right search over the whole text would.
// Windows are stretches of start positions: the engine pauses before the first start at or
// beyond a window's end and resumes there, its region always reaching the end of the text, so a
// match runs on past a window end as it would in one search. windowDone(position) reports that
// every start before position has been tried (and written); it answers false to stop.
// file: the mapped file that text is, unedited, when it is one (its windows may then be read).
EngineOutcome replaceAll(const SegmentedText& text, const MappedFile* file, const RegexReplacementRule& rule,
                         Output& out, int64_t window, const CancelToken* token,
                         const std::function<bool(int64_t)>& windowDone, int64_t& count) {
    const int64_t length = text.length();
    window = std::max<int64_t>(window, 1);

    // When no match can cross a line, line-aligned windows are independent: they are rewritten in
    // parallel, and only on lines holding a literal that every match holds, when there is one.
    const std::optional<ByteView> view = text.contiguous();
    if (view && length > 0) {
        const RegexPrefilter prefilter = RegexPrefilter::analyze(rule.pattern, rule.options);
        if (prefilter.lineBounded)
            return replaceLines(text, *view, file, rule, prefilter, out, window, token, windowDone, count);
    }

    // An unedited file is read, not mapped, as the one search moves on.
    std::optional<SegmentedText> read;
    if (file && WholeFileReads::current().readsBlocks()) read.emplace(*file, ByteRange{0, length});
    const SegmentedText& source = read ? *read : text;
    TextMatcher engine(source, rule, token);
    if (U_FAILURE(engine.status)) return engine.failure();
    icu::RegexMatcher& matcher = *engine.matcher;
    UErrorCode& status = engine.status;
    RegexPause& pause = engine.pause;
    pause.end = window;
    int64_t copied = 0;
    pause.attach(matcher, status);
    matcher.region(0, length, status);
    while (U_SUCCESS(status)) {
        const bool found = engine.find();
        if (status == U_REGEX_STOPPED_BY_CALLER && pause.pausedAt >= 0) {
            // Every start before pausedAt was tried: the window is done.
            status = U_ZERO_ERROR;
            const int64_t resume = pause.pausedAt;
            pause.pausedAt = -1;
            out.source(source, copied, resume);
            copied = resume;
            if (source.readFailed() || !windowDone(resume)) return {EngineEnd::stopped};
            pause.end = std::max(std::min(resume + window, length), resume + 1);
            matcher.region(resume, length, status);
            continue;
        }
        if (U_FAILURE(status)) return engine.failure();
        if (!found) break;
        const int64_t end = engine.emit(rule, source, out, copied);
        ++count;
        if (end >= pause.end) {
            // A match ran past the window: the next window starts behind it.
            if (source.readFailed() || !windowDone(end)) return {EngineEnd::stopped};
            pause.end = std::max(std::min(end + window, length), end + 1);
        }
    }
    if (U_FAILURE(status)) return engine.failure();
    out.source(source, copied, length);
    return {};
}

// The write frame around a stream that counts; an empty document gives an empty file at once.
// Whatever the stream answered, a source that shrank meanwhile fails the write. The token also
// cancels the final sync.
CountResult countingWrite(const PieceSnapshot& document, const FileWriter::WriteDestination& destination,
                          const CancelToken& token, const Progress& progress,
                          const std::function<WriteResult(int, CountResult&)>& body) {
    CountResult outcome;
    WriteResult written = FileWriter::performWrite(
        destination,
        [&](int descriptor) -> WriteResult {
            if (document.length() < 1) {
                if (progress) progress(1.0);
                return {};
            }
            WriteResult result = body(descriptor, outcome);
            result = FileWriter::checkingSource(result, document.sourceShrank()); // asked once the body is done
            return result;
        },
        FileWriter::newDocumentMode, &token);
    if (!written) outcome.error = written.error();
    if (!outcome.placed()) outcome.count = 0;
    else outcome.writtenFile = written.writtenFile();
    return outcome;
}

// Added bytes that cannot be read back fail the write: a short read would corrupt the file.
template <typename Body>
auto failingOnUnreadableAddedBytes(Body&& body, decltype(body()) failure) -> decltype(body()) {
    try {
        return body();
    } catch (const AddedBytesReadError&) {
        return failure;
    }
}

const CountResult unreadableAddedBytes{0, WriteError::writeFailed(EIO)};

} // namespace

// MARK: Regular-expression writer

CountResult saveRegexReplacementSynchronously(const PieceSnapshot& document, const RegexReplacementRule& rule,
                                              const FileWriter::WriteDestination& destination, const CancelToken& token,
                                              const Progress& progress, int64_t window) {
    const int64_t length = document.length();
    auto write = [&](int descriptor, CountResult& outcome) -> WriteResult {
        SegmentedText text(document, {0, length});
        Output out(descriptor);
        bool cancelled = false;
        EngineOutcome engine = replaceAll(text, document.wholeFile(), rule, out, window, &token, [&](int64_t position) {
            out.flush();
            if (!out.result()) return false;
            if (token.isCancelled()) {
                cancelled = true;
                return false;
            }
            if (progress) progress(double(position) / double(length));
            return true;
        }, outcome.count);
        out.flush();
        if (!out.result()) return out.result();
        if (cancelled || token.isCancelled()) return WriteError::cancelled();
        if (engine.end != EngineEnd::finished) return WriteError::engineFailed(regexFailureSentence(engine.error));
        if (progress) progress(1.0);
        return {};
    };
    // Added bytes that cannot be read back fail the write like a failed read of the file would.
    return failingOnUnreadableAddedBytes([&] { return countingWrite(document, destination, token, progress, write); },
                                         unreadableAddedBytes);
}

void saveRegexReplacement(const EditedDocument& document, RegexReplacementRule rule,
                          const FileWriter::WriteDestination& destination,
                          std::shared_ptr<CancelToken> token, Progress onProgress, CountCompletion completion) {
    auto snapshot = std::make_shared<PieceSnapshot>(document.snapshot());
    Dispatch::asyncGlobalThenMain(
        [snapshot, rule = std::move(rule), destination, token, progress = Dispatch::onMainQueue(std::move(onProgress))] {
            return saveRegexReplacementSynchronously(*snapshot, rule, destination, *token, progress);
        },
        std::move(completion));
}

Bytes rewrite(ByteView window, const RegexReplacementRule& rule, int64_t& replaced) {
    SegmentedText text(window);
    Output out(-1);
    int64_t count = 0;
    EngineOutcome engine =
        replaceAll(text, nullptr, rule, out, windowLength, nullptr, [](int64_t) { return true; }, count);
    if (engine.end != EngineEnd::finished) return Bytes(window.begin(), window.end());
    replaced += count;
    if (count == 0) return Bytes(window.begin(), window.end());
    return std::move(out.buffer());
}

// MARK: Transcoding writer

namespace {

// Writes the UTF-8 form of single-byte text to `to` (room for three bytes per byte and three
// more) and returns the end; runs of ASCII are copied eight bytes at a time.
uint8_t* transcode(ByteView bytes, const TextEncoding::UTF8Table& table, uint8_t* to) {
    const uint8_t* from = bytes.data();
    const uint8_t* end = from + bytes.size();
    while (from < end) {
        if (end - from >= 8) {
            uint64_t word;
            std::memcpy(&word, from, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
                continue;
            }
        }
        const TextEncoding::EncodedByte& encoded = table[*from++];
        std::memcpy(to, encoded.bytes.data(), 3); // only count bytes are kept
        to += encoded.count;
    }
    return to;
}

} // namespace

namespace {

WriteResult transcodeWindows(int descriptor, const PieceSnapshot& document, TextEncoding encoding,
                             const CancelToken& token, int64_t window, const Progress& progress) {
    const int64_t length = document.length();
    if (length < 1) return {};
    window = std::max<int64_t>(window, 1);
    const TextEncoding::UTF8Table* table = encoding == TextEncoding::utf8 ? nullptr : &TextEncoding::utf8Table(encoding);
    Bytes scratch;
    // An unedited file is read in blocks, as chosen, rather than through its mapping.
    const MappedFile* file = WholeFileReads::current().readsBlocks() ? document.wholeFile() : nullptr;
    if (!table) {
        // Mapped bytes go out as they are, without a copy.
        std::optional<BlockReader> reader;
        if (file) reader.emplace(*file);
        for (int64_t position = 0; position < length;) {
            if (token.isCancelled()) return WriteError::cancelled();
            const int64_t end = std::min(position + window, length);
            WriteResult result;
            auto write = [&](ByteView bytes) {
                if (result) result = FileWriter::writeBytes(descriptor, bytes);
                return bool(result);
            };
            if (reader) {
                if (!reader->forEach({position, end}, 0, [&](const BlockReader::Span& span) { return write(span.bytes); }) &&
                    result)
                    return WriteError::fileChanged();
            } else {
                document.forEachStretch({position, end}, scratch, [&](int64_t, ByteView bytes) { write(bytes); });
            }
            if (progress) progress(double(end) / double(length));
            if (!result) return result;
            position = end;
        }
        return {};
    }
    // Two buffers with room for the worst case (three bytes each), allocated once and never
    // cleared: the next window is converted while this one is written.
    struct Converted {
        std::unique_ptr<uint8_t[]> bytes;
        int64_t count = 0;
        Bytes scratch;
        std::optional<BlockReader> reader;
        bool readShort = false;
        std::exception_ptr failure;
    };
    const std::size_t capacity = std::size_t(std::min(window, length)) * 3 + 3;
    Converted buffers[2];
    for (Converted& buffer : buffers) {
        buffer.bytes.reset(new uint8_t[capacity]);
        if (file) buffer.reader.emplace(*file);
    }
    auto convert = [&](Converted& buffer, int64_t from, int64_t to) {
        try {
            uint8_t* filled = buffer.bytes.get();
            if (buffer.reader) {
                buffer.readShort = !buffer.reader->forEach({from, to}, 0, [&](const BlockReader::Span& span) {
                    filled = transcode(span.bytes, *table, filled);
                    return true;
                });
            } else {
                document.forEachStretch({from, to}, buffer.scratch,
                                        [&](int64_t, ByteView bytes) { filled = transcode(bytes, *table, filled); });
            }
            buffer.count = filled - buffer.bytes.get();
        } catch (...) {
            buffer.failure = std::current_exception(); // rethrown on the writing thread
        }
    };
    convert(buffers[0], 0, std::min(window, length));
    for (int64_t position = 0, current = 0; position < length; current ^= 1) {
        Converted& buffer = buffers[current];
        if (buffer.failure) std::rethrow_exception(buffer.failure);
        if (buffer.readShort) return WriteError::fileChanged();
        if (token.isCancelled()) return WriteError::cancelled();
        const int64_t end = std::min(position + window, length);
        Converted& following = buffers[current ^ 1];
        Dispatch::PoolWork ahead(end < length ? Dispatch::Task([&, end] { convert(following, end, std::min(end + window, length)); })
                                              : Dispatch::Task());
        WriteResult result;
        if (buffer.count > 0) result = FileWriter::writeBytes(descriptor, buffer.bytes.get(), buffer.count);
        ahead.wait();
        if (progress) progress(double(end) / double(length));
        if (!result) return result;
        position = end;
    }
    return {};
}

} // namespace

WriteResult streamTranscoding(int descriptor, const PieceSnapshot& document, TextEncoding encoding,
                              const CancelToken& token, int64_t window, const Progress& progress) {
    WriteResult result = transcodeWindows(descriptor, document, encoding, token, window, progress);
    return FileWriter::checkingSource(result, document.sourceShrank()); // asked once every window is done
}

FileWriter::WriteResult saveTranscodedSynchronously(const EditedDocument& document, TextEncoding convertingFrom,
                                                    const std::string& destination, const CancelToken& token) {
    return failingOnUnreadableAddedBytes([&] {
        const PieceSnapshot snapshot = document.snapshot();
        return FileWriter::performWrite(
            destination,
            [&](int descriptor) {
                return streamTranscoding(descriptor, snapshot, convertingFrom, token, windowLength, nullptr);
            },
            FileWriter::newDocumentMode, &token);
    }, WriteResult(WriteError::writeFailed(EIO)));
}

void saveTranscoded(const EditedDocument& document, TextEncoding convertingFrom,
                    const FileWriter::WriteDestination& destination,
                    std::shared_ptr<CancelToken> token, Progress onProgress, FileWriter::Completion completion) {
    auto snapshot = std::make_shared<PieceSnapshot>(document.snapshot());
    Dispatch::asyncGlobalThenMain(
        [snapshot, convertingFrom, destination, token, progress = Dispatch::onMainQueue(std::move(onProgress))] {
            return failingOnUnreadableAddedBytes([&] {
                return FileWriter::performWrite(
                    destination,
                    [&](int descriptor) {
                        return streamTranscoding(descriptor, *snapshot, convertingFrom, *token, windowLength, progress);
                    },
                    FileWriter::newDocumentMode, token.get());
            }, WriteResult(WriteError::writeFailed(EIO)));
        },
        std::move(completion));
}

// MARK: Line filter

int64_t lineAlignedWindowEnd(const PieceSnapshot& document, int64_t position, int64_t window) {
    return *RegexWindow::lineAlignedEnd(document.length(), position, window,
                          [&](int64_t from, int64_t to) { return document.lastLineFeed({from, to}); });
}

CountResult filterLines(const PieceSnapshot& document, const LinePredicate& keep, const std::string& destination,
                        const CancelToken& token, int64_t window, const Progress& progress) {
    const int64_t length = document.length();
    const MappedFile* file = WholeFileReads::current().readsBlocks() ? document.wholeFile() : nullptr;
    return countingWrite(document, destination, token, progress, [&](int descriptor, CountResult& outcome) -> WriteResult {
        Bytes bytes;
        Bytes kept;
        std::optional<BlockReader> edges;
        if (file) edges.emplace(*file);
        for (int64_t position = 0; position < length;) {
            if (token.isCancelled()) return WriteError::cancelled();
            const int64_t end = edges ? *RegexWindow::lineAlignedEnd(length, position, window,
                                                                    [&](int64_t from, int64_t to) {
                                                                        return edges->findLastLineFeed(from, to);
                                                                    })
                                      : lineAlignedWindowEnd(document, position, window);
            // A window end that could not be read: the file changed (and the window may have grown to its end).
            if (file && file->fileShrank()) return WriteError::fileChanged();
            bytes.clear();
            kept.clear();
            if (file) {
                // An unedited file is read, not touched through its mapping.
                std::optional<Bytes> read = file->copy({position, end});
                if (!read) return WriteError::fileChanged();
                bytes = std::move(*read);
            } else {
                document.read({position, end}, bytes);
            }
            std::size_t lineStart = 0;
            while (lineStart < bytes.size()) {
                const void* lineFeed = std::memchr(bytes.data() + lineStart, '\n', bytes.size() - lineStart);
                const std::size_t lineEnd =
                    lineFeed ? std::size_t(static_cast<const uint8_t*>(lineFeed) - bytes.data()) + 1 : bytes.size();
                std::size_t textEnd = lineFeed ? lineEnd - 1 : lineEnd;
                if (textEnd > lineStart && bytes[textEnd - 1] == '\r') --textEnd;
                const ByteView text(bytes.data() + lineStart, textEnd - lineStart);
                const bool accepted = UTF8::isValid(text) ? keep(stringView(text)) : keep(UTF8::repaired(text));
                if (accepted) {
                    kept.insert(kept.end(), bytes.begin() + std::ptrdiff_t(lineStart), bytes.begin() + std::ptrdiff_t(lineEnd));
                    ++outcome.count;
                }
                lineStart = lineEnd;
            }
            if (!kept.empty()) {
                if (WriteResult result = FileWriter::writeBytes(descriptor, kept); !result) return result;
            }
            position = end;
            if (progress) progress(double(position) / double(length));
        }
        if (progress) progress(1.0);
        return {};
    });
}

CountResult saveFilteredLinesSynchronously(const EditedDocument& document, const LinePredicate& keep,
                                           const std::string& destination, const CancelToken& token, int64_t window) {
    return failingOnUnreadableAddedBytes(
        [&] { return filterLines(document.snapshot(), keep, destination, token, window, [](double) {}); },
        unreadableAddedBytes);
}

} // namespace quorvex::StreamedRewriter
