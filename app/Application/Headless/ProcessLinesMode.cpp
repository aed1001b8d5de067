/*
 * Runs one operation over the lines of a mapped file and streams the result to the output path
 * within a memory budget. The command-line words become a LineOperation, and bad words, a missing
 * second file and too small a budget are refused before the writer is called. FileWriter then
 * calls back with a descriptor, and the callback streams the lines and fills in the counts for the
 * report. Failures come back either as a write result or as an exception, and both end in an error
 * line and status 1.
 */
#include "Application/Headless/HeadlessCommands.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "Application/Headless/HeadlessFrame.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/StreamedLines.hpp"
#include "Engine/FileWriter.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex::HeadlessCommands {

namespace {

void printError(const std::string& text) { HeadlessFrame::error("error: " + text); }

// What failed, with the system's reason where there is one.
std::string writeFailure(const FileWriter::WriteError& error, const std::string& destination) {
    using Kind = FileWriter::WriteError::Kind;
    // The kinds with a wording of their own come first, since the general form at the end needs an
    // error number to explain.
    if (error.kind == Kind::notRegularFile) return destination + " is not a regular file";
    if (error.kind == Kind::noDestination) return "no output path";
    // For this kind a reason that is not empty is printed as the place where the temporary file
    // was to go, not as an explanation.
    if (error.kind == Kind::cannotOpenTempFile && !error.reason.empty())
        return "cannot create a temporary file in " + error.reason + ": " + std::strerror(error.errorNumber);
    // An error number of 0 would make strerror describe no error at all, so the error's own
    // description is used. Failures of a write in place take that description even when they have
    // a number.
    if (error.errorNumber == 0 || error.kind == Kind::cannotWriteInPlace || error.kind == Kind::inPlaceFailed)
        return error.writing(destination).description();
    const char* what = error.kind == Kind::cannotOpenTempFile ? "cannot create a temporary file beside"
                       : error.kind == Kind::renameFailed     ? "cannot replace"
                                                              : "cannot write";
    return std::string(what) + " " + destination + ": " + std::strerror(error.errorNumber);
}

// Also tells processLines whether a word needs a second file.
std::optional<SetOperationKind> setOperationKind(const std::string& word) {
    if (word == "subtract") return SetOperationKind::subtract;
    if (word == "intersect") return SetOperationKind::intersect;
    if (word == "union") return SetOperationKind::union_;
    if (word == "symmetric-difference") return SetOperationKind::symmetricDifference;
    return std::nullopt;
}

// The operation a word names; absent for an unknown word and for a set operation without the
// other file's path.
std::optional<LineOperation> parseOperation(const std::string& word, const std::optional<std::string>& pattern,
                                            const std::optional<std::string>& replacement) {
    using namespace LineOperations;
    // For remove, keep and regex an absent pattern becomes empty text. The sorts are given the
    // optional itself, so they can tell an absent pattern from an empty one.
    const std::string text = pattern.value_or("");
    if (word == "dedupe") return RemoveDuplicateLines{};
    if (word == "remove") return RemoveLinesContaining{text, true};
    if (word == "keep") return KeepLinesContaining{text, true};
    if (word == "sort") return SortLines{false, pattern};
    if (word == "natural-sort") return SortLines{true, pattern};
    if (word == "regex") return ReplaceWithinLines{text, replacement.value_or("")};
    const std::optional<SetOperationKind> kind = setOperationKind(word);
    // For a set operation the pattern argument holds the other file's path, which is why it must
    // be present.
    if (!kind || !pattern) return std::nullopt;
    // Both lists keep the CRs of their CRLF lines for the output; the keys leave them out, so that
    // LF and CRLF lines of the same text match.
    LineMatchOptions options;
    options.dropsFinalCarriageReturn = true;
    // The member left empty here is not filled in later: the other file's lines reach
    // StreamedLines::write as a separate source.
    return SetOperation{*kind, {}, options};
}

// Spilling reads several files at once: as many as the system allows, though runs stay within a
// few hundred.
void allowManyOpenFiles() {
    // Raises the soft limit to the hard limit, which a process may do without privileges. It
    // applies to the whole process, and if either call fails the run goes on with the limit it
    // had.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int32_t processLines(const std::string& operationWord, const std::string& inputPath, const std::string& outputPath,
                     const std::optional<std::string>& pattern, const std::optional<std::string>& replacement,
                     std::optional<int64_t> memoryBudget) {
    auto input = MappedFile::open(inputPath);
    if (!input) {
        HeadlessFrame::cannotOpen(inputPath, "error: cannot read " + inputPath);
        return 1;
    }
    // Asked before parseOperation, which gives nothing both for this case and for an unknown word.
    // Testing here lets the missing path have its own message.
    if (!pattern && setOperationKind(operationWord)) {
        printError("the other file is missing: " + operationWord + " takes its path after the output path");
        return 1;
    }
    auto operation = parseOperation(operationWord, pattern, replacement);
    if (!operation) {
        printError("unknown operation " + operationWord);
        return 1;
    }
    std::shared_ptr<MappedFile> otherFile;
    if (std::holds_alternative<LineOperations::SetOperation>(*operation)) {
        // parseOperation returns a set operation only when a pattern was given, so the pattern
        // holds a value here.
        otherFile = MappedFile::open(*pattern);
        if (!otherFile) {
            HeadlessFrame::cannotOpen(*pattern, "error: cannot read " + *pattern);
            return 1;
        }
    }
    // Only a budget that was asked for is tested; the machine's own figure is used as it comes.
    if (memoryBudget && *memoryBudget < StreamedLines::smallestMemoryBudget) {
        printError("the memory budget must be at least " + std::to_string(StreamedLines::smallestMemoryBudget >> 10) +
                   "K (" + std::to_string(StreamedLines::smallestMemoryBudget) + " bytes)");
        return 1;
    }
    allowManyOpenFiles();
    const LineSource source = LineSource::file(input);
    // otherFile is null for operations on a single list. This source is still made, but its
    // address is passed on only when a second file was opened.
    const LineSource other = LineSource::file(otherFile);
    StreamedLines::Settings settings;
    settings.memoryBudget = memoryBudget.value_or(StreamedLines::machineMemoryBudget());
    // Beside the output, unless that is a stream: then beside the input.
    settings.spillBeside = FileWriter::isStreamOutput(outputPath) ? inputPath : outputPath;
    settings.requiresUTF8 = true;
    std::optional<StreamedLines::Counts> counts;
    try {
        // A pattern that does not compile is told before anything is written.
        StreamedLines::compilePatterns(*operation);
        HeadlessFrame::writesTo(outputPath);
        auto written = FileWriter::performWrite(FileWriter::WriteDestination::commandLineOutput(outputPath, *input), [&](int descriptor) {
            auto result = StreamedLines::write(descriptor, *operation, source, otherFile ? &other : nullptr, settings, counts);
            // Both files are asked only after write has returned, because either can shrink at any
            // moment while its lines are being read. The answer goes into the write result, so it
            // reaches the error branch below like other write failures.
            return FileWriter::checkingSource(result, input->fileShrank() || (otherFile && otherFile->fileShrank()));
        });
        if (!written) {
            printError(writeFailure(written.error(), outputPath));
            return 1;
        }
    } catch (const LineProcessor::ProcessingError& error) {
        printError(error.description());
        return 1;
    } catch (const StreamedLines::NotText&) {
        printError(inputPath + " is not UTF-8 text");
        return 1;
    }
    if (!counts) return 1; // never cancelled here
    // The counts are set inside the callback, so they are read only once the write has succeeded.
    HeadlessFrame::report(std::to_string(counts->linesIn) + " lines in, " + std::to_string(counts->linesOut) + " out");
    return 0;
}

} // namespace quorvex::HeadlessCommands
