#include "Engine/FileFormat.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/UTF8.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

struct EncodingGuess {
    const char* label;
    std::optional<TextEncoding> encoding;
};

// Moves window edges inside the file off cut UTF-8 sequences so that only whole characters are
// judged. Edges at the start and end of the file stay, so a file ending in a cut sequence fails.
// bytes are the window's own.
ByteView trimmed(ByteView bytes, ByteRange window, int64_t size) {
    int64_t start = 0;
    int64_t end = int64_t(bytes.size());
    if (window.lowerBound > 0) {
        for (int steps = 0; steps < 3 && start < end && UTF8::isContinuation(bytes[std::size_t(start)]); ++steps) ++start;
    }
    if (window.upperBound < size && end > 0) {
        for (int steps = 0; steps < 3 && end > start && UTF8::isContinuation(bytes[std::size_t(end - 1)]); ++steps) --end;
        if (end > start && bytes[std::size_t(end - 1)] >= 0x80) --end; // the lead byte of the cut sequence
    }
    if (end < start) end = start;
    return bytes.subspan(std::size_t(start), std::size_t(end - start));
}

// windowBytes(range) answers the bytes of a sampled window, or nothing when they cannot be read.
template <class WindowBytes>
EncodingGuess detectEncoding(ByteView head, int64_t size, const FileFormat::Limits& limits, WindowBytes&& windowBytes) {
    const int64_t headCount = int64_t(head.size());
    if (headCount >= 2) {
        if (head[0] == 0xFE && head[1] == 0xFF) return {"UTF-16 BE", std::nullopt};
        if (head[0] == 0xFF && head[1] == 0xFE) return {"UTF-16 LE", std::nullopt};
        if (headCount >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return {"UTF-8", TextEncoding::utf8};
    }
    if (headCount > 0 && std::memchr(head.data(), 0, std::size_t(headCount))) return {"Binary", std::nullopt};
    for (ByteRange window : FileFormat::sampleWindows(size, limits)) {
        std::optional<ByteView> bytes = windowBytes(window);
        if (bytes && !UTF8::isValid(trimmed(*bytes, window, size))) return {"Windows-1252", TextEncoding::windows1252};
    }
    return {"UTF-8", TextEncoding::utf8};
}

} // namespace

std::vector<ByteRange> FileFormat::sampleWindows(int64_t size, const Limits& limits) {
    if (size <= limits.wholeFileLimit || size <= limits.windowLength || limits.windowCount < 2) return {{0, size}};
    std::vector<ByteRange> windows;
    windows.reserve(std::size_t(limits.windowCount));
    const int64_t span = size - limits.windowLength;
    for (int64_t k = 0; k < limits.windowCount; ++k) {
        // span * k fits easily: sizes are far below 2^63 / windowCount.
        int64_t start = span * k / (limits.windowCount - 1);
        windows.push_back({start, start + limits.windowLength});
    }
    return windows;
}

std::string FileFormat::detectLineEnding(ByteView bytes, int64_t count) {
    count = std::clamp<int64_t>(count, 0, int64_t(bytes.size()));
    if (count == 0) return "\u2014";
    const auto* data = bytes.data();
    if (const void* found = std::memchr(data, '\n', std::size_t(count))) {
        auto position = static_cast<const uint8_t*>(found) - data;
        return position > 0 && data[position - 1] == '\r' ? "CRLF" : "LF";
    }
    return std::memchr(data, '\r', std::size_t(count)) ? "CR" : "\u2014";
}

FileFormat FileFormat::detect(ByteView bytes, const Limits& limits) {
    const int64_t size = int64_t(bytes.size());
    const ByteView head = bytes.first(std::size_t(std::min<int64_t>(size, limits.headCount)));
    EncodingGuess guess = detectEncoding(head, size, limits, [&](ByteRange window) -> std::optional<ByteView> {
        return bytes.subspan(std::size_t(window.lowerBound), std::size_t(window.count()));
    });
    return {guess.label, detectLineEnding(head, int64_t(head.size())), guess.encoding};
}

// The head and the windows are read one after another into a buffer of their own. A file that
// came up short is judged on what could be read; its reader sees fileShrank().
FileFormat FileFormat::detect(const MappedFile& file, const Limits& limits) {
    const int64_t size = file.size();
    BlockReader reader(file);
    const Bytes head = [&] {
        std::optional<ByteView> bytes = reader.view({0, std::min(size, limits.headCount)});
        return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes();
    }();
    EncodingGuess guess = detectEncoding(head, size, limits, [&](ByteRange window) { return reader.view(window); });
    return {guess.label, detectLineEnding(head, int64_t(head.size())), guess.encoding};
}

} // namespace quorvex
