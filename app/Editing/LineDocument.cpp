#include "Editing/LineDocument.hpp"

#include <cstring>

namespace quorvex {

namespace {

std::vector<std::string_view> splitLines(ByteView bytes, CarriageReturns carriageReturns, bool& endedWithNewline,
                                         const PageRelease& release) {
    std::vector<std::string_view> lines;
    endedWithNewline = false;
    if (bytes.empty()) return lines;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    // Bytes split between page releases.
    constexpr std::size_t releaseStretch = 8 << 20;
    std::size_t start = 0, released = 0;
    while (start < size) {
        if (release && start - released >= releaseStretch) {
            release({data + released, start - released});
            released = start;
        }
        const void* found = std::memchr(data + start, '\n', size - start);
        if (!found) {
            lines.emplace_back(data + start, size - start);
            if (release) release({data + released, size - released});
            return lines;
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t contentEnd = end;
        if (carriageReturns == CarriageReturns::dropBeforeLineFeed && contentEnd > start && data[contentEnd - 1] == '\r')
            --contentEnd;
        lines.emplace_back(data + start, contentEnd - start);
        start = end + 1;
    }
    if (release) release({data + released, size - released});
    endedWithNewline = true;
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
    std::vector<std::string_view> views;
    views.reserve(lines.size());
    std::size_t offset = 0;
    for (auto line : lines) {
        views.emplace_back(storage->data() + offset, line.size());
        offset += line.size();
    }
    return LineList(std::move(views), {std::move(storage)});
}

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
    for (auto line : from) total += line.size() + newline.size();
    result.reserve(total);
    write(from, [&](ByteView piece) { result.insert(result.end(), piece.begin(), piece.end()); });
    return result;
}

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
