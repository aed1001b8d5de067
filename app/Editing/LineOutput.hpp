#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// The result of a streamed line tool, handed on in large writes: its lines joined by LF, with a LF
// after the last one when the text ended with one; or, for a document, each line ended with the
// document's newline instead of its own line break. Lines are taken one at a time, or as runs of
// whole lines as they stand in a text, which go on without being looked at line by line.
class LineOutput {
public:
    using Write = std::function<void(ByteView bytes)>;
    // The result goes on in writes of this many bytes: few system calls, from a buffer small enough
    // to stay in the processor's cache.
    static constexpr std::size_t bufferLength = 256 << 10;

    // documentNewline: each line that had a line break (its CR before the LF dropped) ends with
    // these bytes, a last line without one ends as it is; absent: lines are joined by LF.
    LineOutput(const Write& write, std::optional<Bytes> documentNewline);

    // One line without its LF. terminated: it had a line break in its text (all but a last line
    // without one).
    void line(std::string_view line, bool terminated = true);
    // Whole lines as a text holds them, each ending with LF but perhaps the last, which then had no
    // line break in its text; count: how many (or any share of them, the rest counted with other
    // bytes, which may be empty).
    void lines(ByteView bytes, int64_t count);
    // Writes what is held; the result ends with LF when endedWithNewline and it has lines.
    void finish(bool endedWithNewline);
    int64_t count() const { return count_; }

private:
    void append(ByteView bytes);
    void flush();

    const Write& write_;
    std::optional<Bytes> newline_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t held_ = 0;
    // The LF that ends the last line written: it joins that line to the next, or ends the result.
    bool lineFeedOwed_ = false;
    int64_t count_ = 0;
};

} // namespace quorvex
