/*
 * Tells how a file on disk differs from an earlier mapping of it. detect() looks only at inode,
 * size and modification time, so its grown result says nothing about the old bytes; isAppend()
 * compares those just before the old end in both mappings. sampleOf() condenses one mapping into a
 * checksum of scattered pieces.
 */
#include "Engine/FileGrowth.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Platform/CRC32C.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

FileGrowth FileGrowth::detect(const std::string& path, const MappedFile& previous) {
    struct stat info;
    // A failed stat counts as replaced with size 0; the short circuit keeps the unfilled info from
    // being read.
    if (::stat(path.c_str(), &info) != 0 || uint64_t(info.st_ino) != previous.inode()) return {Kind::replaced, 0};
    const int64_t size = int64_t(info.st_size);
    if (size > previous.size()) return {Kind::grown, size};
    if (size < previous.size()) return {Kind::replaced, size};
    // Equal sizes: a file rewritten in place keeps inode and size but not its modification time,
    // and its mapping no longer shows what is on disk.
    const int64_t modified = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + int64_t(info.st_mtim.tv_nsec);
    return {modified == previous.modificationTimeNanoseconds() ? Kind::unchanged : Kind::replaced, size};
}

bool FileGrowth::isAppend(const MappedFile& previous, const MappedFile& grown) {
    if (grown.size() <= previous.size()) return false;
    if (previous.size() == 0) return true;
    const int64_t tail = std::min(previous.size(), comparedTailLength);
    const int64_t from = previous.size() - tail;
    return std::memcmp(previous.data() + from, grown.data() + from, std::size_t(tail)) == 0;
}

uint32_t FileGrowth::sampleOf(const MappedFile& file) {
    constexpr int64_t edge = 65'536, page = 4'096, places = 16;
    const int64_t size = file.size();
    uint32_t sample = 0;
    auto take = [&](int64_t from, int64_t count) {
        // Below 65,536 bytes size - edge is negative; clamped to 0, the last piece covers the
        // whole file again.
        from = std::clamp<int64_t>(from, 0, size);
        sample = CRC32C::extend(sample, file.bytes({from, std::min(size, from + count)}));
    };
    take(0, edge);
    // For 1,700,000 bytes the pages start at 100,000, 200,000 and so on to 1,600,000.
    for (int64_t place = 1; place <= places; ++place) take(size / (places + 1) * place, page);
    take(size - edge, edge);
    return sample;
}

} // namespace quorvex
