/*
 * Gives the headless modes a common way to open files, print lines and word their counts, sizes
 * and timings. Report lines pass through one file-wide flag that picks standard output or standard
 * error, while error lines go to standard error whatever the flag says. A mode that writes a
 * result calls writesTo before its first report line, so that the report cannot land inside the
 * result. The flag is a plain global without a lock, and the latest writesTo call decides it.
 */
#include "Application/Headless/HeadlessFrame.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "Engine/FileFormat.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/DescriptorPaths.hpp"

namespace quorvex::HeadlessFrame {

namespace {

void writeLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

bool reportsOnStandardError = false;

} // namespace

void writesTo(const std::string& outputPath) {
    const std::optional<int> descriptor = DescriptorPaths::descriptorNamedBy(outputPath);
    struct stat output {}, standardOutput {};
    // Descriptor 1 is standard output by number. Another descriptor counts as the same output when
    // device and inode agree, for example a descriptor 3 duplicated from 1. If either fstat fails,
    // the reports stay on standard output.
    reportsOnStandardError = descriptor && (*descriptor == 1 || (::fstat(*descriptor, &output) == 0 &&
                                                                 ::fstat(1, &standardOutput) == 0 &&
                                                                 output.st_dev == standardOutput.st_dev &&
                                                                 output.st_ino == standardOutput.st_ino));
}

std::shared_ptr<MappedFile> open(const std::string& path) { return MappedFile::open(path); }

void cannotOpen(const std::string& path, std::string_view sentence) {
    // Keeps the sentence through its first ": ", so "error: cannot read x" gives "error: ". The
    // sentence has to contain one.
    const std::string prefix(sentence.substr(0, sentence.find(": ") + 2));
    struct stat info {};
    const char* kind = nullptr;
    if (::stat(path.c_str(), &info) == 0) {
        // A regular file or a directory leaves kind null, and the mode's own sentence is then
        // printed unchanged.
        kind = S_ISFIFO(info.st_mode)   ? "is a pipe"
               : S_ISSOCK(info.st_mode) ? "is a socket"
               : S_ISCHR(info.st_mode)  ? "is a character device"
               : S_ISBLK(info.st_mode)  ? "is a block device"
                                        : nullptr;
    } else if (path == "-") {
        // Reached only when stat fails, so an existing file that is really named "-" is not taken
        // for standard input.
        kind = "names no file (standard input is never read)";
    }
    if (!kind) return error(sentence);
    error(prefix + path + " " + kind + ": the input must be a file that can be mapped.");
}

bool changedOnDisk(const MappedFile& file, std::string_view prefix) {
    if (!file.fileShrank()) return false;
    error(std::string(prefix) + std::string(MappedFile::changedOnDiskMessage));
    return true;
}

TextEncoding workingEncoding(const MappedFile& file) {
    return FileFormat::detect(file).textEncoding.value_or(TextEncoding::utf8);
}

void report(std::string_view line) { writeLine(reportsOnStandardError ? stderr : stdout, line); }

void error(std::string_view line) { writeLine(stderr, line); }

std::string timing(const char* format, double seconds) {
    char buffer[128];
    int length = std::snprintf(buffer, sizeof buffer, format, seconds);
    // snprintf returns the length the whole text would have had, which can exceed the buffer. The
    // cap of 127 is what the buffer holds before its terminator, and a negative result, a
    // formatting error, gives an empty string.
    return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
}

std::string size(int64_t byteCount) {
    // A report reads the same in every locale, as its plain counts and its timings do.
    return ByteCountFormatter::string(byteCount, {}) + " (" + std::to_string(byteCount) + " bytes)";
}

std::string matches(int64_t count, bool isCapped) {
    return "matches: " + std::to_string(count) + (isCapped ? " (capped)" : "");
}

} // namespace quorvex::HeadlessFrame
