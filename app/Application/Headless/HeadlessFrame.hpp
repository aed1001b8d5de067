#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Storage/MappedFile.hpp"
#include "Storage/TextEncoding.hpp"

// What every headless mode shares: opening the file, report and error lines, timings and sizes.
namespace quorvex::HeadlessFrame {

// Maps the whole file read-only; absent for a missing, unreadable or unmappable path (a directory).
std::shared_ptr<MappedFile> open(const std::string& path);

// Tells why the file at path could not be opened: the mode's own sentence (which begins with its
// prefix, "Quorvex: " or "error: "), unless path names a pipe, socket or device, which cannot be
// mapped: then that the input must be a file that can be mapped, in the same prefix.
void cannotOpen(const std::string& path, std::string_view sentence);

// When the file shrank on disk while the mode read it (the bytes it saw past the new end were
// zeros), prints "<prefix>The file changed on disk while it was being read." and answers true: the
// mode then fails instead of reporting what it read.
bool changedOnDisk(const MappedFile& file, std::string_view prefix);

// The encoding a mode works in: the detected one, or UTF-8 where detection gives none (a UTF-16
// byte-order mark, a binary file).
TextEncoding workingEncoding(const MappedFile& file);

// Called by a mode that writes outputPath before it writes: when that output is standard output
// (the result then goes there as a stream), the report lines go to standard error instead.
void writesTo(const std::string& outputPath);

// One line (the text, then LF) on standard output, or on standard error once the result goes to
// standard output (see writesTo).
void report(std::string_view line);
// One line on standard error; the text carries its mode's prefix ("Quorvex: " or "error: ").
void error(std::string_view line);

// A report line with one duration in seconds, through a printf format such as "indexed: %.3f s".
std::string timing(const char* format, double seconds);

// "<byte-count text> (<exact count> bytes)", as the size lines show it.
std::string size(int64_t byteCount);

// "matches: <count>", marked " (capped)" when counting stopped at the match limit.
std::string matches(int64_t count, bool isCapped);

// Measures the time between two steps of a mode.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace quorvex::HeadlessFrame
