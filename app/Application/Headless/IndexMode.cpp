/*
 * Builds the line index of one file on the calling thread, then reports the file's size, line and
 * row counts and the build time. The report starts only after the check that the file did not
 * shrink, so a run that fails there prints no figures.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/LineIndex.hpp"

namespace quorvex::HeadlessCommands {

int32_t index(const std::string& path) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "Quorvex: cannot open " + path);
        return 1;
    }
    LineIndex lineIndex;
    HeadlessFrame::Stopwatch clock;
    lineIndex.buildSynchronously(*file);
    // Read before the check and the printing, so that the figure covers the index build alone.
    const double seconds = clock.seconds();
    if (HeadlessFrame::changedOnDisk(*file, "Quorvex: ")) return 1;
    HeadlessFrame::report("file:    " + path);
    HeadlessFrame::report("size:    " + HeadlessFrame::size(file->size()));
    HeadlessFrame::report("lines:   " + std::to_string(lineIndex.lineCount()));
    HeadlessFrame::report("rows:    " + std::to_string(lineIndex.totalVisualRows()) + "  (visual rows at default wrap)");
    HeadlessFrame::report(HeadlessFrame::timing("indexed: %.3f s", seconds));
    return 0;
}

} // namespace quorvex::HeadlessCommands
