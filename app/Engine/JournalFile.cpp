#include "Engine/JournalFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex::JournalFile {

namespace {

constexpr int fileMode = 0600;

int openFile(const std::filesystem::path& path, int flags) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, fileMode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Reads up to length bytes, retrying short reads; -1 on error, fewer than length only at the end.
ssize_t readFully(int descriptor, uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t count = ::read(descriptor, buffer + done, length - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return -1;
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

int openForAppend(const std::filesystem::path& path) { return openFile(path, O_WRONLY | O_CREAT | O_APPEND); }

bool writeAll(int descriptor, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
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

std::optional<Bytes> readWhole(const std::filesystem::path& path) {
    Bytes contents;
    bool readable = forEachChunk(path, 1 << 20, [&](const Bytes& chunk) { contents.insert(contents.end(), chunk.begin(), chunk.end()); });
    if (!readable) return std::nullopt;
    return contents;
}

bool forEachChunk(const std::filesystem::path& path, std::size_t chunkLength, const std::function<void(const Bytes&)>& body) {
    int descriptor = openFile(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return false;
    Bytes chunk(chunkLength);
    bool ok = true;
    for (;;) {
        ssize_t count = readFully(descriptor, chunk.data(), chunkLength);
        if (count < 0) {
            ok = false;
            break;
        }
        if (count == 0) break;
        chunk.resize(static_cast<std::size_t>(count));
        body(chunk);
        if (static_cast<std::size_t>(count) < chunkLength) break;
        chunk.resize(chunkLength);
    }
    ::close(descriptor);
    return ok;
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
