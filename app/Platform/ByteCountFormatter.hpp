#pragma once

#include <cstdint>
#include <string>

namespace quorvex::ByteCountFormatter {

// How a locale writes a number: its decimal separator and the separator between groups of three
// digits ("." and "," in English, "," and "." in German).
struct NumberSymbols {
    std::string decimalPoint = ".";
    std::string groupSeparator = ",";
};

// The symbols sizes are written with where none are given: the user's locale's once a window
// installed where they come from (useSymbolsOf), English until then, so that the headless
// reports read the same on every machine.
NumberSymbols userSymbols();
// source is called for every size written without symbols, from any thread; nullptr puts the
// English symbols back. Installed once, before any thread writes a size.
void useSymbolsOf(NumberSymbols (*source)());

// A byte count as shown to the user, in decimal units (1 KB = 1,000 bytes):
//   0 → "0 bytes"; 1 → "1 byte"; below 1,000 → "<n> bytes";
//   KB without decimals ("2 KB" for 1,500); MB and larger with at most one decimal, a trailing
//   ".0" dropped ("16.8 MB", "1 MB", "1.1 TB"). Rounding is half to even, and a value that
//   rounds up to 1,000 of a unit is shown in the next unit ("1 MB", not "1,000 KB").
// The decimal separator and the grouping are the symbols' ("1,1 GB" in German).
std::string string(int64_t byteCount);
std::string string(int64_t byteCount, const NumberSymbols& symbols);

// A count with the group separator between groups of three digits: 16777216 → "16,777,216".
std::string groupedDecimal(int64_t count, const NumberSymbols& symbols = {});

} // namespace quorvex::ByteCountFormatter
