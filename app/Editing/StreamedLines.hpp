#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "Editing/LineProcessor.hpp"
#include "Editing/LineSource.hpp"
#include "Engine/FileWriter.hpp"

namespace quorvex {

// Process Lines over texts of any size, in bounded memory. The operations of LineProcessor give
// the same lines, byte for byte and in the same order, but read their input a window at a time,
// on every processor: the filters and the replacement stream it; sort, natural sort,
// de-duplication and the set operations hold at most the memory budget and spill the rest to
// scratch files beside the output (LineSpill): sorted runs merged as they accumulate, as sort(1)
// does, and keys sent to buckets by their hash, each bucket then judged in memory on its own. A
// text that fits the budget is sorted in memory, and the keys that decide de-duplication and the
// set operations are held while they fit.
namespace StreamedLines {

// The budget of a run that is given none (the document window's).
inline constexpr int64_t defaultMemoryBudget = int64_t(256) << 20;
// The smallest budget a command line may ask for: below it the spilling runs take a great many
// passes over their files, and time grows by orders of magnitude.
inline constexpr int64_t smallestMemoryBudget = int64_t(64) << 10;
inline constexpr int64_t largestDefaultMemoryBudget = int64_t(4) << 30;
// The command line's budget when it is given none, as sort(1) chooses its own: an eighth of the
// machine's memory, at least defaultMemoryBudget and at most largestDefaultMemoryBudget.
int64_t machineMemoryBudget();

struct Settings {
    // What the operation may hold of the texts at once (lines, keys, their tables and buffers).
    int64_t memoryBudget = defaultMemoryBudget;
    // The output's path: spill files are made beside it.
    std::string spillBeside;
    // Every byte of the input must be UTF-8 (else NotText is thrown).
    bool requiresUTF8 = false;
    // For the set operations: each line written ends with these bytes instead of the lines being
    // joined by LF, as a document writes its lines. A line that ended with a line break (its CR
    // dropped) gets them; the last line of a text that ended without one gets none.
    std::optional<Bytes> documentNewline;
    CancellationQuery isCancelled;
};

struct Counts {
    int64_t linesIn = 0;
    int64_t linesOut = 0;
};

// The input holds a byte that is not UTF-8.
class NotText : public std::runtime_error {
public:
    NotText() : std::runtime_error("not UTF-8 text") {}
};

// Receives the result's bytes in order: the lines joined by LF, with a LF after the last one when
// the input ended with one (or was empty).
using Write = std::function<void(ByteView bytes)>;

// Throws LineProcessor::ProcessingError when a pattern of the operation does not compile.
void compilePatterns(const LineOperation& operation);

// Runs operation over the lines of input (each line without its LF, a CR before it kept); a set
// operation takes its second list from other (its own lines of the operation are not used).
// Absent when isCancelled answered true. Throws LineProcessor::ProcessingError before reading
// anything when a pattern does not compile (and while reading when the engine gives up on a
// line), LineSource::Changed, LineSpill::Failure, NotText, and whatever write throws.
std::optional<Counts> run(const LineOperation& operation, const LineSource& input, const LineSource* other,
                          const Settings& settings, const Write& write);

// run, writing the result to descriptor: the body of a FileWriter::performWrite stream. A write
// that fails, a spill file that cannot be made or written and a source that changed while it was
// read end it with that error, a cancelled run with cancelled; counts are set when it succeeded.
// Pattern errors and NotText are thrown as by run.
FileWriter::WriteResult write(int descriptor, const LineOperation& operation, const LineSource& input,
                              const LineSource* other, const Settings& settings, std::optional<Counts>& counts);

} // namespace StreamedLines
} // namespace quorvex
