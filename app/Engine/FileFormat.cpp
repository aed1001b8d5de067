#include "Engine/FileFormat.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/UTF8.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

struct EncodingGuess {
    const char* label;
    std::optional<TextEncoding> encoding;
};

// Moves window edges inside the file off cut UTF-8 sequences so that only whole characters are
// judged. Edges at the start and end of the file stay, so a file ending in a cut sequence fails.
ByteRange trimmed(ByteView bytes, ByteRange window) {
    const int64_t size = int64_t(bytes.size());
    int64_t start = window.lowerBound;
    int64_t end = window.upperBound;
    if (start > 0) {
        for (int steps = 0; steps < 3 && start < size && UTF8::isContinuation(bytes[std::size_t(start)]); ++steps) ++start;
    }
    if (end < size && end > 0) {
        for (int steps = 0; steps < 3 && end > 0 && UTF8::isContinuation(bytes[std::size_t(end - 1)]); ++steps) --end;
        if (end > 0 && bytes[std::size_t(end - 1)] >= 0x80) --end; // the lead byte of the cut sequence
    }
    if (end < start) return {start, start};
    return {start, end};
}

EncodingGuess detectEncoding(ByteView bytes, int64_t headCount, const FileFormat::Limits& limits) {
    if (headCount >= 2) {
        if (bytes[0] == 0xFE && bytes[1] == 0xFF) return {"UTF-16 BE", std::nullopt};
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) return {"UTF-16 LE", std::nullopt};
        if (headCount >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return {"UTF-8", TextEncoding::utf8};
    }
    if (headCount > 0 && std::memchr(bytes.data(), 0, std::size_t(headCount))) return {"Binary", std::nullopt};
    for (ByteRange window : FileFormat::sampleWindows(int64_t(bytes.size()), limits)) {
        ByteRange judged = trimmed(bytes, window);
        if (!UTF8::isValid(bytes.subspan(std::size_t(judged.lowerBound), std::size_t(judged.count()))))
            return {"Windows-1252", TextEncoding::windows1252};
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
    const int64_t headCount = std::min<int64_t>(int64_t(bytes.size()), limits.headCount);
    EncodingGuess guess = detectEncoding(bytes, headCount, limits);
    return {guess.label, detectLineEnding(bytes, headCount), guess.encoding};
}

FileFormat FileFormat::detect(const MappedFile& file, const Limits& limits) { return detect(file.bytes(), limits); }

} // namespace quorvex
