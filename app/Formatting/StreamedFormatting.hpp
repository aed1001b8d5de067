#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "Formatting/StreamingFormatter.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// Formats a byte range of a document too large to format in memory: reads it window by window,
// feeds a StreamingFormatter and hands every piece of output to the caller, who appends it to the
// document's add buffer. When the run ends the formatted bytes lie in one contiguous stretch of
// the add buffer and the caller replaces the range by it in one edit. Runs on a background thread.
class StreamedFormatting {
public:
    // The document as the run sees it. Every change, undo, redo and reload bumps the generation.
    class Source {
    public:
        virtual ~Source() = default;
        virtual int64_t length() const = 0;
        // The bytes of a range, clamped to the document.
        virtual Bytes bytes(ByteRange range) const = 0;
        // The same for a window of the run: the bytes may be read into buffer, which the run keeps
        // from window to window so that a source reading a file fills the same memory each time.
        // The view is valid until the next call with that buffer. The run reads ahead on a thread
        // of its own, so two calls with different buffers may overlap.
        virtual ByteView window(ByteRange range, Bytes& buffer) const {
            buffer = bytes(range);
            return buffer;
        }
        virtual uint64_t generation() const = 0;
        // Bytes in the add buffer; the next append lands at this offset.
        virtual int64_t addedByteCount() const = 0;
    };

    struct Output {
        ByteRange added;            // the formatted bytes, in add-buffer offsets
        bool containsNewline = false;
        bool isUnchanged = true;    // the formatted bytes equal the range's bytes exactly
        uint64_t generation = 0;    // the document's generation the output was made from
    };

    // The document changed during the run (or before its result was applied).
    class Interrupted : public std::runtime_error {
    public:
        Interrupted() : std::runtime_error("The document changed while it was being formatted") {}
    };

    // Stores a piece at the end of the add buffer and answers where; the piece is the caller's,
    // who gives it to OutputBuffers::giveBack once its bytes are stored, for the run to reuse.
    using Append = std::function<ByteRange(Bytes piece)>;
    using Replace = std::function<void(ByteRange range, ByteRange added, bool containsNewline)>;

    // Output is handed to append in pieces of about this size at most, plus one line of output.
    static constexpr int64_t handOnThreshold = 1 << 20;

    StreamedFormatting(const Source& document, ByteRange range, int64_t windowLength)
        : document_(document), range_(range), windowLength_(windowLength) {}

    // Formats the range with a copy of the formatter. No value when cancelled. Throws the
    // formatter's FormattingError (positions relative to the range's start), the refusal of
    // output beyond FormattedSizeLimit (before that piece is appended), the errors of append,
    // and Interrupted when the document changed.
    std::optional<Output> run(const StreamingFormatter& formatter, const std::function<bool()>& isCancelled,
                              const std::function<void(double)>& onProgress, const Append& append) const;

    // Makes the one replacement of a finished run, unless the output is unchanged; throws
    // Interrupted, replacing nothing, when the document changed since the run began. Call it where
    // edits are made, right before replacing.
    void apply(const Output& output, const Replace& replace) const;

private:
    class Sink;
    class ReadAhead;

    const Source& document_;
    ByteRange range_;
    int64_t windowLength_;
};

} // namespace quorvex
