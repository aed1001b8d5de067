/*
 * Opens, appends to, rewrites, cuts, measures and compares files on disk through POSIX calls.
 * Every descriptor opened here comes from one helper that accepts regular files only, and the size
 * queries likewise refuse symbolic links. Failures come back as return values, with no exception
 * thrown for a failed system call. The caller owns the descriptor from openForAppend, passes it to
 * writeAll and ends with close; the path-based functions close their own.
 */
#include "Engine/JournalFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quorvex::JournalFile {

namespace {

constexpr int fileMode = 0600;

// Regular files only: without blocking, so that a FIFO in the journal's folder fails at once.
int openFile(const std::filesystem::path& path, int flags) {
    int descriptor;
    do {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, fileMode);
    } while (descriptor < 0 && errno == EINTR);
    struct stat status {};
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        // Set after the close, which could overwrite errno.
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

} // namespace

int openForAppend(const std::filesystem::path& path) { return openFile(path, O_WRONLY | O_CREAT | O_APPEND); }

// Simulates a full disk while the file named by the environment variable exists, so creating or
// deleting that file switches the state in a running process.
bool isOutOfSpace() {
    const char* switchFile = std::getenv("QUORVEX_JOURNAL_FULL");
    struct stat status {};
    return switchFile && *switchFile && ::stat(switchFile, &status) == 0;
}

// On false, errno holds the reason and a leading part of the bytes may already be in the file.
bool writeAll(int descriptor, ByteView bytes) {
    if (!bytes.empty() && isOutOfSpace()) {
        errno = ENOSPC;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) errno = ENOSPC; // the file takes nothing more
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool replaceContents(const std::filesystem::path& path, ByteView bytes) {
    int descriptor = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (descriptor < 0) return false;
    bool written = writeAll(descriptor, bytes);
    // Closing comes first in the expression so that it also happens after a failed write.
    return ::close(descriptor) == 0 && written;
}

bool truncate(const std::filesystem::path& path, int64_t length) {
    int descriptor = openFile(path, O_WRONLY);
    if (descriptor < 0) return false;
    bool cut = ::ftruncate(descriptor, length) == 0;
    return ::close(descriptor) == 0 && cut;
}

bool sameContents(const std::filesystem::path& first, const std::filesystem::path& second) {
    const std::optional<int64_t> firstSize = size(first), secondSize = size(second);
    // Two missing files count as equal; one missing, or anything not a regular file, makes them
    // differ.
    if (!firstSize || !secondSize) {
        struct stat status {};
        const bool firstMissing = ::lstat(first.c_str(), &status) != 0 && errno == ENOENT;
        const bool secondMissing = ::lstat(second.c_str(), &status) != 0 && errno == ENOENT;
        return firstMissing && secondMissing;
    }
    if (*firstSize != *secondSize) return false;
    int descriptors[2] = {openFile(first, O_RDONLY), openFile(second, O_RDONLY)};
    bool same = descriptors[0] >= 0 && descriptors[1] >= 0;
    constexpr std::size_t blockLength = 1 << 20;
    std::vector<uint8_t> blocks[2] = {std::vector<uint8_t>(same ? blockLength : 0), std::vector<uint8_t>(same ? blockLength : 0)};
    // Compares block by block: 2.5 MiB takes rounds of 1, 1 and 0.5 MiB.
    for (int64_t left = *firstSize; same && left > 0;) {
        const std::size_t length = std::size_t(std::min<int64_t>(left, int64_t(blockLength)));
        for (int i = 0; i < 2 && same; ++i) {
            std::size_t done = 0;
            while (same && done < length) {
                const ssize_t count = ::read(descriptors[i], blocks[i].data() + done, length - done);
                if (count < 0 && errno == EINTR) continue;
                // End of file here means the file shrank after it was measured, so it counts as
                // different.
                same = count > 0;
                if (same) done += std::size_t(count);
            }
        }
        same = same && std::equal(blocks[0].begin(), blocks[0].begin() + std::ptrdiff_t(length), blocks[1].begin());
        left -= int64_t(length);
    }
    for (int& descriptor : descriptors) close(descriptor);
    return same;
}

std::optional<int64_t> size(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status.st_size;
}

int64_t allocatedSize(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 gives 4096 bytes.
    return int64_t(status.st_blocks) * 512;
}

// Resetting to -1 makes a second call harmless.
void close(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

} // namespace JournalFile
