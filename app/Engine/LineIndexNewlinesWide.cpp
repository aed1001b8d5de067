// The LF scan for processors with AVX2: every system header comes before the target options, so
// only this file's own functions are compiled for them.
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>

#include "Engine/LineIndexNewlines.hpp"

#pragma GCC push_options
#pragma GCC target("avx2,popcnt,lzcnt,bmi")

#include "Engine/LineIndexNewlinesScan.hpp"

namespace quorvex::LineIndexNewlines {

bool scanWide(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor, std::vector<Long>& longLines,
              std::vector<int64_t>& marked) {
    auto maskOf = [](const uint8_t* p) {
        const __m256i lf = _mm256_set1_epi8('\n');
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        uint64_t lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf)));
        uint64_t highBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)));
        return lowBits | (highBits << 32);
    };
    return scanBody(maskOf, bytes, origin, to, request, cursor, longLines, marked);
}

} // namespace quorvex::LineIndexNewlines

#pragma GCC pop_options
#endif
