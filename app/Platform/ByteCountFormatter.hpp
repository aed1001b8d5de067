#pragma once

#include <cstdint>
#include <string>

namespace quorvex::ByteCountFormatter {

// A byte count as shown to the user, in decimal units (1 KB = 1,000 bytes):
//   0 → "0 bytes"; 1 → "1 byte"; below 1,000 → "<n> bytes" (digits grouped by ",");
//   KB without decimals ("2 KB" for 1,500); MB and larger with at most one decimal, a trailing
//   ".0" dropped ("16.8 MB", "1 MB", "1.1 TB"). Rounding is half to even, and a value that
//   rounds up to 1,000 of a unit is shown in the next unit ("1 MB", not "1,000 KB").
std::string string(int64_t byteCount);

// A count with "," between groups of three digits: 16777216 → "16,777,216".
std::string groupedDecimal(int64_t count);

} // namespace quorvex::ByteCountFormatter
