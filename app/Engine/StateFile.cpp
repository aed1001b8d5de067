#include "Engine/StateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/ByteCountFormatter.hpp"

namespace quorvex::StateFile {

namespace fs = std::filesystem;

namespace {

Contents refused(std::string problem) {
    Contents contents;
    contents.state = Contents::State::refused;
    contents.problem = std::move(problem);
    return contents;
}

std::string withReason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// Opens the file for reading after the checks; -1 with contents saying why (missing or refused).
int openChecked(const fs::path& path, int64_t limit, Contents& contents) {
    // Looked at before it is opened, so that a device is never opened at all.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return -1;
        contents = refused(withReason("cannot be examined", errno));
        return -1;
    }
    if (S_ISLNK(named.st_mode)) {
        contents = refused("is a symbolic link");
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        contents = refused(S_ISDIR(named.st_mode) ? "is a folder" : "is not a regular file");
        return -1;
    }
    // Without blocking and without following a link: something may have taken its place since.
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        if (errno == ENOENT) return -1;
        contents = refused(errno == ELOOP ? std::string("is a symbolic link") : withReason("cannot be opened", errno));
        return -1;
    }
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        contents = refused("is not a regular file");
        return -1;
    }
    if (opened.st_size > limit) {
        ::close(descriptor);
        contents = refused("is larger than " + ByteCountFormatter::string(limit));
        return -1;
    }
    return descriptor;
}

// Reads up to length bytes, retrying short and interrupted reads; -1 on error.
ssize_t readFully(int descriptor, uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::read(descriptor, buffer + done, length - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return -1;
        if (count == 0) break;
        done += std::size_t(count);
    }
    return ssize_t(done);
}

} // namespace

Contents readChunks(const fs::path& path, int64_t limit, std::size_t chunkLength,
                    const std::function<void(ByteView)>& body) {
    Contents contents;
    const int descriptor = openChecked(path, limit, contents);
    if (descriptor < 0) return contents;
    // Left uninitialised: a small file touches only the pages it fills.
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkLength]);
    int64_t total = 0;
    for (;;) {
        const ssize_t count = readFully(descriptor, chunk.get(), chunkLength);
        if (count < 0) {
            contents = refused(withReason("cannot be read", errno));
            break;
        }
        total += count;
        // A file that grows while it is read is held to the same limit.
        if (total > limit) {
            contents = refused("is larger than " + ByteCountFormatter::string(limit));
            break;
        }
        if (count > 0) body(ByteView(chunk.get(), std::size_t(count)));
        if (std::size_t(count) < chunkLength) {
            contents.state = Contents::State::read;
            break;
        }
    }
    ::close(descriptor);
    return contents;
}

Contents read(const fs::path& path, int64_t limit) {
    std::string bytes;
    Contents contents = readChunks(path, limit, 65'536, [&](ByteView chunk) {
        bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    if (contents.wasRead()) contents.bytes = std::move(bytes);
    return contents;
}

namespace {

constexpr int backupAttempts = 1000;

fs::path backupName(const fs::path& path, int attempt) {
    fs::path backup = path;
    backup += attempt == 0 ? std::string(".bak") : ".bak." + std::to_string(attempt);
    return backup;
}

} // namespace

fs::path freeBackupName(const fs::path& path) {
    struct stat info {};
    for (int attempt = 0; attempt < backupAttempts; ++attempt)
        if (fs::path backup = backupName(path, attempt); ::lstat(backup.c_str(), &info) != 0) return backup;
    return backupName(path, 0);
}

std::optional<fs::path> setAside(const fs::path& path) { return setAside(path, path); }

std::optional<fs::path> setAside(const fs::path& path, const fs::path& nameBase) {
    for (int attempt = 0; attempt < backupAttempts; ++attempt) {
        const fs::path backup = backupName(nameBase, attempt);
        // link fails when the name is taken, so an older backup is never replaced; it makes a
        // link of a symbolic link itself, never of its target.
        if (::link(path.c_str(), backup.c_str()) == 0) {
            if (::unlink(path.c_str()) == 0) return backup;
            ::unlink(backup.c_str());
            return std::nullopt;
        }
        if (errno == EEXIST) continue;
        // Folders, and file systems without hard links: rename, once the name is known to be free.
        struct stat info {};
        if (::lstat(backup.c_str(), &info) == 0) continue;
        if (::rename(path.c_str(), backup.c_str()) == 0) return backup;
        return std::nullopt;
    }
    return std::nullopt;
}

bool isSetAside(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t at = name.rfind(".bak");
    if (at == std::string::npos || at == 0) return false;
    const std::string_view rest = std::string_view(name).substr(at + 4);
    if (rest.empty()) return true;
    // ".bak.<n>", n from 1 to the last attempt, written without leading zeros.
    return rest.size() >= 2 && rest[0] == '.' && rest[1] != '0' &&
           rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

FileWriter::WriteResult write(const fs::path& path, ByteView bytes, mode_t mode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !setAside(path))
        return FileWriter::WriteError::notRegularFile(path.string());
    return FileWriter::performWrite(
        path.string(), [&](int descriptor) { return FileWriter::writeBytes(descriptor, bytes); }, mode, nullptr,
        FileWriter::FinalLink::refuse, FileWriter::TargetChange::replace);
}

std::string quoted(const fs::path& path) { return "\u201C" + path.string() + "\u201D"; }

} // namespace quorvex::StateFile
