#include "Editing/StreamedLines.hpp"

#include <unistd.h>

#include <algorithm>

#include "Editing/LineKeyMaker.hpp"
#include "Editing/LineSpill.hpp"
#include "Editing/StreamedLinesSteps.hpp"

namespace quorvex::StreamedLines {

int64_t machineMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return defaultMemoryBudget;
    return std::clamp<int64_t>(int64_t(pages) * pageSize / 8, defaultMemoryBudget, largestDefaultMemoryBudget);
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
