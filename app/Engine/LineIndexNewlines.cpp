/*
 * Finds LFs 64 bytes at a time, with the instruction set picked at run time. scan() forwards to
 * one of two functions with the same signature; the portable one supplies only the step that turns
 * 64 bytes into a bit mask, and scanBody does the counting, long lines and marks.
 */
#include "Engine/LineIndexNewlines.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Engine/LineIndexNewlinesScan.hpp"

namespace quorvex::LineIndexNewlines {

#if defined(__x86_64__)
// Defined with AVX2, POPCNT and LZCNT in their own translation unit; used when the processor has them.
bool scanWide(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor, std::vector<Long>& longLines,
              std::vector<int64_t>& marked);
#endif

bool scanPortable(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor,
                  std::vector<Long>& longLines, std::vector<int64_t>& marked) {
    auto maskOf = [](const uint8_t* p) {
#if defined(__x86_64__)
        const __m128i lf = _mm_set1_epi8('\n');
        auto bits = [&](int at) {
            // Blocks start wherever the scan resumes, so the load must accept unaligned addresses.
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf))));
        };
        // Bit i stands for byte i: an LF at byte 17 is bit 1 of the second compare and lands on
        // bit 17 after the shift.
        return bits(0) | (bits(16) << 16) | (bits(32) << 32) | (bits(48) << 48);
#else
        return tailMask(p, 64);
#endif
    };
    return scanBody(maskOf, bytes, origin, to, request, cursor, longLines, marked);
}

namespace {

using ScanFunction = bool (*)(const uint8_t*, int64_t, int64_t, const Request&, Cursor&, std::vector<Long>&,
                              std::vector<int64_t>&);

ScanFunction chooseScan() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return scanWide;
#endif
    return scanPortable;
}

} // namespace

bool scan(const uint8_t* bytes, int64_t origin, int64_t to, const Request& request, Cursor& cursor,
          std::vector<Long>& longLines, std::vector<int64_t>& marked) {
    // Initialised once, even when several threads make the first call together.
    static const ScanFunction chosen = chooseScan();
    return chosen(bytes, origin, to, request, cursor, longLines, marked);
}

} // namespace quorvex::LineIndexNewlines
