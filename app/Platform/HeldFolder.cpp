/*
 * Marks a folder as in use with an exclusive flock on its open descriptor, and sweeps away folders
 * that nobody holds. lockedFolder serves both: hold keeps the descriptor in a HeldFolder until
 * that is destroyed or assigned over, and removeAbandoned keeps it just for the removal. Closing
 * the descriptor is what gives the lock up.
 */
#include "Platform/HeldFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace quorvex {

namespace {

// The folder's descriptor with its lock taken, or -1.
int lockedFolder(int parent, const char* name) {
    const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return -1;
    // The lock belongs to this opening of the folder, so a second opening in the same process is
    // refused too: a sweep passes over this process's own held folders. LOCK_NB makes it fail at
    // once, not wait.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return descriptor;
    ::close(descriptor);
    return -1;
}

} // namespace

std::optional<HeldFolder> HeldFolder::hold(const std::filesystem::path& folder) {
    const int descriptor = lockedFolder(AT_FDCWD, folder.c_str());
    if (descriptor < 0) return std::nullopt;
    return HeldFolder(descriptor);
}

// The source is left with -1, so just one object closes the descriptor.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void HeldFolder::removeAbandoned(const std::filesystem::path& parent, std::string_view prefix,
                                 std::chrono::seconds olderThan, std::chrono::system_clock::time_point now) {
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    // From here closedir also closes folder, which stays usable for fstatat and openat until then.
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    const auto cutoff = now - olderThan;
    while (dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        // With an hour for olderThan at 12:00, a folder modified at 11:00 stays and one from 10:59
        // goes.
        if (modified >= cutoff) continue;
        // Held while it is removed, so that no process takes it up meanwhile.
        const int held = lockedFolder(folder, entry->d_name);
        if (held < 0) continue;
        std::error_code ignored;
        std::filesystem::remove_all(parent / entry->d_name, ignored);
        ::close(held);
    }
    ::closedir(listing);
}

} // namespace quorvex
