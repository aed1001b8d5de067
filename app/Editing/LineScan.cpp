/*
 * Counts LFs, finds the first byte beyond ASCII, and cuts text into slices of whole lines for
 * several processors to work on. On x86-64 the two scans choose an AVX2 loop at run time when the
 * processor has it; that loop takes 64 bytes a step and hands the remainder to the portable one,
 * so both routes give the same answer. slices relies on lineEnd to put each cut just past an LF,
 * and forEachSlice passes the pieces through forEachIndex, which holds back exceptions until all
 * bodies have ended.
 */
#include "Editing/LineScan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Platform/Dispatch.hpp"

namespace quorvex::LineScan {

namespace {

std::size_t countPortable(const uint8_t* p, std::size_t n) {
    if (n == 0) return 0; // p may be null then, which memchr must never see
    std::size_t count = 0;
    // Each hit leaves p on an LF, and ++p steps past it. After an LF in the last byte p equals
    // end, so memchr gets length zero, answers null and the loop ends.
    for (const uint8_t* end = p + n; (p = static_cast<const uint8_t*>(std::memchr(p, '\n', std::size_t(end - p))));
         ++p)
        ++count;
    return count;
}

std::size_t nonAsciiPortable(const uint8_t* p, std::size_t from, std::size_t n) {
    while (from + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, p + from, 8);
        // A set top bit marks a byte beyond ASCII. The word is not skipped then, and the byte loop
        // below finds the exact position within it.
        if (word & 0x8080808080808080ull) break;
        from += 8;
    }
    while (from < n && p[from] < 0x80) ++from;
    return from;
}

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt"))) std::size_t countWide(const uint8_t* p, std::size_t n) {
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    std::size_t count = 0, i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // movemask answers a signed int: without the cast through uint32_t, an LF in byte 31 would
        // extend its sign into the upper half and spoil the bits that high supplies.
        const uint64_t low = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lineFeed)));
        const uint64_t high = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lineFeed)));
        count += std::size_t(_mm_popcnt_u64(low | (high << 32)));
    }
    return count + countPortable(p + i, n - i);
}

__attribute__((target("avx2"))) std::size_t nonAsciiWide(const uint8_t* p, std::size_t from, std::size_t n) {
    for (; from + 64 <= n; from += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from + 32));
        if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi8(char(0x80)))) break;
    }
    return nonAsciiPortable(p, from, n);
}

bool wide() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the processor is queried a single time.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return available;
}
#endif

} // namespace

std::size_t countLineFeeds(ByteView bytes) {
#if defined(__x86_64__)
    if (wide()) return countWide(bytes.data(), bytes.size());
#endif
    return countPortable(bytes.data(), bytes.size());
}

std::size_t firstNonAscii(ByteView bytes, std::size_t from) {
    if (from >= bytes.size()) return bytes.size();
#if defined(__x86_64__)
    if (wide()) return nonAsciiWide(bytes.data(), from, bytes.size());
#endif
    return nonAsciiPortable(bytes.data(), from, bytes.size());
}

std::size_t lineStart(ByteView bytes, std::size_t from, std::size_t at) {
    if (at <= from) return from;
    // The search stops before at, so an LF at position at still belongs to the line it ends. In
    // "ab\ncd\n" from 0, position 2 gives 0 and position 3 gives 3.
    const void* lineFeed = ::memrchr(bytes.data() + from, '\n', at - from);
    return lineFeed ? std::size_t(static_cast<const uint8_t*>(lineFeed) - bytes.data()) + 1 : from;
}

std::size_t lineEnd(ByteView bytes, std::size_t at) {
    if (at >= bytes.size()) return bytes.size();
    const void* lineFeed = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    return lineFeed ? std::size_t(static_cast<const uint8_t*>(lineFeed) - bytes.data()) + 1 : bytes.size();
}

std::vector<ByteView> slices(ByteView lines, std::size_t count, std::size_t minimum) {
    std::vector<ByteView> result;
    if (lines.empty()) return result;
    // For 1000 bytes, a count of 8 and a minimum of 300, 1000 / 300 gives 3 slices with a share of
    // 333. The lower bound of 1 keeps the division below defined for short text.
    count = std::clamp<std::size_t>(lines.size() / std::max<std::size_t>(minimum, 1), 1, std::max<std::size_t>(count, 1));
    const std::size_t share = lines.size() / count;
    std::size_t begin = 0;
    for (std::size_t i = 1; i < count && begin < lines.size(); ++i) {
        // A line longer than a share can carry begin past the next cut. Searching from the later
        // of the two keeps slices from overlapping, and the result may then hold fewer than count.
        const std::size_t end = lineEnd(lines, std::max(begin, i * share));
        if (end > begin) result.push_back(lines.subspan(begin, end - begin));
        begin = end;
    }
    if (begin < lines.size()) result.push_back(lines.subspan(begin));
    return result;
}

void forEachSlice(const std::vector<ByteView>& slices, const std::function<void(std::size_t, ByteView)>& body) {
    forEachIndex(slices.size(), [&](std::size_t i) { body(i, slices[i]); });
}

void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& body) {
    // One slot for each index lets the bodies record failures at once without a lock, and reading
    // the slots in order makes the lowest failing index win.
    std::vector<std::exception_ptr> failures(count);
    auto run = [&](std::size_t i) {
        try {
            body(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    if (count == 1)
        run(0);
    else
        Dispatch::concurrentPerform(count, run);
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

std::size_t workers() { return std::max<std::size_t>(Dispatch::activeProcessorCount(), 1); }

std::size_t tasks() { return 4 * workers(); }

} // namespace quorvex::LineScan
