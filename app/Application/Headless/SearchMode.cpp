/*
 * Searches a file for a literal text or a regular expression and reports the match count, some or
 * all positions and the scan time. Both modes build a SearchScan for the file's encoding, run it
 * to its end on the calling thread, and refuse to report if the file shrank meanwhile. A literal
 * can fail by being empty or impossible to encode, a regular expression by not compiling or by
 * failing during the scan. Positions are byte offsets into the file, not characters or lines.
 */
#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "Engine/FileFormat.hpp"
#include "Search/RegexDiagnostics.hpp"
#include "Search/RegexOptions.hpp"
#include "Search/SearchScan.hpp"

namespace quorvex::HeadlessCommands {

namespace {

// The detected encoding, UTF-8 when detection gives none (UTF-16, binary).
TextEncoding searchEncoding(const MappedFile& file) {
    return FileFormat::detect(file).textEncoding.value_or(TextEncoding::utf8);
}

// Runs the scan over the whole file on this thread, with the match limit the window would use.
double runTimed(SearchScan& scan, const std::shared_ptr<MappedFile>& file) {
    // Only the scan lies between the start of the clock and its reading, so opening the file,
    // detecting its encoding and compiling a pattern are left out.
    HeadlessFrame::Stopwatch clock;
    scan.runSynchronously(std::shared_ptr<const MappedFile>(file));
    return clock.seconds();
}

std::string matchesLine(const SearchScan& scan) { return HeadlessFrame::matches(scan.matchCount(), scan.isCapped()); }

} // namespace

int32_t search(const std::string& pattern, const std::string& path) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "Quorvex: cannot search " + path);
        return 1;
    }
    // Tested after the file is opened, so a path that cannot be opened is the fault reported when
    // both are wrong.
    if (pattern.empty()) {
        HeadlessFrame::error("Quorvex: cannot search for an empty query");
        return 1;
    }
    auto scan = SearchScan::literal(pattern, true, SearchScan::defaultScanWindow, searchEncoding(*file));
    if (!scan) {
        HeadlessFrame::error("Quorvex: the query has characters that the encoding of " + path + " cannot hold");
        return 1;
    }
    const double seconds = runTimed(*scan, file);
    if (HeadlessFrame::changedOnDisk(*file, "Quorvex: ")) return 1;
    HeadlessFrame::report("file:    " + path);
    // The length is that of the scan's own query bytes, not of the argument. The two can differ:
    // "é" takes two bytes in UTF-8 and one in Latin-1.
    HeadlessFrame::report("query:   \"" + pattern + "\" (" + std::to_string(scan->queryBytes().size()) + " bytes)");
    HeadlessFrame::report(matchesLine(*scan));
    // Lists five matches at most. With three matches, index 3 has no offset and the loop stops
    // there.
    for (int64_t i = 0; i < 5; ++i) {
        std::optional<int64_t> offset = scan->matchOffset(i);
        if (!offset) break;
        HeadlessFrame::report("  match[" + std::to_string(i) + "] at byte " + std::to_string(*offset));
    }
    HeadlessFrame::report(HeadlessFrame::timing("scanned: %.3f s", seconds));
    return 0;
}

int32_t searchRegularExpression(const std::string& pattern, const std::string& path, bool listAll) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "Quorvex: cannot search " + path);
        return 1;
    }
    auto scan = SearchScan::regularExpression(pattern, RegexOptions{}, SearchScan::defaultScanWindow, searchEncoding(*file));
    if (!scan) {
        HeadlessFrame::error("Quorvex: " + RegexDiagnostics::invalidPatternMessage(pattern, RegexOptions{}.engineFlags()));
        // A pattern that does not compile gives 2, while file and scan failures give 1, so a
        // script can tell them apart.
        return 2;
    }
    const double seconds = runTimed(*scan, file);
    if (HeadlessFrame::changedOnDisk(*file, "Quorvex: ")) return 1;
    // A pattern that compiled can still fail while it runs, so the reason is asked for after the
    // scan and before the first report line.
    if (std::optional<std::string> reason = scan->failureReason()) {
        HeadlessFrame::error("Quorvex: " + *reason);
        return 1;
    }
    HeadlessFrame::report("file:    " + path);
    HeadlessFrame::report("pattern: " + pattern);
    HeadlessFrame::report(matchesLine(*scan));
    if (listAll) {
        // The range from 0 to the largest int64_t takes in every offset, so no recorded match is
        // left out. Each line is offset and length: a match of 4 bytes at offset 10 prints "10:4".
        for (ByteRange match : scan->matches({0, std::numeric_limits<int64_t>::max()})) {
            HeadlessFrame::report(std::to_string(match.lowerBound) + ":" + std::to_string(match.count()));
        }
    } else {
        // Asks for the same full range and prints its first five matches at most, numbered from 0.
        std::vector<ByteRange> first = scan->matches({0, std::numeric_limits<int64_t>::max()});
        for (std::size_t i = 0; i < first.size() && i < 5; ++i) {
            HeadlessFrame::report("  match[" + std::to_string(i) + "] at byte " + std::to_string(first[i].lowerBound) +
                                  ", " + std::to_string(first[i].count()) + " bytes");
        }
    }
    HeadlessFrame::report(HeadlessFrame::timing("scanned: %.3f s", seconds));
    return 0;
}

} // namespace quorvex::HeadlessCommands
