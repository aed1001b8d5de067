/*
 * Counts a file's lines, words and characters and reports them with its size and encoding. The
 * encoding is detected first because the scan is constructed with it, and the report waits until
 * the file is known not to have shrunk during the scan.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/StatisticsScan.hpp"

namespace quorvex::HeadlessCommands {

int32_t stats(const std::string& path) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "Quorvex: cannot stat " + path);
        return 1;
    }
    const FileFormat format = FileFormat::detect(*file);
    // One pass counts lines, words and characters alike.
    StatisticsScan scan(format.textEncoding.value_or(TextEncoding::utf8));
    scan.runSynchronously(*file);
    if (HeadlessFrame::changedOnDisk(*file, "Quorvex: ")) return 1;
    HeadlessFrame::report("file:    " + path);
    HeadlessFrame::report("size:    " + std::to_string(file->size()) + " bytes");
    // This is the name detection gave. The fallback to UTF-8 affects only how the scan counts, not
    // what is printed here.
    HeadlessFrame::report("encoding: " + format.encoding);
    HeadlessFrame::report("lines:   " + std::to_string(scan.lineCount()));
    HeadlessFrame::report("words:   " + std::to_string(scan.wordCount()));
    HeadlessFrame::report("chars:   " + std::to_string(scan.characterCount()));
    return 0;
}

} // namespace quorvex::HeadlessCommands
