/*
 * Shows what a literal replacement would make of the first rows of a file, without writing a file.
 * The rule is made in the file's working encoding and given to an EditModel, which holds the
 * matches, while a LineIndex supplies the rows. The bytes of each row pass through the model and
 * are decoded for printing.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Application/Headless/RuleLine.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/UTF8.hpp"
#include "Search/EditModel.hpp"
#include "Search/ReplacementRule.hpp"
#include "Search/SearchScan.hpp"

namespace quorvex::HeadlessCommands {

namespace {

constexpr int64_t previewRows = 20;

} // namespace

int32_t preview(const std::string& pattern, const std::string& replacement, const std::string& path) {
    const std::string failure = "Quorvex: cannot preview (bad file or invalid rule)";
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, failure);
        return 1;
    }
    const TextEncoding encoding = HeadlessFrame::workingEncoding(*file);
    auto rule = ReplacementRule::make(pattern, replacement, encoding);
    if (!rule) {
        HeadlessFrame::error(failure);
        return 1;
    }
    LineIndex lineIndex;
    lineIndex.buildSynchronously(*file);
    EditModel model;
    // The match count and the transformed rows below both come from the model, so the rule has to
    // be set before either is read.
    model.setRuleSynchronously(*rule, file);
    HeadlessFrame::report("file:    " + path);
    HeadlessFrame::report(ruleLine(pattern, replacement));
    const auto& scan = model.matches();
    HeadlessFrame::report(HeadlessFrame::matches(scan ? scan->matchCount() : 0, scan && scan->isCapped()));
    HeadlessFrame::report("--- first rows (edited preview) ---");
    const int64_t rows = std::min(previewRows, lineIndex.totalVisualRows());
    // Without rows there is nothing to list, but the file is still checked before the run counts
    // as a success.
    if (rows <= 0) return HeadlessFrame::changedOnDisk(*file, "Quorvex: ") ? 1 : 0;
    for (const auto& row : lineIndex.visualLines({VisualRow(0), VisualRow(rows)}, *file)) {
        const Bytes shown = model.transformedBytes(row.byteRange, file->bytes());
        // Document lines are numbered from 0 inside and from 1 in the report. The transformed
        // bytes are still in the file's encoding, so they are decoded first and then turned into
        // UTF-8.
        HeadlessFrame::report(std::to_string(row.documentLine.value + 1) + ": " + UTF8::fromUTF16(encoding.decode(shown)));
    }
    // Asked last because fetching the rows reads the mapping too. A run can therefore print its
    // rows and still return 1.
    return HeadlessFrame::changedOnDisk(*file, "Quorvex: ") ? 1 : 0;
}

} // namespace quorvex::HeadlessCommands
