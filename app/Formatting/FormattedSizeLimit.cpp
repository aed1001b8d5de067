/*
 * Sets how large formatted output may grow and formats bytes in memory under that limit. The
 * format function feeds a clone of the prototype slice by slice, and its output handler and the
 * final take both go through one check. That check and feedPlaced share sliceStart, so a refusal
 * names the slice being fed.
 */
#include "Formatting/FormattedSizeLimit.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "Platform/ByteCountFormatter.hpp"

namespace quorvex::FormattedSizeLimit {

namespace {

// Zero means no override, so machineBound then asks the system.
std::atomic<int64_t> boundForTesting{0};

constexpr int64_t handOnThreshold = 1 << 20;

} // namespace

int64_t machineBound() {
    if (const int64_t testing = boundForTesting.load()) return testing;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return largestMachineBound;
    // Dividing before multiplying keeps the product small: 4194304 pages of 4096 bytes give 524288
    // * 4096, 2 GiB, which the cap cuts to 1 GiB.
    return std::min(largestMachineBound, int64_t(pages) / 8 * int64_t(pageSize));
}

int64_t forInput(int64_t inputLength) {
    // An input too long to multiply saturates instead of overflowing.
    const int64_t multiple = inputLength > std::numeric_limits<int64_t>::max() / inputMultiple
                                 ? std::numeric_limits<int64_t>::max()
                                 : inputLength * inputMultiple;
    return std::max(machineBound(), multiple);
}

std::string message(int64_t limit) {
    return "The formatted text passes the size limit of " + ByteCountFormatter::string(limit);
}

FormattingError refusal(int64_t limit, const TextPosition& at) { return FormattingError(message(limit), at); }

void feedPlaced(StreamingFormatter& formatter, ByteView bytes, TextPosition& sliceStart) {
    for (size_t fed = 0; fed < bytes.size(); fed += placedSliceLength) {
        sliceStart = formatter.inputPosition();
        formatter.feed(bytes.subspan(fed, std::min(placedSliceLength, bytes.size() - fed)));
    }
}

Bytes format(const StreamingFormatter& prototype, ByteView bytes) {
    const int64_t limit = forInput(int64_t(bytes.size()));
    std::unique_ptr<StreamingFormatter> formatter = prototype.clone();
    Bytes output;
    TextPosition sliceStart = formatter->inputPosition();
    auto keep = [&](const Bytes& piece) {
        // Checked before the copy, so output may reach the limit exactly but never pass it.
        if (int64_t(output.size() + piece.size()) > limit) throw refusal(limit, sliceStart);
        output.insert(output.end(), piece.begin(), piece.end());
    };
    formatter->setOutputHandler(keep, handOnThreshold);
    feedPlaced(*formatter, bytes, sliceStart);
    // From here a refusal names the end of the input, since no slice is being fed.
    sliceStart = formatter->inputPosition();
    formatter->finish();
    keep(formatter->takeOutput());
    return output;
}

void setMachineBoundForTesting(std::optional<int64_t> bound) { boundForTesting.store(bound.value_or(0)); }

} // namespace quorvex::FormattedSizeLimit
