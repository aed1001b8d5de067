/*
 * Prints a file's first visual rows as UTF-8, taking each row's byte range from a line index built
 * beforehand over the whole file.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::HeadlessCommands {

int32_t dump(const std::string& path, int64_t rowLimit) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "Quorvex: cannot open " + path);
        return 1;
    }
    const TextEncoding encoding = HeadlessFrame::workingEncoding(*file);
    LineIndex lineIndex;
    lineIndex.buildSynchronously(*file);
    // With 20 rows asked of a file that has 3, the range becomes 0 to 3.
    const int64_t rows = std::min(rowLimit, lineIndex.totalVisualRows());
    // With no rows to print, a file that changed on disk still gives status 1.
    if (rows <= 0) return HeadlessFrame::changedOnDisk(*file, "Quorvex: ") ? 1 : 0;
    for (const auto& row : lineIndex.visualLines({VisualRow(0), VisualRow(rows)}, *file)) {
        std::string text = UTF8::fromUTF16(encoding.decode(file->bytes(row.byteRange)));
        if (!text.empty() && text.back() == '\r') text.pop_back();
        HeadlessFrame::report(text);
    }
    return HeadlessFrame::changedOnDisk(*file, "Quorvex: ") ? 1 : 0;
}

} // namespace quorvex::HeadlessCommands
