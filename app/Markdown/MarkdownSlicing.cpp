#include "Markdown/MarkdownSlicing.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

namespace quorvex::MarkdownSlicing {

namespace {

struct Line {
    const uint8_t* text;
    size_t length; // without the line feed
};

// Columns of leading white space, a tab taken as reaching the next multiple of four; stops at 4.
size_t indentation(Line line, size_t& at) {
    size_t columns = 0;
    at = 0;
    while (at < line.length && columns < 4) {
        if (line.text[at] == ' ') ++columns;
        else if (line.text[at] == '\t') columns += 4 - columns % 4;
        else break;
        ++at;
    }
    return columns;
}

bool isBlank(Line line) {
    return std::all_of(line.text, line.text + line.length, [](uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r'; });
}

// A run of three or more backticks or tildes after at most three columns: the fence character and
// the run's length, or a zero length.
std::pair<uint8_t, size_t> fence(Line line) {
    size_t at = 0;
    if (indentation(line, at) >= 4 || at >= line.length) return {0, 0};
    const uint8_t mark = line.text[at];
    if (mark != '`' && mark != '~') return {0, 0};
    size_t run = 0;
    while (at + run < line.length && line.text[at + run] == mark) ++run;
    return run >= 3 ? std::pair{mark, run} : std::pair<uint8_t, size_t>{0, 0};
}

bool closesFence(Line line, uint8_t mark, size_t length) {
    const auto [closing, run] = fence(line);
    if (closing != mark || run < length) return false;
    size_t at = 0;
    indentation(line, at);
    return isBlank({line.text + at + run, line.length - at - run});
}

// "[label]: destination" on one line; footnote definitions ("[^…]") are blocks of their own.
bool isLinkDefinition(Line line) {
    size_t at = 0;
    if (indentation(line, at) >= 4 || at + 1 >= line.length || line.text[at] != '[' || line.text[at + 1] == '^') return false;
    const auto* close = static_cast<const uint8_t*>(std::memchr(line.text + at, ']', line.length - at));
    if (!close || close == line.text + at + 1) return false;
    const size_t colon = size_t(close - line.text) + 1;
    return colon < line.length && line.text[colon] == ':' && !isBlank({line.text + colon + 1, line.length - colon - 1});
}

// "[^label]:" after at most three columns: a footnote definition, a block that runs to the next
// block boundary (its later paragraphs are indented).
bool isFootnoteDefinition(Line line) {
    size_t at = 0;
    if (indentation(line, at) >= 4 || at + 2 >= line.length || line.text[at] != '[' || line.text[at + 1] != '^') return false;
    const auto* close = static_cast<const uint8_t*>(std::memchr(line.text + at + 2, ']', line.length - at - 2));
    if (!close || close == line.text + at + 2) return false;
    const size_t colon = size_t(close - line.text) + 1;
    return colon < line.length && line.text[colon] == ':';
}

struct Boundary {
    size_t offset;
    int64_t line;
};

} // namespace

Slice around(ByteView markdown, int64_t line, size_t before, size_t after) {
    const uint8_t* const data = markdown.data();
    const size_t length = markdown.size();
    std::vector<Boundary> boundaries;
    std::vector<Line> definitions;
    std::vector<size_t> footnotes; // indices of the boundaries that start a footnote definition
    size_t target = length;
    bool previousBlank = true;
    bool previousDefinition = false;
    uint8_t fenceMark = 0;
    size_t fenceLength = 0;
    int64_t number = 1;
    for (size_t offset = 0; offset < length; ++number) {
        const auto* feed = static_cast<const uint8_t*>(std::memchr(data + offset, '\n', length - offset));
        const size_t next = feed ? size_t(feed - data) + 1 : length;
        const Line text{data + offset, (feed ? size_t(feed - data) : length) - offset};
        if (number == line) target = offset;
        if (fenceLength > 0) {
            if (closesFence(text, fenceMark, fenceLength)) fenceLength = 0;
            previousBlank = previousDefinition = false;
        } else {
            const bool blank = isBlank(text);
            size_t at = 0;
            const bool startsBlock = previousBlank && !blank && indentation(text, at) < 4;
            if (startsBlock) {
                if (isFootnoteDefinition(text)) footnotes.push_back(boundaries.size());
                boundaries.push_back({offset, number});
            }
            const bool definition = (startsBlock || previousDefinition) && isLinkDefinition(text);
            if (definition) definitions.push_back(text);
            std::tie(fenceMark, fenceLength) = fence(text);
            previousBlank = blank;
            previousDefinition = definition;
        }
        offset = next;
    }
    if (line <= 1) target = 0;

    Slice slice;
    slice.end = length;
    const size_t earliest = target > before ? target - before : 0;
    for (const Boundary& boundary : boundaries) {
        if (boundary.offset > earliest) break;
        slice.begin = boundary.offset;
        slice.firstLine = boundary.line;
    }
    const size_t latest = target >= length || length - target <= after ? length : target + after;
    const auto end = std::find_if(boundaries.begin(), boundaries.end(),
                                  [&](const Boundary& boundary) { return boundary.offset >= latest && boundary.offset > slice.begin; });
    if (end != boundaries.end()) slice.end = end->offset;

    // After a document that ends in an open fence, definitions would read as code.
    if (slice.end == length && fenceLength > 0) return slice;
    for (const Line& definition : definitions) {
        const size_t offset = size_t(definition.text - data);
        if (offset >= slice.begin && offset < slice.end) continue;
        slice.definitions.append(reinterpret_cast<const char*>(definition.text), definition.length);
        slice.definitions += '\n';
    }
    // Footnotes are numbered and listed only where they are referenced, so every definition that
    // stands outside the slice comes along, each a block of its own.
    for (const size_t index : footnotes) {
        const size_t start = boundaries[index].offset;
        if (start >= slice.begin && start < slice.end) continue;
        size_t end = index + 1 < boundaries.size() ? boundaries[index + 1].offset : length;
        while (end > start && (data[end - 1] == '\n' || data[end - 1] == '\r' || data[end - 1] == ' ' || data[end - 1] == '\t')) --end;
        slice.definitions += '\n';
        slice.definitions.append(reinterpret_cast<const char*>(data + start), end - start);
        slice.definitions += '\n';
    }
    return slice;
}

} // namespace quorvex::MarkdownSlicing
