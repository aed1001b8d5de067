#pragma once

#include <functional>
#include <memory>

#include "Formatting/FormattingError.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// A formatter that takes its input in slices of any size and produces output that the caller
// takes whenever it likes. Call feed any number of times, then finish once; takeOutput at any time.
// Every rejection is a FormattingError; after one the formatter is not used again.
class StreamingFormatter {
public:
    virtual ~StreamingFormatter() = default;

    virtual void feed(ByteView bytes) = 0;
    virtual void finish() = 0;
    virtual Bytes takeOutput() = 0;
    // From now on, once at least threshold bytes of output are final, feed and finish pass them to
    // handler at once instead of keeping them for takeOutput: a single slice can expand without
    // bound (every line of deep nesting is indented), and this keeps what is held bounded.
    using OutputHandler = std::function<void(Bytes)>;
    virtual void setOutputHandler(OutputHandler handler, int64_t threshold) = 0;
    // From now on only checks the input: nothing is laid out and no output is made, and the errors
    // are those formatting would report. For validating alone.
    virtual void setValidatesOnly() = 0;
    // An independent copy in the same state.
    virtual std::unique_ptr<StreamingFormatter> clone() const = 0;
    // Where the next byte fed would stand, counted from the first byte fed; exact between calls.
    virtual TextPosition inputPosition() const = 0;

    // Feeds a whole buffer as one slice, finishes and returns the output.
    Bytes format(ByteView bytes) {
        feed(bytes);
        finish();
        return takeOutput();
    }
};

} // namespace quorvex
