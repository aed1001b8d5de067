#include "Engine/JournalRegistry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "Engine/StateFile.hpp"
#include "Platform/Paths.hpp"

namespace quorvex {

namespace {

std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// A folder in use: the number of live journals on it and the descriptor that holds its lock
// (-1 when it could not be taken).
struct Use {
    int count = 0;
    int lock = -1;
};

// Registry key to its use; a key is present only while its count is 1 or more.
std::map<std::string, Use>& instancesInUse() {
    static auto* instances = new std::map<std::string, Use>;
    return *instances;
}

bool sameFolder(int descriptor, const std::filesystem::path& directory) {
    struct stat held {}, named {};
    return ::fstat(descriptor, &held) == 0 && ::lstat(directory.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

enum class Locking { taken, heldElsewhere, failed };

// Opens the folder (never through a link) and takes its lock without waiting.
Locking lockFolder(const std::filesystem::path& directory, int& descriptor) {
    descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return Locking::failed;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return Locking::taken;
    const bool busy = errno == EWOULDBLOCK;
    ::close(descriptor);
    descriptor = -1;
    // A file system without locks cannot tell: the folder is used as it always was.
    if (!busy) descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return busy ? Locking::heldElsewhere : descriptor >= 0 ? Locking::taken : Locking::failed;
}

// Creates the folder and its missing parents 0700. Inside the state folder every level below it is
// checked to be a private folder of ours; elsewhere (tests) the folder itself is.
std::string createPrivateDirectories(const std::filesystem::path& directory) {
    std::filesystem::path base = Paths::stateHome();
    std::filesystem::path relative = directory.lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        base = directory.parent_path();
        relative = directory.filename();
    }
    try {
        Paths::createPrivateFolder(base, relative);
        return {};
    } catch (const PrivateFolderError& error) {
        return error.what();
    }
}

// Whether what stands at the folder's name is not a folder of this user's while its parent is.
bool standsInTheWay(const std::filesystem::path& directory) {
    struct stat folder {}, parent {};
    if (::lstat(directory.c_str(), &folder) != 0 || ::lstat(directory.parent_path().c_str(), &parent) != 0) return false;
    const uid_t user = ::geteuid();
    return S_ISDIR(parent.st_mode) && parent.st_uid == user && (!S_ISDIR(folder.st_mode) || folder.st_uid != user);
}

} // namespace

std::string JournalRegistry::key(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(directory, error);
    if (error) resolved = directory.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

JournalRegistry::Registration JournalRegistry::registerDirectory(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    std::string problem = createPrivateDirectories(directory);
    std::string folderKey = key(directory);
    Use& use = instancesInUse()[folderKey];
    ++use.count;
    bool heldElsewhere = false;
    // The lock is on the folder itself: a folder discarded and made again is locked anew. Another
    // process's sweep may remove the folder between its creation and the lock; it is made again.
    for (int attempt = 0; problem.empty() && !(use.lock >= 0 && sameFolder(use.lock, directory)); ++attempt) {
        if (use.lock >= 0) ::close(use.lock);
        const Locking locking = lockFolder(directory, use.lock);
        heldElsewhere = locking == Locking::heldElsewhere;
        if (heldElsewhere || (locking == Locking::taken && sameFolder(use.lock, directory))) break;
        if (attempt == 3) {
            problem = "The folder " + StateFile::quoted(directory) + " could not be locked.";
            break;
        }
        problem = createPrivateDirectories(directory);
    }
    if (heldElsewhere) problem = "The folder " + StateFile::quoted(directory) + " is in use by another Quorvex.";
    const bool ready = problem.empty();
    const bool foreign = !ready && !heldElsewhere && standsInTheWay(directory);
    return {folderKey, ready, std::move(problem), heldElsewhere, foreign};
}

void JournalRegistry::unregisterDirectory(const std::string& folderKey) {
    std::lock_guard lock(registryLock());
    auto& instances = instancesInUse();
    auto found = instances.find(folderKey);
    if (found == instances.end()) return;
    if (--found->second.count > 0) return;
    if (found->second.lock >= 0) ::close(found->second.lock);
    instances.erase(found);
}

bool JournalRegistry::isInUse(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    return instancesInUse().count(key(directory)) > 0;
}

bool JournalRegistry::isHeldElsewhere(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    if (instancesInUse().count(key(directory)) > 0) return false;
    int descriptor = -1;
    const bool held = lockFolder(directory, descriptor) == Locking::heldElsewhere;
    if (descriptor >= 0) ::close(descriptor);
    return held;
}

void JournalRegistry::removeUnlessInUse(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    if (instancesInUse().count(key(directory)) > 0) return;
    int descriptor = -1;
    // Held for the removal, so that no other process takes the folder meanwhile.
    if (lockFolder(directory, descriptor) == Locking::heldElsewhere) return;
    std::error_code ignored;
    // remove_all never follows a symbolic link: a link is removed, not what it points to.
    std::filesystem::remove_all(directory, ignored);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace quorvex
