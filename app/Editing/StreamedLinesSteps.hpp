#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Editing/LineOutput.hpp"
#include "Editing/LineScan.hpp"
#include "Editing/StreamedLines.hpp"
#include "Platform/Dispatch.hpp"

// The steps of StreamedLines::run, one file each: the filters and the replacement, the sorts, and
// de-duplication with the set operations.
namespace quorvex::StreamedLines {

// How a step ended: its counts, and whether the result ends with LF.
struct Ran {
    Counts counts;
    bool endsWithNewline = false;
};

// A slice's least share of a window: below it the processors cost more than they save.
inline constexpr std::size_t smallestSliceBytes = 256 << 10;

// The lines a text holds, its last line counted also without a LF after it.
inline int64_t linesIn(ByteView lines) {
    return int64_t(LineScan::countLineFeeds(lines)) + (!lines.empty() && lines.back() != '\n' ? 1 : 0);
}
// The same for a stretch of many lines, counted on the processors.
inline int64_t countLines(ByteView lines) {
    if (lines.size() < 2 * smallestSliceBytes) return linesIn(lines);
    const std::vector<ByteView> slices = LineScan::slices(lines, LineScan::tasks(), smallestSliceBytes);
    std::vector<int64_t> counts(slices.size());
    LineScan::forEachSlice(slices, [&](std::size_t i, ByteView slice) { counts[i] = linesIn(slice); });
    int64_t total = 0;
    for (int64_t count : counts) total += count;
    return total;
}
// How a step over a text of lineCount lines ends: a result with lines ends with LF when the text
// did, or was empty.
inline Ran ranOver(int64_t lineCount, const LineWindows& windows, const LineOutput& out) {
    return Ran{{lineCount, out.count()}, lineCount == 0 || windows.endedWithNewline()};
}

inline bool cancelled(const Settings& settings) { return settings.isCancelled && settings.isCancelled(); }

// The windows that streaming steps read over a text of length bytes: a slice of a few hundred KiB
// to a MiB for each processor, within share of the budget (the pages of a mapping they touch are
// this process's memory until they are given back, and two windows are worked on at once). A
// text of a few such windows is read as one: each window costs the processors a meeting.
inline std::size_t windowFor(const Settings& settings, int64_t length, int64_t share) {
    const int64_t allowed = settings.memoryBudget / share;
    const int64_t window = std::clamp<int64_t>(allowed, 4 << 10, 8 << 20);
    return std::size_t(length <= 4 * window && length <= allowed ? std::max<int64_t>(length, 1) : window);
}

// Reads the windows of a text and runs compute(batch) on each, while the batch before is handed
// to emit on this thread: two batches take turns. Batch has the fields window and offset (of the
// window in the text). compute may answer false: then no further window is read. False when the
// settings' query answered true between two windows.
template <class Batch, class Compute, class Emit>
bool pipelined(LineWindows& windows, const Settings& settings, Compute compute, Emit emit) {
    auto computed = [&](Batch& batch) {
        if constexpr (std::is_void_v<std::invoke_result_t<Compute&, Batch&>>) {
            compute(batch);
            return true;
        } else {
            return bool(compute(batch));
        }
    };
    Batch batches[2];
    int now = 0;
    batches[0].window = windows.next();
    batches[0].offset = windows.offset();
    if (batches[0].window.empty()) return true;
    bool goOn = computed(batches[0]);
    for (;;) {
        if (cancelled(settings)) return false;
        Batch& ahead = batches[1 - now];
        ahead.window = goOn ? windows.next() : ByteView();
        ahead.offset = windows.offset();
        const bool more = !ahead.window.empty();
        // A small window is quicker worked on here than handed to another thread.
        const bool aside = more && ahead.window.size() >= smallestSliceBytes;
        {
            Dispatch::PoolWork work(aside ? Dispatch::Task([&] { goOn = computed(ahead); }) : Dispatch::Task());
            emit(batches[now]);
            work.wait();
        }
        if (more && !aside) goOn = computed(ahead);
        if (!more) return true;
        now = 1 - now;
    }
}

// Makes pieces 0 … count - 1 of a result on the processors, as many at once as there are, and
// hands each to emit in order on this thread while the next ones are made. make(index, into)
// appends piece index to into (empty at the call, with room for about reserve bytes) and must
// not throw.
template <class Make, class Emit>
void piecesInOrder(std::size_t count, std::size_t reserve, Make make, Emit emit) {
    if (count == 0) return;
    const std::size_t group = LineScan::workers();
    std::vector<std::string> pieces[2] = {std::vector<std::string>(group), std::vector<std::string>(group)};
    auto compute = [&](int which, std::size_t first) {
        const std::size_t n = std::min(group, count - first);
        auto one = [&](std::size_t i) {
            std::string& piece = pieces[which][i];
            piece.clear();
            piece.reserve(reserve);
            make(first + i, piece);
        };
        if (n == 1)
            one(0);
        else
            Dispatch::concurrentPerform(n, one);
    };
    compute(0, 0);
    int which = 0;
    for (std::size_t first = 0; first < count; first += group, which = 1 - which) {
        const std::size_t next = first + group;
        Dispatch::PoolWork work(next < count ? Dispatch::Task([&, which, next] { compute(1 - which, next); })
                                             : Dispatch::Task());
        for (std::size_t i = 0; i < std::min(group, count - first); ++i) emit(std::string_view(pieces[which][i]));
        work.wait();
    }
}

// Cuts whole lines of a text (lineCount of them) into views on the processors, into lines, and
// answers whether each is its own canonical key (ASCII, or scalars that normalisation leaves
// alone whatever stands beside them); when checksUTF8, NotText is thrown for bytes that are not
// UTF-8.
bool linesOf(ByteView text, int64_t lineCount, bool checksUTF8, std::string_view* lines);

// keep, remove and the replacement within lines.
std::optional<Ran> filterLines(const LineOperation& operation, const LineSource& input, const Settings& settings,
                               LineOutput& out);
// sort and natural sort, in memory or in sorted runs merged as they come.
std::optional<Ran> sortLines(const LineOperations::SortLines& operation, const LineSource& input,
                             const Settings& settings, LineOutput& out);
// De-duplication (without other, by the whole line) and the set operations, by key.
std::optional<Ran> keyedLines(const LineOperation& operation, const LineSource& input, const LineSource* other,
                              const Settings& settings, LineOutput& out);

} // namespace quorvex::StreamedLines
