/*
 * Replaces the matches of a regular expression in a file, writes the result and reports the count
 * and the time. The rule is compiled first, so a bad pattern ends the run before the index is
 * built or the output is touched. The mapped file and its line index then form an unedited
 * document, and the rewriter reads a snapshot of it.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Engine/UndoStack.hpp"
#include "Search/RegexDiagnostics.hpp"
#include "Search/RegexOptions.hpp"

namespace quorvex::HeadlessCommands {

int32_t replaceRegularExpression(const std::string& pattern, const std::string& replacementTemplate,
                                 const std::string& inputPath, const std::string& outputPath) {
    auto file = HeadlessFrame::open(inputPath);
    if (!file) {
        HeadlessFrame::cannotOpen(inputPath, "Quorvex: cannot open " + inputPath);
        return 1;
    }
    // Line anchors only, case-sensitive; the text is matched as UTF-8 whatever its encoding.
    auto rule = RegexReplacementRule::make(pattern, replacementTemplate, RegexOptions{});
    if (!rule) {
        // The pattern as given, then what is wrong with it.
        const auto reason = RegexDiagnostics::reason(pattern, RegexOptions{}.engineFlags());
        // An empty pattern has nothing to quote, so it gets a sentence of its own. The general
        // words stand in when the diagnostics give no reason.
        HeadlessFrame::error(pattern.empty() ? std::string("Quorvex: invalid pattern: the pattern is empty")
                                             : "Quorvex: invalid pattern " + pattern + ": " + reason.value_or("Invalid pattern"));
        return 1;
    }
    // The rewrite reads an unedited document exactly as the window's streamed Replace All does.
    auto lineIndex = std::make_shared<LineIndex>();
    // The index is finished before the document takes a share in it. The clock starts later, so
    // this work is not part of the reported time.
    lineIndex->buildSynchronously(*file);
    auto document = EditedDocument::unedited(file, lineIndex);
    // Has to precede the report lines at the end, which would otherwise mix with a result sent to
    // standard output.
    HeadlessFrame::writesTo(outputPath);
    HeadlessFrame::Stopwatch clock;
    CancelToken token;
    StreamedRewriter::CountResult result = StreamedRewriter::saveRegexReplacementSynchronously(
        document->snapshot(), *rule, FileWriter::WriteDestination::commandLineOutput(outputPath, *file), token);
    // The count is read only after this test, so a failed rewrite reports no number of
    // replacements.
    if (!result.succeeded()) {
        HeadlessFrame::error("Quorvex: " + result.errorDescription());
        return 1;
    }
    HeadlessFrame::report("file:     " + inputPath);
    HeadlessFrame::report("replaced: " + std::to_string(result.count));
    HeadlessFrame::report(HeadlessFrame::timing("took:     %.3f s", clock.seconds()));
    return 0;
}

} // namespace quorvex::HeadlessCommands
