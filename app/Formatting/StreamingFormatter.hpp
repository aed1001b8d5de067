#pragma once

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
    // An independent copy in the same state.
    virtual std::unique_ptr<StreamingFormatter> clone() const = 0;

    // Feeds a whole buffer as one slice, finishes and returns the output.
    Bytes format(ByteView bytes) {
        feed(bytes);
        finish();
        return takeOutput();
    }
};

} // namespace quorvex
