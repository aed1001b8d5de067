#include "Editing/StreamedLines.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Editing/LineKeyMaker.hpp"
#include "Editing/LineSpill.hpp"
#include "Editing/StreamedLinesSteps.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex::StreamedLines {

int64_t machineMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return defaultMemoryBudget;
    return std::clamp<int64_t>(int64_t(pages) * pageSize / 8, defaultMemoryBudget, largestDefaultMemoryBudget);
}

bool linesOf(ByteView text, int64_t lineCount, bool checksUTF8, std::string_view* lines) {
    const std::vector<ByteView> slices = LineScan::slices(text, LineScan::tasks(), smallestSliceBytes);
    // Each slice's lines are counted, then cut, on the processors.
    std::vector<std::size_t> firsts(slices.size() + 1, 0);
    std::atomic<bool> canonical{true};
    LineScan::forEachSlice(slices, [&](std::size_t i, ByteView slice) {
        // One walk tells both that the bytes it passes are UTF-8 and that their lines are their
        // own canonical keys; only what follows a scalar that normalisation may change is checked
        // on its own.
        const std::size_t odd = Unicode::firstNotInertNFC(stringView(slice));
        if (odd < slice.size()) {
            canonical = false;
            if (checksUTF8 && !UTF8::isValid(slice.subspan(odd))) throw NotText();
        }
        firsts[i + 1] = std::size_t(linesIn(slice));
    });
    for (std::size_t i = 0; i < slices.size(); ++i) firsts[i + 1] += firsts[i];
    if (firsts.back() != std::size_t(lineCount)) throw LineSource::Changed();
    LineScan::forEachSlice(slices, [&](std::size_t i, ByteView slice) {
        std::size_t index = firsts[i];
        const char* bytes = reinterpret_cast<const char*>(slice.data());
        // Bounded by the count: a mapped file that shrinks meanwhile reads as zeros (and fails
        // the run once it is done), and never writes past the lines.
        for (std::size_t from = 0; from < slice.size() && index < firsts[i + 1];) {
            const void* lineFeed = std::memchr(bytes + from, '\n', slice.size() - from);
            const std::size_t to = lineFeed ? std::size_t(static_cast<const char*>(lineFeed) - bytes) : slice.size();
            lines[index++] = std::string_view(bytes + from, to - from);
            from = to + 1;
        }
    });
    return canonical;
}

void compilePatterns(const LineOperation& operation) {
    std::visit(
        [](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, LineOperations::ReplaceWithinLines>) {
                LineKeyPattern compiled(op.pattern);
            } else if constexpr (std::is_same_v<T, LineOperations::SortLines>) {
                if (op.keyPattern && !op.keyPattern->empty()) LineKeyPattern compiled(*op.keyPattern);
            } else if constexpr (std::is_same_v<T, LineOperations::SetOperation>) {
                LineKeyMaker compiled(op.options);
            }
        },
        operation);
}

std::optional<Counts> run(const LineOperation& operation, const LineSource& input, const LineSource* other,
                          const Settings& settings, const Write& write) {
    // A pattern that does not compile fails before anything is read, even for an empty input.
    compilePatterns(operation);
    LineOutput out(write, settings.documentNewline);
    std::optional<Ran> ran = std::visit(
        [&](const auto& op) -> std::optional<Ran> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, LineOperations::SortLines>)
                return sortLines(op, input, settings, out);
            else if constexpr (std::is_same_v<T, LineOperations::RemoveDuplicateLines> ||
                               std::is_same_v<T, LineOperations::SetOperation>)
                return keyedLines(operation, input, other, settings, out);
            else
                return filterLines(operation, input, settings, out);
        },
        operation);
    if (!ran) return std::nullopt;
    out.finish(ran->endsWithNewline);
    return ran->counts;
}

namespace {

// A failed write of the output, carried out of the run that called it.
struct OutputFailure {
    FileWriter::WriteError error;
};

} // namespace

FileWriter::WriteResult write(int descriptor, const LineOperation& operation, const LineSource& input,
                              const LineSource* other, const Settings& settings, std::optional<Counts>& counts) {
    try {
        counts = run(operation, input, other, settings, [descriptor](ByteView bytes) {
            if (auto written = FileWriter::writeBytes(descriptor, bytes); !written) throw OutputFailure{written.error()};
        });
    } catch (const OutputFailure& failure) {
        return failure.error;
    } catch (const LineSpill::Failure& failure) {
        return failure.error();
    } catch (const LineSource::Changed&) {
        return FileWriter::WriteError::fileChanged();
    }
    if (!counts) return FileWriter::WriteError::cancelled();
    return {};
}

} // namespace quorvex::StreamedLines
