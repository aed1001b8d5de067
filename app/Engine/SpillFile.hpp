#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// An unnamed temporary file holding the bytes of one add buffer once they outgrow memory: byte k
// of the buffer is at file offset k. It has no directory entry, so its space is freed when it is
// closed or the process ends. Not thread-safe: the owning AddBuffer's lock guards it.
class SpillFile {
public:
    // The system calls the file goes through; tests replace them to inject failures.
    struct SystemCalls {
        std::function<ssize_t(int, const void*, size_t, off_t)> pwrite;
        std::function<ssize_t(int, void*, size_t, off_t)> pread;
        // Opens an unnamed read-write file in the open folder, or returns -1 with errno set.
        std::function<int(int folderDescriptor)> openUnnamed;

        static std::shared_ptr<const SystemCalls> standard();
    };

    static constexpr int64_t pageSize = 65'536;
    static constexpr int maximumCachedPages = 64;

    // Creates the file in folder (made a private folder when missing). Null when it cannot.
    static std::unique_ptr<SpillFile> create(const std::filesystem::path& folder,
                                             std::shared_ptr<const SystemCalls> calls = nullptr);

    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    int64_t count() const { return count_; }

    // Writes bytes at the end. On failure count is unchanged and false is returned.
    bool append(ByteView bytes);

    // Reads exactly the bytes of range, which lies within [0, count]; false on a short read.
    bool readFully(ByteRange range, uint8_t* destination) const;

    // The bytes of range, read directly without touching the page cache, or through it.
    // Both throw AddedBytesReadError on a short read.
    Bytes directBytes(ByteRange range) const;
    Bytes cachedBytes(ByteRange range);

    bool isPageCached(int64_t pageIndex) const { return cachedPages_.count(pageIndex) != 0; }

    // Launch sweep: removes the regular files in folder last modified before now - olderThan.
    // Never follows a symbolic link and ignores every error.
    static void removeLeftovers(const std::filesystem::path& folder, double olderThanSeconds,
                                std::chrono::system_clock::time_point now);

private:
    SpillFile(int descriptor, std::shared_ptr<const SystemCalls> calls);
    void markRecent(int64_t pageIndex);
    void cache(Bytes page, int64_t pageIndex);

    int descriptor_;
    std::shared_ptr<const SystemCalls> calls_;
    int64_t count_ = 0;
    std::unordered_map<int64_t, Bytes> cachedPages_;
    std::vector<int64_t> recentPageIndexes_; // least to most recently used
};

} // namespace quorvex
