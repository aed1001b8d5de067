/*
 * Reports how a delimited file is laid out and prints its first rows in aligned columns. csv
 * detects the dialect, measures the column widths with it and hands both to printAlignedRows.
 * Whether the file changed on disk is asked last, after all reading, and decides the exit status.
 */
#include <sstream>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Application/Headless/HeadlessFrame.hpp"
#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVParser.hpp"
#include "CSV/CSVText.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::HeadlessCommands {

namespace {

// Rows come from this many leading bytes at most, which bounds the copied text; a large row limit
// may therefore print fewer rows than asked.
constexpr int64_t rowHeadLength = 1'048'576;

void printAlignedRows(const MappedFile& file, const CSVDialect& dialect, const CSVColumnLayout& layout,
                      int64_t rowLimit) {
    std::string text = UTF8::repaired(file.bytes({0, std::min(file.size(), rowHeadLength)}));
    int64_t printed = 0;
    std::size_t start = 0;
    // start may equal the size: after "a,b\n" it is 4, the line is empty, and the missing LF ends
    // the loop.
    while (printed < rowLimit && start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string_view line(text.data() + start, (lf == std::string::npos ? text.size() : lf) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are not printed and do not count towards the limit.
        if (!line.empty()) {
            HeadlessFrame::report(layout.alignedRow(CSVParser::fields(line, dialect)));
            ++printed;
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
}

} // namespace

int32_t csv(const std::string& path, int64_t rowLimit) {
    auto file = HeadlessFrame::open(path);
    if (!file) {
        HeadlessFrame::cannotOpen(path, "error: cannot open " + path);
        return 1;
    }
    auto dialect = CSVDialect::detect(*file, TextEncoding::utf8);
    if (!dialect) {
        HeadlessFrame::report("not delimited data");
        return 1;
    }
    auto layout = CSVColumnLayout::measure(*file, *dialect, TextEncoding::utf8);
    HeadlessFrame::report("delimiter: " + (dialect->delimiter == "\t" ? std::string("\\t") : dialect->delimiter));
    HeadlessFrame::report("quote: " + dialect->quote.value_or(""));
    HeadlessFrame::report(std::string("header row: ") + (dialect->hasHeaderRow ? "true" : "false"));
    std::ostringstream widths;
    widths << "columns: [";
    for (std::size_t k = 0; k < layout.columnWidths.size(); ++k) widths << (k ? ", " : "") << layout.columnWidths[k];
    widths << "]";
    HeadlessFrame::report(widths.str());
    printAlignedRows(*file, *dialect, layout, rowLimit);
    return HeadlessFrame::changedOnDisk(*file, "error: ") ? 1 : 0;
}

} // namespace quorvex::HeadlessCommands
