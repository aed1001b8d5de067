#pragma once

#include <cstdint>
#include <string>

namespace quorvex {

class MappedFile;

// What happened to a watched file, compared with the mapping a document holds.
struct FileGrowth {
    enum class Kind {
        grown,     // same inode, larger than the mapping: newSize is the size now
        unchanged, // same inode, size and modification time
        replaced,  // unreadable, another inode, smaller, or rewritten in place (same size, new time)
    };
    Kind kind = Kind::replaced;
    int64_t newSize = 0;

    static FileGrowth detect(const std::string& path, const MappedFile& previous);
    // Whether grown (a later mapping of the same path) only extends previous: it is larger, and
    // the last min(previous size, 64 KiB) bytes of previous are unchanged in it.
    static bool isAppend(const MappedFile& previous, const MappedFile& grown);

    static constexpr int64_t comparedTailLength = 65'536;

    // A checksum of what the mapping shows at its start, at its end and at 16 places between
    // (about 200 KiB, however large the file). Taken while the file is as it was read and again
    // after a change: a rewrite in place that reaches any of those bytes, or cuts the file shorter,
    // gives another checksum; an append gives the same.
    static uint32_t sampleOf(const MappedFile& file);

    friend bool operator==(const FileGrowth&, const FileGrowth&) = default;
};

} // namespace quorvex
