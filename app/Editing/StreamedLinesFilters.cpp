// keep, remove and the replacement within lines, streamed: each window is cut into slices of whole
// lines that the processors scan at once, while the window before is written. A slice is searched
// as a whole for the text (or for a literal that every match of the expression holds), so lines
// that cannot be kept or changed are never looked at one by one, and runs of lines that pass
// unchanged are written straight from the window.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Editing/LineKeyPattern.hpp"
#include "Editing/LineKeyText.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/StreamedLinesSteps.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"
#include "Search/LiteralFinder.hpp"
#include "Search/RegexPrefilter.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Storage/BlockReader.hpp"

namespace quorvex::StreamedLines {

namespace {

using namespace LineOperations;

// What a slice gives: stretches of its own lines, and lines rewritten into its scratch text, in
// order.
struct SliceResult {
    struct Piece {
        bool rewritten; // in scratch, else in the slice
        std::size_t offset, length;
    };
    std::vector<Piece> pieces;
    std::string scratch;
    int64_t linesIn = 0, linesOut = 0;

    void clear() {
        pieces.clear();
        scratch.clear();
        linesIn = linesOut = 0;
    }
    void passed(std::size_t from, std::size_t to) {
        if (to <= from) return;
        if (!pieces.empty() && !pieces.back().rewritten && pieces.back().offset + pieces.back().length == from)
            pieces.back().length += to - from;
        else
            pieces.push_back({false, from, to - from});
    }
    void rewrote(std::size_t scratchFrom) {
        const std::size_t to = scratch.size();
        if (!pieces.empty() && pieces.back().rewritten && pieces.back().offset + pieces.back().length == scratchFrom)
            pieces.back().length += to - scratchFrom;
        else
            pieces.push_back({true, scratchFrom, to - scratchFrom});
    }
};

struct Batch {
    ByteView window;
    int64_t offset = 0;
    std::vector<ByteView> slices;
    std::vector<SliceResult> results;
};

// Where the processors do not scan blocks side by side (one processor, a text under a MiB or a
// budget too small for their buffers), a text of up to smallTextBytes is searched in blocks of
// smallTextBlockBytes, each scanned on this thread as soon as it is read: for so short a run,
// handing each block to another thread (and starting the threads) costs more than reading the next
// one meanwhile saves, and small buffers start with few page faults. A longer text is read in the
// usual blocks while the one before is scanned on another thread.
constexpr int64_t smallTextBytes = int64_t(32) << 20;
constexpr std::size_t smallTextBlockBytes = 64 << 10;

// Fails the run when a slice holds bytes that are not UTF-8; ASCII needs no check.
void checkText(ByteView slice, bool requiresUTF8) {
    if (requiresUTF8 && LineScan::firstNonAscii(slice) < slice.size() && !UTF8::isValid(slice)) throw NotText();
}

std::string_view withoutLineFeed(ByteView slice, std::size_t from, std::size_t to) {
    std::string_view line = stringView(slice.subspan(from, to - from));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// keep (or remove) the lines that contain a text. Lines found to hold the needle's bytes contain
// it; a line with bytes that are not ASCII may contain it only as canonically equivalent text, and
// is compared as such on its own. ASCII lines are their own canonical form.
class ContainsScan {
public:
    ContainsScan(const std::string& pattern, bool caseSensitive, bool keep) : keep_(keep), caseSensitive_(caseSensitive) {
        std::string scratch, lowerScratch;
        needle_ = std::string(LineKeyText::canonical(pattern, scratch));
        if (!caseSensitive) needle_ = std::string(LineKeyText::lowercased(needle_, lowerScratch));
        // A needle with a LF is in no line; one that is empty is in every line.
        matchesNothing_ = needle_.find('\n') != std::string::npos;
        if (caseSensitive && !needle_.empty() && !matchesNothing_) finder_.emplace(byteView(needle_), true);
        asciiNeedle_ = LineKeyText::isAscii(needle_);
    }

    // Checks that the slice is UTF-8 when checksUTF8, as it goes where it can.
    void operator()(ByteView slice, SliceResult& result, bool checksUTF8) const {
        result.linesIn = linesIn(slice);
        if (!finder_ || needle_.empty() || matchesNothing_) checkText(slice, checksUTF8);
        if (needle_.empty() || matchesNothing_) {
            const bool all = needle_.empty() == keep_;
            if (all) result.passed(0, slice.size());
            result.linesOut = all ? result.linesIn : 0;
            return;
        }
        if (!finder_) return lineByLine(slice, result);
        bool mayTurnAscii = true;
        if (asciiNeedle_ && UTF8::isValid(slice, Unicode::intoAsciiLeads, mayTurnAscii))
            return asciiInText(slice, result, mayTurnAscii);
        const std::size_t n = slice.size();
        std::size_t at = 0;
        Found found{keep_, result};
        // Lines of scalars that normalisation leaves alone, whatever stands beside them, are
        // their own canonical form, as ASCII lines are: the needle's bytes are found in them as
        // they stand. Only the others are compared on their own, and checked to be UTF-8 there
        // (the scan checks the bytes it passes).
        const std::string_view text = stringView(slice);
        std::size_t hit = finder_->find(slice).value_or(n), wide = Unicode::firstNotInertNFC(text);
        while (std::min(hit, wide) < n) {
            const std::size_t from = LineScan::lineStart(slice, at, std::min(hit, wide));
            const std::size_t to = LineScan::lineEnd(slice, std::min(hit, wide));
            if (wide < to && checksUTF8 && !UTF8::isValid(slice.subspan(from, to - from))) throw NotText();
            if (wide >= to || LineKeyText::contains(withoutLineFeed(slice, from, to), needle_, false)) found.line(from, to);
            at = to;
            if (hit < to) hit = finder_->find(slice, to).value_or(n);
            if (wide < to) wide = Unicode::firstNotInertNFC(text, to);
        }
        found.end(n);
    }

private:
    // The lines a scan finds the needle in, passed on as keep or remove has them.
    struct Found {
        bool keep;
        SliceResult& result;
        std::size_t passedFrom = 0;
        int64_t count = 0;

        void line(std::size_t from, std::size_t to) {
            ++count;
            if (keep) {
                result.passed(from, to);
            } else {
                result.passed(passedFrom, from);
                passedFrom = to;
            }
        }
        void end(std::size_t n) {
            if (!keep) result.passed(passedFrom, n);
            result.linesOut = keep ? count : result.linesIn - count;
        }
    };

    // An ASCII needle in valid UTF-8. NFC keeps each ASCII character where it stands unless it
    // composes with what follows, and makes ASCII of no other scalar but those of
    // scalarsIntoAscii: a line without them holds the needle only where its bytes stand, and
    // surely where what follows them begins a segment of its own. Only lines with those scalars,
    // or whose every find is followed by a scalar that may combine, are compared on their own.
    // Without mayTurnAscii, the slice holds none of those scalars.
    void asciiInText(ByteView slice, SliceResult& result, bool mayTurnAscii) const {
        const std::size_t n = slice.size();
        const std::string_view text = stringView(slice);
        auto standsAlone = [&](std::size_t hit) {
            const std::size_t after = hit + needle_.size();
            return after == n || slice[after] < 0x80 ||
                   Unicode::startsNFCSegment(UTF8::decodeWide(slice.data() + after, slice.data() + n).scalar);
        };
        std::size_t at = 0;
        Found found{keep_, result};
        std::size_t hit = finder_->find(slice).value_or(n), odd = mayTurnAscii ? Unicode::firstIntoAscii(text) : n;
        while (std::min(hit, odd) < n) {
            const std::size_t from = LineScan::lineStart(slice, at, std::min(hit, odd));
            const std::size_t to = LineScan::lineEnd(slice, std::min(hit, odd));
            bool contains = false;
            if (odd >= to)
                for (; hit < to && !(contains = standsAlone(hit)); hit = finder_->find(slice, hit + 1).value_or(n)) {}
            if (contains || LineKeyText::contains(withoutLineFeed(slice, from, to), needle_, false)) found.line(from, to);
            at = to;
            if (hit < to) hit = finder_->find(slice, to).value_or(n);
            if (odd < to) odd = Unicode::firstIntoAscii(text, to);
        }
        found.end(n);
    }

    // Lines compared one by one, as text lowercased.
    void lineByLine(ByteView slice, SliceResult& result) const {
        int64_t kept = 0;
        for (std::size_t from = 0; from < slice.size();) {
            const std::size_t to = LineScan::lineEnd(slice, from);
            if (LineKeyText::contains(withoutLineFeed(slice, from, to), needle_, !caseSensitive_) == keep_) {
                result.passed(from, to);
                ++kept;
            }
            from = to;
        }
        result.linesOut = kept;
    }

    bool keep_, caseSensitive_;
    std::string needle_;
    bool matchesNothing_ = false, asciiNeedle_ = false;
    std::optional<LiteralFinder> finder_;
};

// The replacement within lines. Only lines that hold the literal every match holds (every line,
// when the expression has none) go through the engine; each slice has a matcher of its own.
class ReplaceScan {
public:
    ReplaceScan(const ReplaceWithinLines& operation, std::size_t slices) {
        for (std::size_t i = 0; i < slices; ++i) patterns_.push_back(std::make_unique<LineKeyPattern>(operation.pattern));
        parts_ = RegexReplacementRule::parseTemplate(operation.replacement, patterns_.front()->groupCount());
        const RegexPrefilter prefilter = RegexPrefilter::analyze(operation.pattern, RegexOptions{});
        if (!prefilter.requiredLiteral.empty()) finder_.emplace(ByteView(prefilter.requiredLiteral), true);
    }

    void operator()(std::size_t index, ByteView slice, SliceResult& result) const {
        LineKeyPattern& pattern = *patterns_[index];
        result.linesIn = result.linesOut = linesIn(slice);
        const std::size_t n = slice.size();
        std::size_t at = 0, passedFrom = 0;
        auto next = [&](std::size_t from) { return finder_ ? finder_->find(slice, from).value_or(n) : from; };
        // The line at hand and how far it is copied; the visitor, made once, holds only a pointer
        // to them, so that no line allocates.
        struct Rewrite {
            const ReplaceScan* scan;
            std::string* out;
            std::string_view line;
            int64_t copied;
            bool matched;
        } rewrite{this, &result.scratch, {}, 0, false};
        const LineKeyPattern::MatchVisitor visit = [&rewrite](const int64_t* starts, const int64_t* ends, int32_t) {
            const std::string_view line = rewrite.line;
            rewrite.out->append(line.substr(std::size_t(rewrite.copied), std::size_t(starts[0] - rewrite.copied)));
            LineProcessor::appendExpanded(*rewrite.out, rewrite.scan->parts_, line, starts, ends);
            rewrite.copied = ends[0];
            rewrite.matched = true;
        };
        for (std::size_t hit = next(0); hit < n; hit = next(at)) {
            const std::size_t from = LineScan::lineStart(slice, at, hit);
            const std::size_t to = LineScan::lineEnd(slice, hit);
            at = to;
            const std::string_view line = withoutLineFeed(slice, from, to);
            const std::size_t start = result.scratch.size();
            rewrite.line = line;
            rewrite.copied = 0;
            rewrite.matched = false;
            pattern.forEachMatch(line, visit);
            if (!rewrite.matched) continue; // the line passes as it is
            // Room for the slice rewritten at the rate seen so far, taken at once (its pages only as
            // they are written): grown as the lines came, a slice rewritten whole was copied again
            // at every doubling. The slices of the next windows, a little longer or shorter, use
            // the same room.
            const std::size_t expected = std::size_t(double(result.scratch.size()) * double(n) / double(std::max<std::size_t>(to, 1)));
            if (result.scratch.capacity() < expected) result.scratch.reserve(expected + expected / 4);
            result.scratch.append(line.substr(std::size_t(rewrite.copied)));
            if (to > from + line.size()) result.scratch.push_back('\n');
            result.passed(passedFrom, from);
            result.rewrote(start);
            passedFrom = to;
        }
        result.passed(passedFrom, n);
    }

private:
    std::vector<std::unique_ptr<LineKeyPattern>> patterns_;
    std::vector<RegexReplacementRule::TemplatePart> parts_;
    std::optional<LiteralFinder> finder_;
};

// keep and remove over a mapped file, the processors side by side: each takes the next block of
// the text and reads it into its slot's room, so that the file comes in on all the processors and
// none waits for the others between blocks. Read, the block stays in cache for the passes over it,
// and no page of the mapping is touched: each page touched there is a fault and a miss of the
// address cache, which cost far more than the copy. A block holds the lines that start in it
// (those before its first LF belong to the block before, and its last line runs on past its end to
// its LF), so that each is scanned on its own; one whose last line does not fit its room is viewed
// in the mapping instead. This thread writes the blocks' results in order as they come and gives
// back the pages of the mapping viewed, a window at a time; a block's slot is taken again once its
// result is written.
class BlockScan {
public:
    // As many blocks at once as tasks, within window bytes; blocks of largest bytes at the most.
    BlockScan(const ContainsScan& scan, const LineSource& input, const Settings& settings, std::size_t window,
              std::size_t tasks, std::size_t largest)
        : scan_(scan), input_(input), settings_(settings), window_(int64_t(window)),
          block_(std::clamp<std::size_t>(window / tasks, minimumBlock, std::max(largest, minimumBlock))),
          blocks_((input.length + int64_t(block_) - 1) / int64_t(block_)), slots_(tasks),
          roomBytes_(block_ + 1 + block_ / 4), tailStep_(block_ / 16), room_(slots_.size() * roomBytes_) {
        for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].freeFor = int64_t(i);
    }

    // Whether the text is worth more than one processor, in blocks the budget allows.
    static bool suits(const LineSource& input, std::size_t window, std::size_t tasks) {
        return LineScan::workers() > 1 && input.length >= int64_t(smallestText) && window / tasks >= minimumBlock;
    }

    std::optional<Ran> run(LineOutput& out) {
        const std::size_t workers = std::min<std::size_t>(LineScan::workers(), std::size_t(blocks_));
        Dispatch::PoolWork work([&] { Dispatch::concurrentPerform(workers, [&](std::size_t) { scanBlocks(); }); });
        // Whatever ends the writing, the workers stop, and the work is waited for as it goes.
        struct Stop {
            BlockScan& scan;
            ~Stop() { scan.stop(); }
        } stopping{*this};
        for (int64_t index = 0; index < blocks_; ++index) {
            if (cancelled(settings_)) return std::nullopt;
            Slot& slot = slots_[std::size_t(index) % slots_.size()];
            // A block no worker has taken yet (they may not have started: the pool is busy) is
            // scanned here; its slot is free, as the block before in it is written.
            if (int64_t untaken = index; next_.compare_exchange_strong(untaken, index + 1)) {
                scan(index, slot);
            } else {
                std::unique_lock lock(mutex_);
                slot.changed.wait(lock, [&] { return slot.ready == index; });
            }
            if (slot.failure) std::rethrow_exception(slot.failure);
            emit(slot.part, out);
            {
                std::lock_guard lock(mutex_);
                slot.freeFor = index + int64_t(slots_.size());
            }
            slot.changed.notify_all();
        }
        if (viewedSinceRelease_) input_.releaseUpTo(releasedTo_, input_.length);
        return Ran{{lineCount_, out.count()}, endsWithNewline_};
    }

private:
    static constexpr std::size_t minimumBlock = 16 << 10;
    static constexpr std::size_t smallestText = 1 << 20;

    struct Part {
        ByteView lines;
        int64_t end = 0;     // where lines end in the text
        bool viewed = false; // in the mapping, rather than read
        SliceResult result;
    };
    // Waits are on a condition rather than spun: on a busy machine, a thread spinning for its
    // turn takes the processor from the one it waits for.
    struct Slot {
        Part part;
        std::exception_ptr failure;
        std::condition_variable changed;
        int64_t ready = -1;  // the block whose result the slot holds
        int64_t freeFor = 0; // the block that may take the slot next
    };

    void scanBlocks() {
        for (;;) {
            const int64_t index = next_.fetch_add(1);
            if (index >= blocks_) return;
            Slot& slot = slots_[std::size_t(index) % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                slot.changed.wait(lock, [&] { return slot.freeFor == index || stopped_; });
                if (stopped_) return;
            }
            scan(index, slot);
            slot.changed.notify_all();
        }
    }

    void scan(int64_t index, Slot& slot) {
        try {
            slot.part.result.clear();
            read(index, slot.part, &room_[std::size_t(index) % slots_.size() * roomBytes_]);
            if (!slot.part.lines.empty()) scan_(slot.part.lines, slot.part.result, settings_.requiresUTF8);
        } catch (...) {
            slot.failure = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        slot.ready = index;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        for (Slot& slot : slots_) slot.changed.notify_all();
    }

    // The lines that start in block index, read into room (roomBytes_), or viewed in the mapping
    // when they do not fit it or the file came up short (then the mapping reads as it does, and
    // the caller's check of the file once done tells).
    void read(int64_t index, Part& part, uint8_t* room) const {
        const int64_t length = input_.length, from = index * int64_t(block_);
        const int64_t to = std::min(length, from + int64_t(block_)), lead = index == 0 ? 0 : 1;
        part.lines = {};
        part.viewed = false;
        if (!input_.read({from - lead, to}, room)) return view(from, index == 0, part);
        std::size_t start = 0;
        if (lead) {
            // The byte before tells whether a line starts at from.
            const void* lineFeed = std::memchr(room, '\n', std::size_t(to - from));
            if (!lineFeed) return; // the block lies within a line that started before it
            start = std::size_t(static_cast<const uint8_t*>(lineFeed) - room) + 1;
        }
        std::size_t end = std::size_t(to - from + lead);
        for (int64_t next = to; next < length && room[end - 1] != '\n'; next = from - lead + int64_t(end)) {
            const std::size_t more = std::size_t(std::min<int64_t>(int64_t(tailStep_), length - next));
            if (end + more > roomBytes_ || !input_.read({next, next + int64_t(more)}, room + end))
                return view(from, index == 0, part);
            const void* lineFeed = std::memchr(room + end, '\n', more);
            end = lineFeed ? std::size_t(static_cast<const uint8_t*>(lineFeed) - room) + 1 : end + more;
        }
        part.lines = ByteView(room + start, end - start);
        part.end = from - lead + int64_t(end);
    }

    // The lines that start in [from, from + block), viewed in the mapping: from is a line's start
    // when first.
    void view(int64_t from, bool first, Part& part) const {
        part.lines = {};
        part.viewed = true;
        const int64_t length = input_.length;
        const int64_t to = std::min(length, from + int64_t(block_));
        const uint8_t* text = input_.mapped.data();
        int64_t start = from;
        if (!first) {
            // The byte before tells whether a line starts at from.
            const void* lineFeed = std::memchr(text + from - 1, '\n', std::size_t(to - from));
            if (!lineFeed) return; // the block lies within a line that started before it
            start = int64_t(static_cast<const uint8_t*>(lineFeed) - text) + 1;
        }
        int64_t end = to;
        if (to < length && text[to - 1] != '\n') {
            const void* lineFeed = std::memchr(text + to, '\n', std::size_t(length - to));
            end = lineFeed ? int64_t(static_cast<const uint8_t*>(lineFeed) - text) + 1 : length;
        }
        part.lines = input_.mapped.subspan(std::size_t(start), std::size_t(end - start));
        part.end = end;
    }

    void emit(const Part& part, LineOutput& out) {
        viewedSinceRelease_ = viewedSinceRelease_ || part.viewed;
        if (part.lines.empty()) return;
        lineCount_ += part.result.linesIn;
        for (const SliceResult::Piece& piece : part.result.pieces) out.lines(part.lines.subspan(piece.offset, piece.length), 0);
        out.lines({}, part.result.linesOut);
        endsWithNewline_ = part.lines.back() == '\n';
        // Only pages viewed in place go back: giving back pages never touched would still cost a
        // system call and a flush of the processors' address caches.
        if (viewedSinceRelease_ && part.end - releasedTo_ >= window_) {
            releasedTo_ = input_.releaseUpTo(releasedTo_, part.end);
            viewedSinceRelease_ = false;
        }
    }

    const ContainsScan& scan_;
    const LineSource& input_;
    const Settings& settings_;
    const int64_t window_;
    const std::size_t block_;
    const int64_t blocks_;
    std::vector<Slot> slots_;
    const std::size_t roomBytes_; // of each slot: a block, the byte before it and a quarter more
    const std::size_t tailStep_;  // how much of a block's last line past its end is read at a time
    LargeBuffers::ZeroedArray<uint8_t> room_;
    std::atomic<int64_t> next_{0};
    std::mutex mutex_;
    bool stopped_ = false; // under mutex_
    int64_t lineCount_ = 0, releasedTo_ = 0;
    bool viewedSinceRelease_ = false; // a block since releasedTo_ was viewed in the mapping
    bool endsWithNewline_ = false;
};

} // namespace

std::optional<Ran> filterLines(const LineOperation& operation, const LineSource& input, const Settings& settings,
                               LineOutput& out) {
    const std::size_t tasks = LineScan::tasks();
    std::unique_ptr<ContainsScan> contains;
    std::unique_ptr<ReplaceScan> replace;
    if (const auto* keep = std::get_if<KeepLinesContaining>(&operation)) {
        contains = std::make_unique<ContainsScan>(keep->pattern, keep->caseSensitive, true);
    } else if (const auto* remove = std::get_if<RemoveLinesContaining>(&operation)) {
        contains = std::make_unique<ContainsScan>(remove->pattern, remove->caseSensitive, false);
    } else {
        replace = std::make_unique<ReplaceScan>(std::get<ReplaceWithinLines>(operation), tasks);
    }
    // A search for a text looks at each byte once, as the other passes over a whole file do. Where
    // the processors can share a mapped file a block each, each reads its own blocks, of four read
    // blocks: every block handed over wakes two threads, which on few processors cost more than
    // the scan of a small block. Else, like the other passes, it reads a file in blocks unless
    // reads are to go through the mapping. A rewrite has far more to do with each window than to
    // read it, and keeps the mapping's large windows.
    std::size_t window = windowFor(settings, input.length, 4);
    const WholeFileReads reads = WholeFileReads::current();
    if (contains && !input.mapped.empty() && BlockScan::suits(input, window, tasks))
        return BlockScan(*contains, input, settings, window, tasks, 4 * std::size_t(reads.blockLength)).run(out);
    const bool inBlocks = contains && !input.mapped.empty() && reads.readsBlocks();
    if (inBlocks) window = std::min(window, std::size_t(reads.blockLength));
    if (inBlocks && input.length <= smallTextBytes) window = std::min(window, smallTextBlockBytes);
    LineWindows windows(input, window);
    if (inBlocks) windows.readInBlocks();
    int64_t lineCount = 0;
    auto compute = [&](Batch& batch) {
        batch.slices = LineScan::slices(batch.window, tasks, smallestSliceBytes);
        batch.results.resize(batch.slices.size());
        LineScan::forEachSlice(batch.slices, [&](std::size_t i, ByteView slice) {
            SliceResult& result = batch.results[i];
            result.clear();
            if (contains) {
                (*contains)(slice, result, settings.requiresUTF8);
            } else {
                checkText(slice, settings.requiresUTF8);
                (*replace)(i, slice, result);
            }
        });
    };
    auto emit = [&](Batch& batch) {
        for (std::size_t i = 0; i < batch.slices.size(); ++i) {
            const SliceResult& result = batch.results[i];
            lineCount += result.linesIn;
            for (const SliceResult::Piece& piece : result.pieces) {
                const ByteView bytes = piece.rewritten ? byteView(result.scratch).subspan(piece.offset, piece.length)
                                                       : batch.slices[i].subspan(piece.offset, piece.length);
                out.lines(bytes, 0);
            }
            out.lines({}, result.linesOut);
        }
    };
    if (!pipelined<Batch>(windows, settings, compute, emit)) return std::nullopt;
    return ranOver(lineCount, windows, out);
}

} // namespace quorvex::StreamedLines
