#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class MappedFile;

// Sizes that bound how much of a file format detection reads; tests shrink them.
struct FileFormatLimits {
    int64_t headCount = 65'536;          // byte-order marks, NULs and line endings
    int64_t wholeFileLimit = 4'194'304;  // files up to this size are validated whole
    int64_t windowLength = 65'536;       // else windowCount windows of this length
    int64_t windowCount = 16;
};

// What detection found about a file: the labels shown in the status bar and the encoding in
// which the document is edited (absent when it is not editable as text).
struct FileFormat {
    std::string encoding;   // "UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1252" or "Binary"
    std::string lineEnding; // "LF", "CRLF", "CR" or "—"
    std::optional<TextEncoding> textEncoding;

    bool operator==(const FileFormat&) const = default;

    using Limits = FileFormatLimits;

    // Detection never fails; it reads at most the head and the sampled windows.
    static FileFormat detect(const MappedFile& file, const Limits& limits = {});
    static FileFormat detect(ByteView bytes, const Limits& limits = {});

    // The byte ranges whose UTF-8 validity decides the encoding of a file of this size: the
    // whole file up to the limit, else windowCount windows spread evenly from its start to its end.
    static std::vector<ByteRange> sampleWindows(int64_t size, const Limits& limits = {});

    // The line-ending label of the first count bytes: the first LF decides ("CRLF" when a CR
    // precedes it); without one, "CR" when a CR was seen, else "—".
    static std::string detectLineEnding(ByteView bytes, int64_t count);
};

} // namespace quorvex
