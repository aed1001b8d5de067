#include "Engine/JournalFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvex::JournalFile {

namespace {

constexpr int fileMode = 0600;

// Regular files only: without blocking, so that a FIFO in the journal's folder fails at once.
int openFile(const std::filesystem::path& path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, fileMode);
    } while (descriptor < 0 && errno == EINTR);
    struct stat status {};
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

} // namespace

int openForAppend(const std::filesystem::path& path) { return openFile(path, O_WRONLY | O_CREAT | O_APPEND); }

bool isOutOfSpace() {
    const char* switchFile = std::getenv("QUORVEX_JOURNAL_FULL");
    struct stat status {};
    return switchFile && *switchFile && ::stat(switchFile, &status) == 0;
}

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
    return ::close(descriptor) == 0 && written;
}

bool truncate(const std::filesystem::path& path, int64_t length) {
    int descriptor = openFile(path, O_WRONLY);
    if (descriptor < 0) return false;
    bool cut = ::ftruncate(descriptor, length) == 0;
    return ::close(descriptor) == 0 && cut;
}

std::optional<int64_t> size(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status.st_size;
}

void close(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

} // namespace JournalFile
