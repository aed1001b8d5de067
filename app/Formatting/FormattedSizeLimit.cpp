#include "Formatting/FormattedSizeLimit.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "Platform/ByteCountFormatter.hpp"

namespace quorvex::FormattedSizeLimit {

namespace {

std::atomic<int64_t> boundForTesting{0};

constexpr size_t sliceLength = 4096;
constexpr int64_t handOnThreshold = 1 << 20;

} // namespace

int64_t machineBound() {
    if (const int64_t testing = boundForTesting.load()) return testing;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return largestMachineBound;
    return std::min(largestMachineBound, int64_t(pages) / 8 * int64_t(pageSize));
}

int64_t forInput(int64_t inputLength) {
    const int64_t multiple = inputLength > std::numeric_limits<int64_t>::max() / inputMultiple
                                 ? std::numeric_limits<int64_t>::max()
                                 : inputLength * inputMultiple;
    return std::max(machineBound(), multiple);
}

std::string message(int64_t limit) {
    return "The formatted text passes the size limit of " + ByteCountFormatter::string(limit);
}

FormattingError refusal(int64_t limit, int64_t offset) { return FormattingError(message(limit), 0, 0, offset); }

Bytes format(const StreamingFormatter& prototype, ByteView bytes) {
    const int64_t limit = forInput(int64_t(bytes.size()));
    std::unique_ptr<StreamingFormatter> formatter = prototype.clone();
    Bytes output;
    size_t fed = 0;
    auto keep = [&](const Bytes& piece) {
        if (int64_t(output.size() + piece.size()) > limit) throw refusal(limit, int64_t(fed));
        output.insert(output.end(), piece.begin(), piece.end());
    };
    formatter->setOutputHandler(keep, handOnThreshold);
    for (; fed < bytes.size(); fed += sliceLength)
        formatter->feed(bytes.subspan(fed, std::min(sliceLength, bytes.size() - fed)));
    fed = bytes.size();
    formatter->finish();
    keep(formatter->takeOutput());
    return output;
}

void setMachineBoundForTesting(std::optional<int64_t> bound) { boundForTesting.store(bound.value_or(0)); }

} // namespace quorvex::FormattedSizeLimit
