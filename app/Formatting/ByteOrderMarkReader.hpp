#pragma once

#include <array>
#include <cstdint>

#include "Formatting/FormattedOutput.hpp"
#include "Formatting/FormattingError.hpp"
#include "Formatting/TextPosition.hpp"

namespace quorvex {

// Passes a leading UTF-8 byte-order mark through to the output. The mark's bytes are held until
// all three have arrived, so a broken mark (say EF BB followed by anything but BF) is reported at
// offset 0 and never copied to the output.
class ByteOrderMarkReader {
public:
    static constexpr std::array<uint8_t, 3> mark = {0xEF, 0xBB, 0xBF};
    static constexpr const char* brokenMessage = "The byte-order mark is incomplete";

    explicit ByteOrderMarkReader(const FormattingOptions& options)
        : isEnabled_(options.encoding == TextEncoding::utf8) {}

    bool isEnabled() const { return isEnabled_; }
    int matched() const { return matched_; }
    // Whether the mark, or its absence, is known.
    bool isSettled() const { return !isEnabled_ || matched_ >= 3; }

    // True when the byte belonged to the mark and was taken; throws on a broken mark.
    bool consume(uint8_t byte, TextPosition& position, FormattedOutput& output) {
        if (!isEnabled_ || matched_ >= 3 || position.offset != matched_) return false;
        if (byte == mark[matched_]) {
            ++matched_;
            ++position.offset;
            if (matched_ == 3) output.writeUncounted(ByteView(mark.data(), mark.size()));
            return true;
        }
        if (matched_ > 0) throw broken();
        matched_ = 3;  // no mark: stop looking
        return false;
    }

    // Called at the end of the input: a mark cut short is broken too.
    void finish() const {
        if (isEnabled_ && matched_ > 0 && matched_ < 3) throw broken();
    }

private:
    static FormattingError broken() { return FormattingError(brokenMessage, 1, 1, 0); }

    bool isEnabled_;
    int matched_ = 0;
};

} // namespace quorvex
