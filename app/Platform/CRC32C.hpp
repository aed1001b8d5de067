#pragma once

#include <cstdint>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of storage formats: the
// SSE4.2 instruction where the processor has it, a table otherwise; both give the same values.
namespace CRC32C {

// The checksum of bytes following the bytes that gave previous (0 for none), so that a checksum
// can be extended as data arrives: extend(extend(0, a), b) == extend(0, a + b).
uint32_t extend(uint32_t previous, ByteView bytes);
inline uint32_t of(ByteView bytes) { return extend(0, bytes); }
// The checksum of a + b from those of a and of b (b being secondLength bytes long), without the
// bytes: a running checksum takes in a large block whose own checksum is known.
uint32_t combine(uint32_t first, uint32_t second, int64_t secondLength);
// The same by the table alone, whatever the processor has.
uint32_t extendByTable(uint32_t previous, ByteView bytes);

} // namespace CRC32C
} // namespace quorvex
