/*
 * Cuts a text into lines that are views of its bytes, and joins lines back into a text.
 * LineDocument::viewing runs splitLines and hands the views to a LineList together with the owner
 * of the bytes; the copying constructor first makes such an owner, then takes the same path. Large
 * texts without a page release are cut on several threads, the rest in one forward pass. On the
 * way back, bytes collects the pieces that write produces, so both give the same result.
 */
#include "Editing/LineDocument.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/Dispatch.hpp"
#include "Platform/LargeBuffers.hpp"

namespace quorvex {

namespace {

// The line that starts at start, without its LF (and without the CR before it when asked); next
// is where the following line starts (size when this one is the last).
std::string_view lineAt(const char* data, std::size_t size, std::size_t start, CarriageReturns carriageReturns,
                        std::size_t& next) {
    const void* found = std::memchr(data + start, '\n', size - start);
    // Without a further LF the rest of the text is the last line, and a CR at its end stays.
    if (!found) {
        next = size;
        return {data + start, size - start};
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t contentEnd = end;
    // The test against start keeps an empty line from looking at the byte before it. Only one CR
    // goes: "a\r\r\n" becomes "a\r".
    if (carriageReturns == CarriageReturns::dropBeforeLineFeed && contentEnd > start && data[contentEnd - 1] == '\r')
        --contentEnd;
    next = end + 1;
    return {data + start, contentEnd - start};
}

// Large texts are cut on several threads: ranges that start just after a line feed are counted
// first, then each fills its own part of the list.
std::vector<std::string_view> splitLinesInParallel(const char* data, std::size_t size, CarriageReturns carriageReturns) {
    // One range for each 4 MiB, at most four per processor: 40 MiB on two processors gives min(10,
    // 8) = 8 ranges.
    const std::size_t ranges = std::clamp<std::size_t>(size / (4 << 20), 1, 4 * std::max<std::size_t>(Dispatch::activeProcessorCount(), 1));
    std::vector<std::size_t> bounds(ranges + 1, size);
    bounds[0] = 0;
    for (std::size_t r = 1; r < ranges; ++r) {
        // Starting no earlier than the previous bound keeps the bounds in order, even when one
        // line reaches past several cuts. Once no LF is left, the bound is size and the ranges
        // after it are empty.
        const std::size_t from = std::max(size / ranges * r, bounds[r - 1]);
        const void* found = from < size ? std::memchr(data + from, '\n', size - from) : nullptr;
        bounds[r] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1 : size;
    }
    std::vector<std::size_t> firsts(ranges + 1, 0);
    Dispatch::concurrentPerform(ranges, [&](std::size_t r) {
        std::size_t count = 0;
        for (std::size_t at = bounds[r]; at < bounds[r + 1]; ++count) {
            const void* found = std::memchr(data + at, '\n', bounds[r + 1] - at);
            at = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1 : bounds[r + 1];
        }
        firsts[r + 1] = count;
    });
    // Turns the counts into the index of each range's first line: counts 3, 0, 2 become 0, 3, 3,
    // 5, the last being the size of the list. Each range then fills only its own slots, so no lock
    // is needed.
    for (std::size_t r = 0; r < ranges; ++r) firsts[r + 1] += firsts[r];
    auto lines = LargeBuffers::make<std::string_view>(firsts[ranges]);
    Dispatch::concurrentPerform(ranges, [&](std::size_t r) {
        std::size_t index = firsts[r];
        // at goes in by value as the start and by reference as next, so the call also advances the
        // loop.
        for (std::size_t at = bounds[r]; at < bounds[r + 1];) lines[index++] = lineAt(data, size, at, carriageReturns, at);
    });
    return lines;
}

// An empty text has no lines, "a\n" has one and "a\n\n" two; endedWithNewline is what tells "a"
// from "a\n".
std::vector<std::string_view> splitLines(ByteView bytes, CarriageReturns carriageReturns, bool& endedWithNewline,
                                         const PageRelease& release) {
    std::vector<std::string_view> lines;
    endedWithNewline = false;
    if (bytes.empty()) return lines;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (!release && size >= (8 << 20)) {
        endedWithNewline = data[size - 1] == '\n';
        return splitLinesInParallel(data, size, carriageReturns);
    }
    // Bytes split between page releases.
    constexpr std::size_t releaseStretch = 8 << 20;
    std::size_t start = 0, released = 0;
    while (start < size) {
        // Asked before the next line is cut, so a stretch ends at a line start and can exceed 8
        // MiB by part of a line.
        if (release && start - released >= releaseStretch) {
            release({data + released, start - released});
            released = start;
        }
        lines.push_back(lineAt(data, size, start, carriageReturns, start));
    }
    if (release) release({data + released, size - released});
    endedWithNewline = data[size - 1] == '\n';
    return lines;
}

} // namespace

LineList::LineList(std::initializer_list<std::string_view> lines)
    : LineList(copying(std::span<const std::string_view>(lines.begin(), lines.size()))) {}

LineList::LineList(const std::vector<std::string>& lines) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    *this = copying(views);
}

LineList LineList::copying(std::span<const std::string_view> lines) {
    std::size_t total = 0;
    for (auto line : lines) total += line.size();
    auto storage = std::make_shared<std::string>();
    storage->reserve(total);
    for (auto line : lines) storage->append(line);
    // Views are made only once storage holds every byte, so no append can move the text under
    // them.
    std::vector<std::string_view> views;
    views.reserve(lines.size());
    std::size_t offset = 0;
    for (auto line : lines) {
        views.emplace_back(storage->data() + offset, line.size());
        offset += line.size();
    }
    return LineList(std::move(views), {std::move(storage)});
}

// The result includes the line breaks between the lines but not the one after the last: over both
// lines of "a\r\nb\n" it is the four bytes "a\r\nb".
std::string_view LineList::bytesSpanning(std::size_t begin, std::size_t end) const {
    if (begin >= end || end > views_.size()) return {};
    const auto first = reinterpret_cast<uintptr_t>(views_[begin].data());
    const auto last = reinterpret_cast<uintptr_t>(views_[end - 1].data()) + views_[end - 1].size();
    if (!first || last < first) return {};
    return {views_[begin].data(), static_cast<std::size_t>(last - first)};
}

bool operator==(const LineList& a, const LineList& b) {
    return a.views_.size() == b.views_.size() && std::equal(a.views_.begin(), a.views_.end(), b.views_.begin());
}

LineDocument::LineDocument(ByteView bytes, Bytes newline, CarriageReturns carriageReturns) {
    auto storage = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    *this = viewing(*storage, storage, std::move(newline), carriageReturns);
}

LineDocument LineDocument::viewing(ByteView bytes, LineList::Owner owner, Bytes newline, CarriageReturns carriageReturns,
                                   const PageRelease& release) {
    LineDocument document;
    bool ended = false;
    auto views = splitLines(bytes, carriageReturns, ended, release);
    document.lines = LineList(std::move(views), {std::move(owner)});
    document.newline = std::move(newline);
    document.endedWithNewline = ended;
    return document;
}

Bytes LineDocument::bytes(const LineList& from) const {
    Bytes result;
    std::size_t total = 0;
    // An upper bound: the last newline is counted even when write leaves it out.
    for (auto line : from) total += line.size() + newline.size();
    result.reserve(total);
    write(from, [&](ByteView piece) { result.insert(result.end(), piece.begin(), piece.end()); });
    return result;
}

// The line break and the final newline come from this document, the lines from the list given. The
// sink must use a piece before it returns, since the buffer is then cleared and refilled.
void LineDocument::write(const LineList& from, const std::function<void(ByteView)>& sink) const {
    constexpr std::size_t bufferSize = 1 << 20;
    std::string buffer;
    buffer.reserve(bufferSize);
    const std::string_view separator = stringView(newline);
    auto flush = [&] {
        if (!buffer.empty()) sink(byteView(buffer));
        buffer.clear();
    };
    for (std::size_t index = 0; index < from.size(); ++index) {
        std::string_view line = from[index];
        // Flushing first keeps the output in order. A line longer than the whole buffer then goes
        // to the sink directly, in one piece, and only its separator is buffered.
        if (buffer.size() + line.size() > bufferSize) {
            flush();
            if (line.size() > bufferSize) {
                sink(byteView(line));
                line = {};
            }
        }
        buffer.append(line);
        if (index + 1 < from.size() || endedWithNewline) buffer.append(separator);
    }
    flush();
}

} // namespace quorvex
