/*
 * Replaces a literal pattern in a file, writes the result to the output path and reports the
 * sizes, the rule and the time. Pattern and replacement first become bytes in the file's working
 * encoding, and the writer is given those bytes rather than the text. The report lines are printed
 * only after a successful write, and they move to standard error when the result itself goes to
 * standard output.
 */
#include <sys/stat.h>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Application/Headless/RuleLine.hpp"
#include "Engine/CancelToken.hpp"
#include "Engine/FileWriter.hpp"
#include "Search/ReplacementRule.hpp"

namespace quorvex::HeadlessCommands {

int32_t replace(const std::string& pattern, const std::string& replacement, const std::string& inputPath,
                const std::string& outputPath) {
    const std::string failure = "Quorvex: cannot replace (bad input or invalid rule)";
    auto file = HeadlessFrame::open(inputPath);
    if (!file) {
        HeadlessFrame::cannotOpen(inputPath, failure);
        return 1;
    }
    auto rule = ReplacementRule::make(pattern, replacement, HeadlessFrame::workingEncoding(*file));
    if (!rule) {
        // Shares its sentence with a file that cannot be opened, so the wording names both causes.
        HeadlessFrame::error(failure);
        return 1;
    }
    HeadlessFrame::writesTo(outputPath);
    HeadlessFrame::Stopwatch clock;
    // The writer takes a token, but nothing in this function cancels it.
    CancelToken token;
    FileWriter::WriteResult written = FileWriter::saveLiteralReplacementSynchronously(
        *file, rule->patternBytes, rule->replacementBytes, FileWriter::WriteDestination::commandLineOutput(outputPath, *file), token);
    const double seconds = clock.seconds();
    if (!written) {
        // Placed all the same, the file is only told of what it lost.
        HeadlessFrame::error((written.placed() ? "Quorvex: " : "Quorvex: save failed: ") + written.error().description());
        // A file that was placed with an error still gives status 1, so a script can notice the
        // loss.
        return 1;
    }
    // A stream has no size of its own to show.
    struct stat info;
    // The figure is -1 for a stream and for an output that stat cannot reach. The stream test
    // comes first, so stat is not called for a stream.
    const int64_t outputSize =
        !FileWriter::isStreamOutput(outputPath) && ::stat(outputPath.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
    HeadlessFrame::report("input:   " + inputPath + " (" + std::to_string(file->size()) + " bytes)");
    HeadlessFrame::report("output:  " + outputPath + " (" + std::to_string(outputSize) + " bytes)");
    HeadlessFrame::report(ruleLine(pattern, replacement));
    HeadlessFrame::report(HeadlessFrame::timing("wrote:   %.3f s", seconds));
    return 0;
}

} // namespace quorvex::HeadlessCommands
