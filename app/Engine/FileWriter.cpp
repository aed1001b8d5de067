#include "Engine/FileWriter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/DescriptorPaths.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/ExtendedAttributes.hpp"
#include "Platform/FileCopy.hpp"
#include "Platform/FileLease.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TemporaryFileCleanup.hpp"
#include "Platform/UTF8.hpp"
#include "Search/LiteralFinder.hpp"
#include "Search/ReplacementRule.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex::FileWriter {

std::string WriteError::description() const {
    // The system's reason in its words; a write that took nothing without an errno is a full disk.
    const std::string system = errorNumber == 0 ? "No space left on device" : std::strerror(errorNumber);
    const auto naming = [&](const char* words) { return path.empty() ? std::string() : words + path; };
    switch (kind) {
    case Kind::cannotOpenTempFile:
        if (!reason.empty()) return "Could not create a temporary file in " + reason + ": " + system + ".";
        return "Could not create the temporary file" + naming(" beside ") + ": " + system + ".";
    case Kind::writeFailed: return "Could not write " + (path.empty() ? "the file" : path) + ": " + system + ".";
    case Kind::renameFailed:
        return "Could not put the written file in place" + naming(" of ") + ": " + system + ".";
    case Kind::cancelled: return "Save was cancelled.";
    case Kind::notRegularFile: return path + " is not a regular file.";
    case Kind::noDestination: return "No destination path was given.";
    case Kind::fileChanged: return std::string(MappedFile::changedOnDiskMessage);
    case Kind::engineFailed: return reason;
    case Kind::targetChanged:
        return "The file changed on disk while it was being written, so it was not replaced. The written text is "
               "kept in " + path + ".";
    case Kind::keptReplaced:
        return "Another program changed the file in the moment it was being replaced. The file now holds the "
               "written text; the file as the other program left it is kept in " + path + ".";
    case Kind::cannotWriteInPlace: {
        const char* why = "";
        switch (cause) {
        case InPlaceCause::none: break;
        case InPlaceCause::links:
            why = " It has other hard links, which a new file in its place would not share, so it can only be "
                  "written in place.";
            break;
        case InPlaceCause::owner:
            why = " A new file in its place would not keep its owner and group, so it can only be written in place.";
            break;
        case InPlaceCause::attributes:
            why = " A new file in its place would not keep its access list or extended attributes, so it can only "
                  "be written in place.";
            break;
        case InPlaceCause::folder:
            why = " Its folder does not allow a new file beside it, so it can only be written in place.";
            break;
        }
        return "Could not write " + (path.empty() ? "the file" : path) + " in place: " + system + "." + why +
               (reason.empty() ? "" : " " + reason) + " Nothing was changed.";
    }
    case Kind::linksSplit:
        return "Could not write " + (path.empty() ? "the file" : path) + " in place: opening it for writing made its " +
               "file system copy it (an overlay file system copies a file up from its lower layer), so its other " +
               "names are no longer the same file and keep the old text. Its own text is unchanged.";
    case Kind::propertiesLost: return (path.empty() ? std::string("The file") : path) + " was written, but " + reason;
    case Kind::inPlaceFailed:
        return "Could not write " + (path.empty() ? "the file" : path) + " in place: " + system + ". The file may " +
               "hold part of the new text; " +
               (kept.empty() ? std::string("the whole text could not be kept.") : "the whole text is kept in " + kept + ".");
    case Kind::otherWriter:
        return "Another program is writing " + (path.empty() ? "the file" : path) +
               ", so it was not written in place: what that program writes meanwhile would be lost. Nothing was changed.";
    case Kind::appendedDuringWrite:
        return "Another program added to " + (path.empty() ? "the file" : path) +
               " while it was being written in place. What it added is kept after the written text.";
    case Kind::overlappedDuringWrite:
        return "Another program wrote to " + (path.empty() ? "the file" : path) +
               " while it was being written in place. The file holds the written text and what that program added "
               "after it, but some of what it wrote may have been written over.";
    }
    return {};
}

WriteDestination WriteDestination::commandLineOutput(std::string path, const MappedFile& input) {
    WriteDestination destination = commandLineOutput(std::move(path));
    struct stat info {};
    if (::stat(destination.path.c_str(), &info) == 0 && uint64_t(info.st_ino) == input.inode() &&
        uint64_t(info.st_dev) == input.device())
        destination.expected = ExpectedFile{input.inode(), input.size(), input.modificationTimeNanoseconds()};
    return destination;
}

WriteError WriteError::writing(const std::string& destination) const {
    const bool naming = kind == Kind::cannotOpenTempFile || kind == Kind::writeFailed || kind == Kind::renameFailed ||
                        kind == Kind::cannotWriteInPlace || kind == Kind::inPlaceFailed || kind == Kind::propertiesLost ||
                        kind == Kind::linksSplit || kind == Kind::otherWriter || kind == Kind::appendedDuringWrite ||
                        kind == Kind::overlappedDuringWrite;
    if (!naming || !path.empty()) return *this;
    WriteError named = *this;
    named.path = destination;
    return named;
}

void ProgressThrottle::advance(int64_t done) {
    if (!progress_ || total_ <= 0 || done == lastReported_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done == total_ || done - lastReported_ >= progressInterval || now - lastTime_ >= progressPeriod) {
        lastReported_ = done;
        lastTime_ = now;
        progress_(static_cast<double>(done) / static_cast<double>(total_));
    }
}

namespace {

constexpr std::size_t randomLength = 10;

std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(randomLength, 'x');
    for (char& c : suffix) c = alphabet[generator() % (sizeof(alphabet) - 1)];
    return suffix;
}

// Creates "<prefix><random>" exclusively: an existing file or link of that name is never opened,
// so no other writer's file and no link target can be touched. The file is locked (flock) for as
// long as its writer holds it open: that lock tells a leftover of a writer that is gone from a
// write in progress. A sweep may take the file in the moment before it is locked; then another
// name is made.
int createTemporaryFile(const std::string& prefix, mode_t mode, std::string& path, int access = O_RDWR) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + randomSuffix();
        int descriptor = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor < 0) {
            if (errno != EEXIST) return -1;
            continue;
        }
        struct stat opened {}, named {};
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::fstat(descriptor, &opened) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named))
            return descriptor;
        ::close(descriptor);
    }
    errno = EEXIST;
    return -1;
}

// Whether a leftover's writer is gone: nobody holds its lock. A file this user cannot open for
// reading (its bits say so) cannot be asked; it counts as abandoned once untouched for a day.
bool writerIsGone(int folder, const char* name, const struct stat& named) {
    const int descriptor = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno == EACCES && named.st_mtime < ::time(nullptr) - time_t(leftoverAge);
    struct stat opened {};
    bool gone = ::fstat(descriptor, &opened) == 0 && sameFile(opened, named) && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    struct stat now {};
    // Still the same file under that name, while the lock is ours.
    gone = gone && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, named);
    if (gone) ::unlinkat(folder, name, 0);
    ::close(descriptor);
    return gone;
}

// Removes what a killed or crashed writer left beside the destination: only regular files named
// with the destination's prefix, owned by this user, whose writer is gone, so that a write in
// progress (in this process, another instance or a headless run), or someone else's file, is
// never taken.
void removeLeftovers(const std::string& prefix) {
    const std::string folder = parentFolder(prefix);
    const auto slash = prefix.find_last_of('/');
    const std::string namePrefix = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() != namePrefix.size() + randomLength || !name.starts_with(namePrefix)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_uid == user) writerIsGone(::dirfd(listing), entry->d_name, info);
    }
    ::closedir(listing);
}

// Absent (or not reachable, which the creation of the temporary file then reports) or a regular
// file; a regular file's status is kept in info.
bool acceptableDestination(const std::string& target, struct stat& info, bool& exists) {
    exists = ::lstat(target.c_str(), &info) == 0;
    return !exists || S_ISREG(info.st_mode);
}

// What became of a file since `before` was taken. Content: something another program wrote is in
// it, or another file (or a folder, a link) stands in its place. Metadata: only its permission bits
// or owner are new.
enum class Change { none, metadata, content };

Change changeSince(const struct stat& before, const struct stat& now) {
    if (!sameFile(before, now) || (before.st_mode & S_IFMT) != (now.st_mode & S_IFMT) ||
        before.st_size != now.st_size || before.st_mtim.tv_sec != now.st_mtim.tv_sec ||
        before.st_mtim.tv_nsec != now.st_mtim.tv_nsec)
        return Change::content;
    if ((before.st_mode & 07777) != (now.st_mode & 07777) || before.st_uid != now.st_uid || before.st_gid != now.st_gid)
        return Change::metadata;
    return Change::none;
}

// The destination as the rename is about to find it, against what it was when the write began:
// made where there was nothing, or changed (see changeSince). Gone is no change: it holds nothing a
// rename could lose.
Change destinationChange(bool existed, const struct stat& before, bool exists, const struct stat& now) {
    if (!exists) return Change::none;
    if (!existed) return Change::content;
    return changeSince(before, now);
}

// Gives the written file (descriptor) the permission bits and owner another program gave the
// destination since `before`, so that the newest stay; false when the owner cannot be given (only
// a privileged process may give a file away).
bool carryOverMetadata(int descriptor, const struct stat& before, const struct stat& now) {
    if ((before.st_mode & 07777) != (now.st_mode & 07777) && ::fchmod(descriptor, now.st_mode & 07777) != 0) return false;
    if (before.st_uid == now.st_uid && before.st_gid == now.st_gid) return true;
    return ::fchown(descriptor, before.st_uid == now.st_uid ? uid_t(-1) : now.st_uid,
                    before.st_gid == now.st_gid ? gid_t(-1) : now.st_gid) == 0;
}

// "<destination><marker>." for a temporary prefix: the start of a name the sweep of abandoned
// temporary files leaves alone.
std::string keptPrefix(const std::string& prefix, std::string_view marker) {
    return prefix.substr(0, prefix.size() - temporaryMarker.size() - 1) + std::string(marker) + ".";
}

std::atomic<bool> renameFlagsRefused{false};
std::atomic<bool> unnamedFilesRefused{false};

int renameWithFlags(const std::string& from, const std::string& to, unsigned flags) {
    if (renameFlagsRefused.load()) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// Whether renameat2 failed because the file system does not do what its flags ask.
bool flagsRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Gives the file at `from` a new name "<kept prefix><random>", never replacing a file there, and
// answers it; where that fails it stays where it was.
std::string keepFile(const std::string& from, const std::string& prefix, std::string_view marker) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string kept = keptPrefix(prefix, marker) + randomSuffix();
        if (renameWithFlags(from, kept, RENAME_NOREPLACE) == 0) return kept;
        if (errno == EEXIST) continue;
        if (!flagsRefused(errno)) break;
        // A link never replaces anything either.
        if (::link(from.c_str(), kept.c_str()) == 0) {
            ::unlink(from.c_str());
            return kept;
        }
        if (errno != EEXIST) break;
    }
    return from;
}

// Unnamed files are named through /proc; without it they are not made.
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// An unnamed file in folder, open for reading and writing: gone with its last descriptor. -1 with
// errno, EOPNOTSUPP where the file system (or the system) has none.
int openUnnamed(const std::string& folder, mode_t mode, bool toBeNamed = true) {
    if ((toBeNamed && !canNameUnnamedFiles()) || unnamedFilesRefused.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (descriptor < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP; // a kernel without them
    return descriptor;
}

// Gives the unnamed file open on descriptor the name "<kept prefix><random>" (never replacing
// anything) and answers it; empty when it cannot be named (errno then says why).
std::string nameUnnamed(int descriptor, const std::string& keptStart) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = keptStart + randomSuffix();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

// A scratch file in folder that has no name however the process ends: unnamed, or named under
// prefix and unlinked at once (a kill in between leaves it to the sweep of abandoned files).
int scratchIn(const std::string& folder, const std::string& prefix) {
    const int descriptor = openUnnamed(folder, 0600, false);
    if (descriptor >= 0 || errno != EOPNOTSUPP) return descriptor;
    std::string path;
    const int named = createTemporaryFile(prefix, 0600, path, O_RDWR);
    if (named >= 0) ::unlink(path.c_str());
    return named;
}

std::mutex stepHookLock;
std::function<void(const std::string&, WriteStep)> stepHook;
std::atomic<bool> mappingsReadAfterWrites{true};

// For tests of the real executable: with QUORVEX_HELD_RENAME naming a destination, a write to it
// waits at its rename (after every check) while "<destination>.hold" exists, having made
// "<destination>.holding" to say so.
void holdForTests(const std::string& target, WriteStep step) {
    static const char* const held = std::getenv("QUORVEX_HELD_RENAME");
    if (!held || !*held || step != WriteStep::rename) return;
    std::error_code heldError, targetError;
    const auto heldPath = std::filesystem::weakly_canonical(held, heldError);
    if (heldError || heldPath != std::filesystem::weakly_canonical(target, targetError) || targetError) return;
    const std::string gate = std::string(held) + ".hold";
    if (::access(gate.c_str(), F_OK) != 0) return;
    ::close(::open((std::string(held) + ".holding").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    while (::access(gate.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void runStepHook(const std::string& target, WriteStep step) {
    std::function<void(const std::string&, WriteStep)> hook;
    {
        std::lock_guard guard(stepHookLock);
        hook = stepHook;
    }
    if (hook) hook(target, step);
    else holdForTests(target, step);
}

WriteResult synchroniseFolder(const std::string& folder) {
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return WriteError::writeFailed(errno);
    int result = ::fsync(descriptor);
    int error = errno;
    ::close(descriptor);
    // Some file systems cannot synchronise a folder; the rename itself has happened.
    if (result != 0 && error != EINVAL) return WriteError::writeFailed(error);
    return {};
}

} // namespace

std::string resolvedDestination(const std::string& destination) {
    std::string path = destination;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0) return path;
        target.resize(std::size_t(length));
        path = target.front() == '/' ? target : parentFolder(path) + "/" + target;
    }
    return path; // a loop of links: the rename will fail on it like any other bad path
}

int createScratchFile(const std::string& destination, std::string* folders) {
    const std::string target = resolvedDestination(destination);
    const std::string beside = parentFolder(target);
    const int descriptor = scratchIn(beside, temporaryPrefix(target));
    if (descriptor >= 0) return descriptor;
    int error = errno;
    std::string tried = beside;
    // A folder this user may not write (a stream's folder such as /dev, a system log's): the
    // scratch file goes among this user's own temporary files instead.
    if (error == EACCES || error == EPERM || error == EROFS) {
        try {
            tried += " or " + Paths::temporaryFolderPath().string();
            const std::string own = Paths::temporaryFolder().string();
            const int made = scratchIn(own, temporaryPrefix(own + "/" + target.substr(target.find_last_of('/') + 1)));
            if (made >= 0) return made;
            error = errno;
        } catch (const std::exception&) {
            // The private folder cannot be made either: the first folder's reason stands.
        }
    }
    if (folders) *folders = tried;
    errno = error;
    return -1;
}

void removeAbandonedTemporaryFiles(const std::string& destination) {
    if (!destination.empty()) removeLeftovers(temporaryPrefix(resolvedDestination(destination)));
}

std::string temporaryPrefix(const std::string& resolvedDestination) {
    const auto slash = resolvedDestination.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = resolvedDestination.substr(nameStart);
    // Room for the longest marker: a kept file's name is this prefix with its marker swapped.
    const std::size_t added = std::max({temporaryMarker.size(), keptMarker.size(), replacedMarker.size()}) + 1 + randomLength;
    if (name.size() + added > NAME_MAX) {
        std::size_t keep = NAME_MAX - added;
        // Cut before a character, never inside a UTF-8 sequence.
        while (keep > 0 && UTF8::isContinuation(uint8_t(name[keep]))) --keep;
        name.resize(keep);
    }
    return resolvedDestination.substr(0, nameStart) + name + std::string(temporaryMarker) + ".";
}

namespace {

// Starts the writeback of what a write has put in the page cache every few MiB, from a thread of
// its own: the disk then works while the writer prepares the next stretch, and the final fsync has
// little left to wait for. Left to itself the kernel starts only once a tenth of the memory is
// dirty, so a file of a few GiB would reach the disk after it is written rather than while; and
// asked on the writer's thread, sync_file_range stalls the writer whenever the disk's queue is full.
// Every so often a second thread asks for a flush (fdatasync): a disk with a write cache of its
// own (a virtual machine's host above all) otherwise holds everything until the final fsync, and
// that flush of gigabytes would then be waited for after the last byte is written. The flush has a
// thread of its own because it can take a good part of a second, and writeback started meanwhile
// keeps the disk's queue filled; started from the same thread, nothing would reach the disk
// while the flush lasts.
//
// Which disks gain from the flushes differs from machine to machine, so the environment variable
// QUORVEX_WRITE_PACING can choose another strategy, for measuring them side by side: "writeback"
// starts writeback without the flushes, "end" leaves everything to the one fsync at the end (as
// `cp F O && sync O` does); anything else, or nothing, is the default ("flush").
class WritebackPacer {
public:
    static constexpr int64_t interval = 4'194'304;
    static constexpr int64_t flushInterval = 134'217'728;
    enum class Strategy { flush, writeback, end };

    static Strategy strategy() {
        static const Strategy chosen = [] {
            const char* value = std::getenv("QUORVEX_WRITE_PACING");
            const std::string_view name = value ? value : "";
            return name == "writeback" ? Strategy::writeback : name == "end" ? Strategy::end : Strategy::flush;
        }();
        return chosen;
    }

    explicit WritebackPacer(int descriptor) : descriptor_(descriptor) {
        std::lock_guard guard(registryLock());
        registry().push_back(this);
    }

    // A writeback request or flush still under way is not waited for (a cancelled write ends at
    // once): its thread finishes it on a descriptor of its own and then ends by itself.
    ~WritebackPacer() {
        {
            std::lock_guard guard(registryLock());
            std::erase(registry(), this);
        }
        if (state_) stop();
    }

    WritebackPacer(const WritebackPacer&) = delete;
    WritebackPacer& operator=(const WritebackPacer&) = delete;

    // Counts bytes written to descriptor; answers false when no pacer serves it.
    static bool wrote(int descriptor, int64_t count) {
        std::lock_guard guard(registryLock());
        for (WritebackPacer* pacer : registry()) {
            if (pacer->descriptor_ != descriptor) continue;
            pacer->add(count);
            return true;
        }
        return false;
    }

private:
    // What the threads share with the pacer; it outlives the pacer when a thread does.
    struct State {
        explicit State(int descriptor) : descriptor(descriptor) {}
        ~State() { ::close(descriptor); }
        const int descriptor; // a duplicate of the writer's
        std::mutex lock;
        std::condition_variable changed;
        int64_t written = 0;
        int64_t started = 0; // where the last writeback request ended (a page border)
        int64_t flushed = 0; // written when the last flush began
        bool finished = false;
        bool starting = false; // the writeback thread is in a system call
        bool flushing = false; // the flush thread is in a system call
    };

    static std::mutex& registryLock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<WritebackPacer*>& registry() {
        static std::vector<WritebackPacer*> pacers;
        return pacers;
    }

    void add(int64_t count) {
        written_ += count;
        if (state_) {
            // The threads are woken only when there is something to start.
            if (written_ - handedOver_ < interval) return;
            handedOver_ = written_;
            {
                std::lock_guard guard(state_->lock);
                state_->written = written_;
            }
            state_->changed.notify_all();
            return;
        }
        // Small files (settings, journals) never get this far: no threads for them.
        if (written_ < interval || failed_ || strategy() == Strategy::end) return;
        const int duplicate = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) {
            failed_ = true; // written without pacing, as the kernel sees fit
            return;
        }
        state_ = std::make_shared<State>(duplicate);
        state_->written = handedOver_ = written_;
        try {
            writeback_ = std::thread([state = state_] { runWriteback(*state); });
            if (strategy() == Strategy::flush) flusher_ = std::thread([state = state_] { runFlushes(*state); });
        } catch (const std::system_error&) {
            stop();
            state_.reset();
            failed_ = true;
        }
    }

    // Writeback is started for whole pages only, from where the last round stopped: the page the
    // writer is still filling stays out of it. Writeback keeps the pages it gathers locked while
    // the block layer holds its requests back, which beside another busy writer lasts a hundred
    // milliseconds and more, and a writer whose current page is among them waits as long.
    static void runWriteback(State& state) {
        static const int64_t pageLength = std::max<int64_t>(::sysconf(_SC_PAGESIZE), 1);
        std::unique_lock guard(state.lock);
        while (true) {
            state.changed.wait(guard, [&] { return state.finished || state.written - state.started >= interval; });
            if (state.finished) return;
            const int64_t from = state.started;
            state.started = state.written / pageLength * pageLength;
            const int64_t count = state.started - from;
            state.starting = true;
            guard.unlock();
            ::sync_file_range(state.descriptor, from, count, SYNC_FILE_RANGE_WRITE);
            guard.lock();
            state.starting = false;
        }
    }

    static void runFlushes(State& state) {
        std::unique_lock guard(state.lock);
        while (true) {
            state.changed.wait(guard,
                               [&] { return state.finished || state.written - state.flushed >= flushInterval; });
            if (state.finished) return;
            state.flushed = state.written;
            state.flushing = true;
            guard.unlock();
            ::fdatasync(state.descriptor);
            guard.lock();
            state.flushing = false;
        }
    }

    void stop() {
        bool starting = false;
        bool flushing = false;
        {
            std::lock_guard guard(state_->lock);
            state_->finished = true;
            starting = state_->starting;
            flushing = state_->flushing;
        }
        state_->changed.notify_all();
        for (auto [thread, busy] : {std::pair{&writeback_, starting}, std::pair{&flusher_, flushing}}) {
            if (!thread->joinable()) continue;
            if (busy)
                thread->detach();
            else
                thread->join();
        }
    }

    const int descriptor_;
    int64_t written_ = 0;    // counted on the writer's thread (under the registry's lock)
    int64_t handedOver_ = 0; // written_ when the threads were last told
    bool failed_ = false;
    std::shared_ptr<State> state_;
    std::thread writeback_;
    std::thread flusher_;
};

// fsync(descriptor), unless cancel is set before it returns: then the sync is left to end on its
// own thread, with its own descriptor, and the write is cancelled.
WriteResult synchronise(int descriptor, const CancelToken* cancel) {
    const int own = cancel ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (own < 0) return ::fsync(descriptor) == 0 ? WriteResult() : WriteError::writeFailed(errno);
    struct Sync {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
    };
    auto sync = std::make_shared<Sync>();
    try {
        std::thread([sync, own] {
            const int error = ::fsync(own) == 0 ? 0 : errno;
            ::close(own);
            {
                std::lock_guard guard(sync->lock);
                sync->finished = true;
                sync->error = error;
            }
            sync->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        ::close(own);
        return ::fsync(descriptor) == 0 ? WriteResult() : WriteError::writeFailed(errno);
    }
    std::unique_lock guard(sync->lock);
    while (!sync->done.wait_for(guard, std::chrono::milliseconds(10), [&] { return sync->finished; }))
        if (cancel->isCancelled()) return WriteError::cancelled();
    if (sync->error != 0) return WriteError::writeFailed(sync->error);
    return {};
}

// Closing the last descriptor of an unlinked file frees its blocks, which first waits for every
// write of it the disk has under way. A cancelled output is closed on a thread of its own, so
// that Cancel does not wait for the disk; its name is gone already.
void closeInBackground(int descriptor) {
    try {
        std::thread([descriptor] { ::close(descriptor); }).detach();
    } catch (const std::system_error&) {
        ::close(descriptor);
    }
}

// The file written on writtenDescriptor, opened again for reading by its name (the sameness of the
// two checked); none when it cannot be.
std::shared_ptr<const WrittenFile> openWritten(const std::string& path, int writtenDescriptor) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat opened {}, written {};
    if (::fstat(descriptor, &opened) != 0 || ::fstat(writtenDescriptor, &written) != 0 || !sameFile(opened, written)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::make_shared<const WrittenFile>(descriptor);
}

} // namespace

WrittenFile::~WrittenFile() { ::close(descriptor_); }

WriteResult checkingSource(WriteResult result, bool sourceShrank) {
    if (!sourceShrank || (!result && result.error().kind == WriteError::Kind::cancelled)) return result;
    return WriteError::fileChanged();
}

void setWriteStepHook(std::function<void(const std::string& target, WriteStep step)> hook) {
    std::lock_guard guard(stepHookLock);
    stepHook = std::move(hook);
}

void setMappingsReadAfterWrites(bool read) { mappingsReadAfterWrites.store(read); }

void simulateFileSystemLimits(FileSystemLimits limits) {
    unnamedFilesRefused.store(limits.noUnnamedFiles);
    renameFlagsRefused.store(limits.noRenameFlags);
}

bool isStreamOutput(const std::string& path) {
    if (DescriptorPaths::descriptorNamedBy(path)) return true;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

namespace {

// The output of a destination that names no file: a descriptor of this process is written where it
// stands (its offset, its O_APPEND), a FIFO or character device is opened for writing (a FIFO waits
// for its reader, as for any program that writes to one). Absent for a path written as a file.
std::optional<WriteResult> writeToStream(const WriteDestination& where, const Stream& stream) {
    const std::string& destination = where.path;
    if (const std::optional<int> number = DescriptorPaths::descriptorNamedBy(destination)) {
        if (where.streamOutput == StreamOutput::refuse) return WriteResult(WriteError::notRegularFile(destination));
        const int flags = ::fcntl(*number, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return WriteResult(WriteError::writeFailed(EBADF));
        return stream(*number);
    }
    struct stat info {};
    if (where.streamOutput == StreamOutput::refuse || ::stat(destination.c_str(), &info) != 0 ||
        !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))
        return std::nullopt;
    const int descriptor = ::open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return WriteResult(WriteError::writeFailed(errno));
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode))) {
        ::close(descriptor); // something else took its place meanwhile
        return WriteResult(WriteError::notRegularFile(destination));
    }
    WriteResult result = stream(descriptor);
    if (::close(descriptor) != 0 && errno != EINTR && result) result = WriteError::writeFailed(errno);
    return result;
}

// The destination's file across a plain rename over it, where the file system can neither exchange
// names nor refuse to replace: held as a hard link under the replaced marker's name, or where no
// link can be made as an open descriptor, so that whatever another program writes to it up to the
// rename can still be compared and kept.
class DisplacedFile {
public:
    DisplacedFile(const std::string& target, const std::string& prefix) : prefix_(prefix) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = keptPrefix(prefix, replacedMarker) + randomSuffix();
            if (::link(target.c_str(), name.c_str()) == 0) {
                linked_ = name;
                break;
            }
            if (errno == ENOENT) return; // nothing is there to displace
            if (errno != EEXIST) break;
        }
        if (linked_.empty()) descriptor_ = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    ~DisplacedFile() {
        if (!linked_.empty()) ::unlink(linked_.c_str());
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    DisplacedFile(const DisplacedFile&) = delete;
    DisplacedFile& operator=(const DisplacedFile&) = delete;

    // The file as the rename displaced it; false when there was none (or it cannot be looked at).
    bool status(struct stat& info) const {
        if (!linked_.empty()) return ::lstat(linked_.c_str(), &info) == 0;
        return descriptor_ >= 0 && ::fstat(descriptor_, &info) == 0;
    }
    bool held() const { return !linked_.empty() || descriptor_ >= 0; }

    // Keeps it beside the destination and answers where; empty when it could not be kept.
    std::string keep() {
        if (!linked_.empty()) return std::exchange(linked_, {});
        std::string path;
        const int copy = createTemporaryFile(keptPrefix(prefix_, replacedMarker), 0600, path);
        if (copy < 0) return {};
        struct stat info {};
        int64_t copied = 0;
        const bool whole = ::fstat(descriptor_, &info) == 0 &&
                           FileCopy::copyFromStart(descriptor_, copy, info.st_size, copied) == 0 &&
                           ::fchmod(copy, info.st_mode & 07777) == 0 && ::fsync(copy) == 0;
        ::close(copy);
        if (!whole) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }

private:
    std::string prefix_;
    std::string linked_;
    int descriptor_ = -1;
};

// What a written file lost of the file it stands for, as the end of the sentence that tells it:
// mode bits (set-user-ID, set-group-ID, sticky) and extended attributes, then why. Empty when
// nothing was lost.
std::string lostProperties(mode_t lostBits, const std::vector<std::string>& lostAttributes, const char* why) {
    std::vector<std::string> items;
    for (auto [bit, name] : {std::pair{mode_t(S_ISUID), "set-user-ID"}, std::pair{mode_t(S_ISGID), "set-group-ID"},
                             std::pair{mode_t(S_ISVTX), "sticky"}})
        if (lostBits & bit) items.push_back(std::string("its ") + name + " bit");
    for (const std::string& name : lostAttributes) items.push_back("its attribute " + name);
    if (items.empty()) return {};
    std::string text = "it lost ";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text + ": " + why + ".";
}

// Opens an existing file for reading and writing in place. A lease another process holds on it
// (another instance showing it) makes the open fail at once, while the kernel asks the holder to
// give the lease up: the open is tried again until it is, for as long as the kernel would wait.
int openHeldBack(const std::string& target) {
    const auto flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int seconds = FileLease::breakTimeSeconds();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 1);
    for (;;) {
        const int descriptor = ::open(target.c_str(), flags);
        if (descriptor >= 0 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() > until) return descriptor;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Who else may write a file while it is written in place.
enum class OtherWriters {
    heldOff, // this process holds a write lease: another program's open waits until it is given up
    none,    // nobody has the file open for writing
    unknown, // no lease is had here (another user's file, a file system without leases)
    writing, // another program has it open for writing
};

// Takes a write lease on target, open on descriptor for writing in place, so that another
// program's open of the file waits while the text goes in and what it appends then lands after
// the text. A write lease is refused while anyone else has the file open, even only for reading;
// a read lease, which only a writer prevents, then tells the two apart (this process's own
// descriptor for writing would count as a writer, so it is closed for the look and reopened). A
// writer that opens the file for each line it appends is gone a moment later: the lease is asked
// for again for up to a second before such a writer counts as writing.
OtherWriters keepOtherWritersOut(const std::string& target, const struct stat& info, int& descriptor) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const int refused = FileLease::take(descriptor, FileLease::Kind::write);
        if (refused == 0) return OtherWriters::heldOff;
        if (refused != EAGAIN) return OtherWriters::unknown;
        ::close(std::exchange(descriptor, -1));
        const int probe = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        int readLease = ENOENT;
        if (probe >= 0 && ::fstat(probe, &opened) == 0 && sameFile(opened, info)) {
            readLease = FileLease::take(probe, FileLease::Kind::read);
            if (readLease == 0) FileLease::release(probe);
        }
        if (probe >= 0) ::close(probe);
        descriptor = openHeldBack(target);
        if (descriptor < 0) return OtherWriters::unknown;
        if (readLease == 0) return OtherWriters::none;
        if (readLease != EAGAIN) return OtherWriters::unknown;
        if (std::chrono::steady_clock::now() > until) return OtherWriters::writing;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What another program did to a file while the text went into it in place.
enum class Neighbour { none, appended, overlapped };

// Copies the staged text (readable on staged) over the file open for reading and writing on target,
// which held sizeBefore bytes, from its start, and cuts the file to length; 0 once it is on disk,
// else the errno.
// Another program's appends during the copy land at the file's end: when the text is no longer
// than the file was, they lie past both and are moved to follow the text (appended); otherwise
// the copy may have gone over some of them, and what lies past the text stays (overlapped).
int copyInPlace(int staged, int target, int64_t sizeBefore, Neighbour& neighbour) {
    neighbour = Neighbour::none;
    struct stat info {};
    if (::fstat(staged, &info) != 0) return errno;
    const int64_t length = info.st_size;
    int64_t copied = 0;
    if (const int error = FileCopy::copyFromStart(staged, target, length, copied)) return error;
    if (copied != length) return EIO; // the staged file came up short
    // Where the file ends now, and where what lies past the text ends once moved behind it.
    int64_t end = std::max(sizeBefore, length), kept = length;
    for (;;) {
        struct stat now {};
        if (::fstat(target, &now) != 0) return errno;
        if (now.st_size <= end) break;
        if (length > sizeBefore) {
            // Appends made while the copy ran past the old end may lie under the text.
            neighbour = Neighbour::overlapped;
            kept = end = now.st_size;
            continue;
        }
        if (neighbour == Neighbour::none) neighbour = Neighbour::appended;
        const int64_t added = now.st_size - end;
        int64_t moved = 0;
        // Towards the start, a block read whole before it is written: nothing is written over
        // before it has moved.
        if (kept != end)
            if (const int error = FileCopy::copyRange(target, end, target, kept, added, moved); error || moved != added)
                return error ? error : EIO;
        kept += added;
        end = now.st_size;
    }
    // Cut only what the text left of the old one: an append made in the moment before the cut
    // would go with it, so a file that needs none is not cut at all.
    if (kept < end && ::ftruncate(target, kept) != 0) return errno;
    return ::fsync(target) != 0 ? errno : 0;
}

WriteResult writeThrough(const WriteDestination& where, const Stream& stream, mode_t newFileMode,
                         const CancelToken* cancel, FinalLink finalLink, TargetChange targetChange) {
    const std::string& destination = where.path;
    if (destination.empty()) return WriteError::noDestination();
    if (std::optional<WriteResult> streamed = writeToStream(where, stream)) return *streamed;
    const std::string target = finalLink == FinalLink::follow ? resolvedDestination(destination) : destination;
    runStepHook(target, WriteStep::start);
    struct stat info {};
    bool exists = false;
    if (!acceptableDestination(target, info, exists)) return WriteError::notRegularFile(destination);
    // The file the caller saw was changed before this look at it: a change made during the write.
    const bool changedBeforeStart =
        exists && where.expected &&
        (uint64_t(info.st_ino) != where.expected->inode || int64_t(info.st_size) != where.expected->size ||
         int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec != where.expected->modifiedNanoseconds);
    const std::string prefix = temporaryPrefix(target);
    removeLeftovers(prefix);
    // A document's other names would keep the old text: such a file is written in place. Files only
    // Quorvex writes are always replaced whole, so that a crash never leaves one half-written.
    const bool mayWriteInPlace = targetChange == TargetChange::keepWritten;
    InPlaceCause inPlace = mayWriteInPlace && exists && info.st_nlink > 1 ? InPlaceCause::links : InPlaceCause::none;

    // The staged file, unnamed where the file system allows. A new file gets newFileMode under the
    // file-creation mask; over an existing one it starts private, so that the text of a private file
    // is never readable by others, not even while it is written, and then takes the file's bits.
    // A terminating signal that came between a named file's making and its registration would leave
    // it behind: the signals wait for the registration.
    const mode_t stagedMode = exists ? 0600 : newFileMode;
    std::string stagedPrefix = prefix; // the temporary prefix of the folder it is staged in
    std::string temporaryPath;         // its name while it has one: where it has no unnamed files
    TemporaryFileCleanup::Registration registration = TemporaryFileCleanup::notRegistered;
    auto createStaged = [&](const std::string& folder) {
        sigset_t terminating, previous;
        sigemptyset(&terminating);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&terminating, signal);
        pthread_sigmask(SIG_BLOCK, &terminating, &previous);
        int made = openUnnamed(folder, stagedMode);
        if (made < 0 && errno == EOPNOTSUPP) {
            made = createTemporaryFile(stagedPrefix, stagedMode, temporaryPath);
            if (made >= 0) registration = TemporaryFileCleanup::add(temporaryPath);
        }
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = error;
        return made;
    };
    int descriptor = createStaged(parentFolder(target));
    const int createError = errno;
    if (descriptor < 0 && mayWriteInPlace && exists && (createError == EACCES || createError == EPERM)) {
        // No new file beside it: written in place, staged among this user's temporary files.
        if (inPlace == InPlaceCause::none) inPlace = InPlaceCause::folder;
        try {
            const std::string folder = Paths::temporaryFolder().string();
            stagedPrefix = temporaryPrefix(folder + "/" + target.substr(target.find_last_of('/') + 1));
            descriptor = createStaged(folder);
        } catch (const std::exception&) {
            descriptor = -1;
        }
        if (descriptor < 0) errno = createError;
    }
    if (descriptor < 0) return WriteError::cannotOpenTempFile(createError);
    // Once only: the slot may serve another writer right after.
    auto unregister = [&] {
        TemporaryFileCleanup::remove(std::exchange(registration, TemporaryFileCleanup::notRegistered));
    };
    // Holds the staged file from the checked close of the written descriptor until it is placed.
    int lockHolder = -1;
    // The existing file, open for writing, when the text goes into it in place.
    int inPlaceTarget = -1;

    auto fail = [&](WriteError error) {
        // Unlinked while still open, a cancelled output's blocks are freed by its last close.
        const bool abandoned = descriptor >= 0 && error.kind == WriteError::Kind::cancelled;
        if (descriptor >= 0 && !abandoned) ::close(descriptor);
        if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
        if (abandoned) closeInBackground(descriptor);
        if (lockHolder >= 0) ::close(lockHolder);
        if (inPlaceTarget >= 0) ::close(inPlaceTarget);
        descriptor = lockHolder = inPlaceTarget = -1;
        unregister();
        return WriteResult(error);
    };
    // The existing file, opened for writing in place; where it cannot be, the write ends saying why
    // before anything changed.
    auto openInPlace = [&]() -> std::optional<WriteError> {
        // This process's own leases on the file would hold its own open back.
        MappedFile::releaseLeases(uint64_t(info.st_dev), uint64_t(info.st_ino));
        // Read too: what another program appends during the write is moved behind the text.
        inPlaceTarget = openHeldBack(target);
        struct stat opened {};
        if (inPlaceTarget >= 0 && ::fstat(inPlaceTarget, &opened) == 0 && sameFile(opened, info) &&
            S_ISREG(opened.st_mode))
            return std::nullopt;
        // An overlay copies a file of its lower layer up when it is opened for writing: the name now
        // stands for a file of its own, and the other names for the old one.
        struct statfs system {};
        if (inPlaceTarget >= 0 && S_ISREG(opened.st_mode) && opened.st_nlink < info.st_nlink &&
            ::fstatfs(inPlaceTarget, &system) == 0 && system.f_type == OVERLAYFS_SUPER_MAGIC)
            return WriteError::linksSplit();
        const int error = inPlaceTarget < 0 ? errno : EBUSY; // another file took its place meanwhile
        return WriteError::cannotWriteInPlace(error, inPlace);
    };
    if (exists && inPlace == InPlaceCause::none) {
        // Only a privileged process may give the file to the destination's owner, or to a group it is
        // not in; for anyone else a new file would change whose file it is.
        if (::fchown(descriptor, info.st_uid, info.st_gid) != 0) {
            if (errno != EPERM) return fail(WriteError::writeFailed(errno));
            if (mayWriteInPlace) inPlace = InPlaceCause::owner;
        }
        if (inPlace == InPlaceCause::none && ::fchmod(descriptor, info.st_mode & 0777) != 0)
            return fail(WriteError::writeFailed(errno));
    }
    if (inPlace != InPlaceCause::none)
        if (std::optional<WriteError> refused = openInPlace()) return fail(*refused);
    WriteResult streamed;
    try {
        WritebackPacer pacer(descriptor);
        streamed = stream(descriptor);
    } catch (...) {
        fail(WriteError::writeFailed(EIO)); // nothing may be left behind, whatever the stream threw
        throw;
    }
    if (!streamed) return fail(streamed.error());
    // After the text: a write takes away some attributes (file capabilities) from the file it writes.
    if (exists && inPlace == InPlaceCause::none && !ExtendedAttributes::carry(target, descriptor) && mayWriteInPlace) {
        inPlace = InPlaceCause::attributes;
        if (std::optional<WriteError> refused = openInPlace()) return fail(*refused);
    }
    // Set last as well: a write by anyone but root takes the set-user-ID and set-group-ID bits away.
    // The system leaves out, without a word, a set-group-ID bit its setter may not give.
    std::string lost;
    if (exists && inPlace == InPlaceCause::none && (info.st_mode & 07000)) {
        struct stat staged {};
        if (::fchmod(descriptor, info.st_mode & 07777) != 0 || ::fstat(descriptor, &staged) != 0)
            return fail(WriteError::writeFailed(errno));
        lost = lostProperties(info.st_mode & 07000 & ~staged.st_mode, {}, "this user may not set them on a new file");
    }
    auto placedResult = [&]() { return lost.empty() ? WriteResult() : WriteResult(WriteError::propertiesLost(lost)); };
    if (WriteResult synced = synchronise(descriptor, cancel); !synced) return fail(synced.error());
    if (cancel && cancel->isCancelled()) return fail(WriteError::cancelled());
    lockHolder = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (lockHolder < 0) return fail(WriteError::writeFailed(errno));
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0 && errno != EINTR) return fail(WriteError::writeFailed(errno));
    runStepHook(target, WriteStep::check);
    // Something may have taken the destination's place while the file was written.
    struct stat now {};
    bool stillExists = false;
    if (!acceptableDestination(target, now, stillExists)) return fail(WriteError::notRegularFile(destination));
    // The last writer wins a file only Quorvex writes.
    Change change = targetChange == TargetChange::replace ? Change::none : destinationChange(exists, info, stillExists, now);
    if (changedBeforeStart && stillExists && targetChange == TargetChange::keepWritten) change = Change::content;
    // Written in place, the file keeps whatever bits and owner it has now.
    if (change == Change::metadata && inPlace == InPlaceCause::none && !carryOverMetadata(lockHolder, info, now))
        change = Change::content;
    if (inPlace != InPlaceCause::none && !stillExists) change = Change::content; // nothing left to write into

    // From here the written file is out of the sweep's reach and of the signal handler's, which
    // removes only temporary files: whatever it stands for when the process ends, nothing is lost.
    // Named now where it has no name yet, under the kept marker of the folder it was staged in.
    std::string staged = temporaryPath;
    auto name = [&]() -> bool {
        if (staged.empty()) {
            staged = nameUnnamed(lockHolder, keptPrefix(stagedPrefix, keptMarker));
        } else if (staged == temporaryPath) {
            staged = keepFile(temporaryPath, stagedPrefix, keptMarker);
            if (staged != temporaryPath) unregister();
        }
        return !staged.empty();
    };
    auto release = [&] {
        ::close(std::exchange(lockHolder, -1));
        if (inPlaceTarget >= 0) ::close(std::exchange(inPlaceTarget, -1));
        unregister();
    };
    // The destination holds another program's text: it stays, and the written text is kept beside it.
    auto keepWritten = [&] {
        if (!name()) return fail(WriteError::renameFailed(errno));
        release();
        return WriteResult(WriteError::targetChanged(staged));
    };
    if (change == Change::content) return keepWritten();

    if (inPlace != InPlaceCause::none) {
        // The whole text keeps a name until the file holds it on disk.
        const bool named = name();
        auto dropName = [&] {
            if (named) ::unlink(staged.c_str());
        };
        // The old bytes are kept only for whoever still reads them: that copy needs room of its own.
        const int moved = !mappingsReadAfterWrites.load() ? 0 : MappedFile::moveMappingsOntoCopy(uint64_t(info.st_dev), uint64_t(info.st_ino), [&] {
            const int copy = scratchIn(parentFolder(target), prefix);
            if (copy >= 0 || (errno != EACCES && errno != EPERM)) return copy;
            try {
                return scratchIn(Paths::temporaryFolder().string(), stagedPrefix);
            } catch (const std::exception&) {
                errno = EACCES;
                return -1;
            }
        });
        if (moved != 0) {
            dropName();
            WriteError refused = WriteError::cannotWriteInPlace(moved, inPlace);
            if (moved == ENOSPC || moved == EDQUOT)
                refused.reason = "The old text, which the open documents still read (their undo among others), needs "
                                 "room for a copy of it.";
            return fail(refused);
        }
        runStepHook(target, WriteStep::rename);
        const OtherWriters others = keepOtherWritersOut(target, info, inPlaceTarget);
        if (others == OtherWriters::writing || inPlaceTarget < 0) {
            const int error = errno;
            dropName();
            if (others == OtherWriters::writing) return fail(WriteError::otherWriter());
            return fail(WriteError::cannotWriteInPlace(error, inPlace));
        }
        // A last look: another program's write since the check stays.
        struct stat last {};
        if (::fstat(inPlaceTarget, &last) != 0 || !sameFile(last, info) || changeSince(now, last) == Change::content) {
            if (!named) return fail(WriteError::targetChanged({}));
            release();
            return WriteResult(WriteError::targetChanged(staged));
        }
        const std::vector<std::string> attributesBefore = ExtendedAttributes::names(inPlaceTarget);
        Neighbour neighbour = Neighbour::none;
        if (const int error = copyInPlace(lockHolder, inPlaceTarget, last.st_size, neighbour)) {
            const std::string kept = named ? staged : std::string();
            release();
            return WriteResult(WriteError::inPlaceFailed(error, kept));
        }
        // The programs held back go on, after the text; this process's own look at the written
        // file below would wait for the lease too.
        if (others == OtherWriters::heldOff) FileLease::release(inPlaceTarget);
        dropName();
        // The system takes some properties away from a file that is written: the set-user-ID and
        // set-group-ID bits unless root writes, file capabilities always. The user is told which.
        struct stat after {};
        const mode_t lostBits = ::fstat(inPlaceTarget, &after) == 0 ? last.st_mode & 07000 & ~after.st_mode : 0;
        std::vector<std::string> lostAttributes;
        const std::vector<std::string> attributesAfter = ExtendedAttributes::names(inPlaceTarget);
        for (const std::string& name : attributesBefore)
            if (std::find(attributesAfter.begin(), attributesAfter.end(), name) == attributesAfter.end())
                lostAttributes.push_back(name);
        lost = lostProperties(lostBits, lostAttributes, "the system takes them away from a file that is written in place");
        std::shared_ptr<const WrittenFile> written = openWritten(target, inPlaceTarget);
        release();
        // What another program added meanwhile outweighs what the system took.
        if (neighbour == Neighbour::appended)
            return WriteResult(WriteError::appendedDuringWrite()).holding(std::move(written));
        if (neighbour == Neighbour::overlapped)
            return WriteResult(WriteError::overlappedDuringWrite()).holding(std::move(written));
        return placedResult().holding(std::move(written));
    }

    // The written file is in place: only a kept file still to be told of outweighs a folder that
    // could not be synchronised.
    std::shared_ptr<const WrittenFile> written;
    auto finish = [&](WriteResult result) {
        release();
        if (WriteResult synced = synchroniseFolder(parentFolder(target)); !synced && result) return synced;
        return result.holding(std::move(written));
    };
    auto failStaged = [&](WriteError error) {
        ::unlink(staged.c_str());
        release();
        return WriteResult(error);
    };
    runStepHook(target, WriteStep::rename);
    if (!name()) return fail(WriteError::renameFailed(errno));
    written = openWritten(staged, lockHolder);
    if (targetChange == TargetChange::replace) {
        if (::rename(staged.c_str(), target.c_str()) != 0) return failStaged(WriteError::renameFailed(errno));
        return finish({});
    }
    // The file the rename displaced, against the destination as the check found it: changed in
    // that moment, it is kept beside the written one and named.
    auto displacedChanged = [&](const struct stat& displaced) {
        Change since = changeSince(now, displaced);
        if (since == Change::metadata && !carryOverMetadata(lockHolder, now, displaced)) since = Change::content;
        return since == Change::content;
    };
    // Where the file system can neither exchange names nor refuse to replace: a plain rename, with
    // the displaced file held across it.
    auto renameKeepingDisplaced = [&] {
        DisplacedFile displaced(target, prefix);
        if (::rename(staged.c_str(), target.c_str()) != 0) return failStaged(WriteError::renameFailed(errno));
        struct stat held {};
        if (!displaced.status(held) || (stillExists && !displacedChanged(held))) return finish(placedResult());
        return finish(WriteError::keptReplaced(displaced.keep()));
    };
    if (stillExists) {
        if (renameWithFlags(staged, target, RENAME_EXCHANGE) == 0) {
            // The destination's file now has the staged name: what did it hold in the moment it was replaced?
            struct stat displaced {};
            if (::lstat(staged.c_str(), &displaced) != 0 || displacedChanged(displaced))
                return finish(WriteError::keptReplaced(keepFile(staged, prefix, replacedMarker)));
            ::unlink(staged.c_str());
            return finish(placedResult());
        }
        const int error = errno;
        if (!flagsRefused(error) && error != ENOENT) return failStaged(WriteError::renameFailed(error));
        // Gone meanwhile: put the written file where nothing is.
        if (error != ENOENT) return renameKeepingDisplaced();
    }
    if (renameWithFlags(staged, target, RENAME_NOREPLACE) == 0) return finish(placedResult());
    const int error = errno;
    // A file made meanwhile where there was none is never replaced.
    auto keepMade = [&] {
        release();
        return WriteResult(WriteError::targetChanged(staged));
    };
    if (error == EEXIST) return keepMade();
    if (!flagsRefused(error)) return failStaged(WriteError::renameFailed(error));
    struct stat made {};
    if (::lstat(target.c_str(), &made) == 0) return keepMade();
    return renameKeepingDisplaced();
}

} // namespace

WriteResult performWrite(const WriteDestination& where, const Stream& stream, mode_t newFileMode,
                         const CancelToken* cancel, FinalLink finalLink, TargetChange targetChange) {
    WriteResult result = writeThrough(where, stream, newFileMode, cancel, finalLink, targetChange);
    if (result) return result;
    // The user is told which file could not be written, whichever step failed.
    const WriteError named = result.error().writing(where.path);
    return named == result.error() ? result : WriteResult(named);
}

namespace {

// Writes to a file that performWrite streams are paced by its WritebackPacer; any other large
// write starts its own writeback at once.
constexpr int64_t writebackThreshold = 1'048'576;

} // namespace

void startWriteback(int descriptor, int64_t written) {
    if (WritebackPacer::wrote(descriptor, written)) return;
    if (written >= writebackThreshold) ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// Writes of more than this go out through a buffer of this length, which stays in the processor's
// cache: the kernel copies from it about twice as fast as from memory the cache no longer holds (a
// mapped file's pages, a unit read a while ago on another processor), and copying into it costs
// less than the difference.
constexpr std::size_t stagingLength = 256 << 10;

uint8_t* stagingBuffer() {
    thread_local const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(stagingLength);
    return buffer.get();
}

WriteResult writeWhole(int descriptor, const uint8_t* pointer, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, pointer, std::min<std::size_t>(count, 1 << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            return WriteError::writeFailed(errno);
        }
        if (written == 0) return WriteError::writeFailed(0);
        pointer += written;
        count -= std::size_t(written);
    }
    return {};
}

// Writes the pieces, copied a buffer's length at a time into the staging buffer.
WriteResult writeStaged(int descriptor, const iovec* pieces, std::size_t count) {
    uint8_t* staging = stagingBuffer();
    std::size_t held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto from = static_cast<const uint8_t*>(pieces[i].iov_base);
        for (std::size_t left = pieces[i].iov_len; left > 0;) {
            const std::size_t taken = std::min(left, stagingLength - held);
            std::memcpy(staging + held, from, taken);
            held += taken;
            from += taken;
            left -= taken;
            if (held == stagingLength) {
                if (WriteResult result = writeWhole(descriptor, staging, held); !result) return result;
                held = 0;
            }
        }
    }
    return writeWhole(descriptor, staging, held);
}

} // namespace

WriteResult writeBytes(int descriptor, const uint8_t* pointer, int64_t count) {
    if (count <= 0) return {};
    const iovec piece{const_cast<uint8_t*>(pointer), std::size_t(count)};
    const WriteResult result =
        std::size_t(count) > stagingLength ? writeStaged(descriptor, &piece, 1) : writeWhole(descriptor, pointer, std::size_t(count));
    if (result) startWriteback(descriptor, count);
    return result;
}

WriteResult writeGathered(int descriptor, std::vector<iovec>& pieces) {
    int64_t total = 0;
    for (const auto& piece : pieces) total += int64_t(piece.iov_len);
    // Many short pieces are copied as fast straight from where they lie.
    if (std::size_t(total) > stagingLength && std::size_t(total) / pieces.size() >= (64 << 10)) {
        const WriteResult result = writeStaged(descriptor, pieces.data(), pieces.size());
        if (result) startWriteback(descriptor, total);
        return result;
    }
    std::size_t first = 0;
    while (first < pieces.size()) {
        int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        ssize_t written = ::writev(descriptor, pieces.data() + first, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return WriteError::writeFailed(errno);
        }
        if (written == 0) return WriteError::writeFailed(0);
        // Skip what was written; a short write leaves the rest of one piece to go.
        auto left = static_cast<std::size_t>(written);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    startWriteback(descriptor, total);
    return {};
}

WriteResult writeSlices(int descriptor, ByteView bytes, const CancelToken& token, ProgressThrottle& throttle,
                        int64_t done) {
    const int64_t total = static_cast<int64_t>(bytes.size());
    for (int64_t offset = 0; offset < total; offset += blockLength) {
        if (token.isCancelled()) return WriteError::cancelled();
        const int64_t count = std::min(blockLength, total - offset);
        if (WriteResult result = writeBytes(descriptor, bytes.data() + offset, count); !result) return result;
        throttle.advance(done + offset + count);
    }
    return {};
}

WriteResult streamLiteralReplace(int descriptor, ByteView source, ByteView pattern, ByteView replacement,
                                 const CancelToken& token, const Progress& progress) {
    const int64_t size = static_cast<int64_t>(source.size());
    const int64_t patternLength = static_cast<int64_t>(pattern.size());
    ProgressThrottle throttle(size, progress);
    if (size == 0 || patternLength == 0) {
        if (WriteResult result = writeSlices(descriptor, source, token, throttle, 0); !result) return result;
        throttle.finish();
        return {};
    }
    // The gaps and replacements of one window go out in gathered writes, so that a file with
    // many matches costs a few system calls per window rather than two per match.
    const LiteralFinder finder(pattern, true);
    std::vector<iovec> pieces;
    auto add = [&](ByteView bytes) {
        if (!bytes.empty()) pieces.push_back({const_cast<uint8_t*>(bytes.data()), bytes.size()});
    };
    int64_t position = 0;
    while (position < size) {
        if (token.isCancelled()) return WriteError::cancelled();
        // Matches starting in [position, windowEnd); the last may run past the window's end.
        const int64_t windowEnd = std::min(position + blockLength, size);
        const int64_t searchEnd = std::min(windowEnd + patternLength - 1, size);
        const ByteView searched = source.first(std::size_t(searchEnd));
        while (position < windowEnd) {
            const auto found = finder.find(searched, std::size_t(position));
            const int64_t gapEnd = found ? int64_t(*found) : windowEnd;
            add(source.subspan(std::size_t(position), std::size_t(gapEnd - position)));
            if (!found) {
                position = windowEnd;
                break;
            }
            add(replacement);
            position = gapEnd + patternLength;
        }
        if (WriteResult result = writeGathered(descriptor, pieces); !result) return result;
        pieces.clear();
        throttle.advance(position);
    }
    throttle.finish();
    return {};
}

namespace {

// Reads range of file in units on worker threads of their own, several units ahead of the calling
// thread, so that reading and whatever prepare does with a unit overlap each other and the writing
// of the units before them; the calling thread writes the units' pieces in order and reports each
// unit's `done` to the throttle. prepare(Span, start, Gathered&) fills a unit's pieces (views into
// the span) for output that resumes at start, a position in the unit's own part or past it: a
// worker takes the unit's own offset, and the calling thread prepares the unit again in the rare
// case that the unit before it ended elsewhere (a match ran over its border). A read that comes up
// short fails the write with the changed file.
//
// Units are large, and few are handed over: each hand-over can wake a sleeping thread, which is
// slow on a virtual machine, and a pass of small units spent more time handing over than copying.
struct Gathered {
    std::vector<iovec> pieces;
    int64_t done = 0; // where the output of the next unit resumes, once these pieces are written

    void add(ByteView bytes) {
        if (!bytes.empty()) pieces.push_back({const_cast<uint8_t*>(bytes.data()), bytes.size()});
    }
};

constexpr int64_t writeUnit = 4 << 20;

template <class Prepare>
WriteResult writeReadingAhead(int descriptor, const MappedFile& file, ByteRange range, int64_t unit, int64_t lookahead,
                              const CancelToken& token, ProgressThrottle& throttle, Prepare&& prepare) {
    if (range.isEmpty()) return {};
    const int64_t units = (range.count() + unit - 1) / unit;
    const std::size_t workers =
        std::size_t(std::clamp<int64_t>(int64_t(Dispatch::activeProcessorCount()) - 1, 1, std::min<int64_t>(3, units)));
    const int64_t depth = int64_t(workers) + 2;
    struct Slot {
        BlockReader::Span span;
        Gathered gathered;
        bool ready = false;
    };
    const std::size_t room = std::size_t(unit + lookahead);
    LargeBuffers::ZeroedArray<uint8_t> buffer(room * std::size_t(depth));
    std::vector<Slot> slots(static_cast<std::size_t>(depth));
    std::mutex lock;
    std::condition_variable changed;
    int64_t claimed = 0; // units a worker has taken
    int64_t written = 0; // units the writer has given back
    bool stop = false;
    std::optional<WriteError> readError;

    auto work = [&] {
        std::optional<WriteError> error;
        try {
            while (true) {
                int64_t index = 0;
                {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return stop || claimed >= units || claimed - written < depth; });
                    if (stop || claimed >= units) break;
                    index = claimed++;
                }
                Slot& slot = slots[std::size_t(index % depth)];
                uint8_t* bytes = buffer.data() + room * std::size_t(index % depth);
                const int64_t at = range.lowerBound + index * unit;
                const int64_t own = std::min(unit, range.upperBound - at);
                const int64_t count = std::min(own + lookahead, range.upperBound - at);
                if (!file.read(at, count, bytes)) {
                    error = WriteError::fileChanged();
                    break;
                }
                slot.span = BlockReader::Span{at, own, ByteView(bytes, std::size_t(count))};
                prepare(slot.span, at, slot.gathered);
                {
                    std::lock_guard guard(lock);
                    slot.ready = true;
                }
                changed.notify_all();
            }
        } catch (...) {
            error = WriteError::writeFailed(ENOMEM);
        }
        if (error) {
            {
                std::lock_guard guard(lock);
                if (!readError) readError = error;
                stop = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    auto stopWorkers = [&] {
        {
            std::lock_guard guard(lock);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads) thread.join();
    };

    WriteResult result;
    try {
        for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
        int64_t resume = range.lowerBound;
        for (int64_t index = 0; index < units; ++index) {
            Slot& slot = slots[std::size_t(index % depth)];
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return slot.ready || readError; });
                if (!slot.ready) break;
            }
            if (token.isCancelled()) {
                result = WriteError::cancelled();
                break;
            }
            if (resume != slot.span.offset) prepare(slot.span, resume, slot.gathered);
            result = writeGathered(descriptor, slot.gathered.pieces);
            if (!result) break;
            resume = slot.gathered.done;
            throttle.advance(std::min(resume, range.upperBound));
            {
                std::lock_guard guard(lock);
                slot.ready = false;
                ++written;
            }
            changed.notify_all();
        }
    } catch (...) {
        stopWorkers();
        throw;
    }
    stopWorkers();
    if (!result) return result;
    if (readError) return *readError;
    return {};
}

// The same as streamLiteralReplace, reading the file unit by unit ahead of the writes: each unit
// is searched with n − 1 bytes of the next, so a match across the border is replaced whole, and
// its gaps and replacements go out in gathered writes.
WriteResult streamBlockReplace(int descriptor, const MappedFile& file, int64_t unit, ByteView pattern,
                               ByteView replacement, const CancelToken& token, const Progress& progress) {
    const int64_t size = file.size();
    const int64_t n = static_cast<int64_t>(pattern.size());
    ProgressThrottle throttle(size, progress);
    std::optional<LiteralFinder> finder;
    if (n > 0) finder.emplace(pattern, true);
    auto replaceInUnit = [&](const BlockReader::Span& span, int64_t start, Gathered& gathered) {
        gathered.pieces.clear();
        const int64_t ownEnd = span.offset + span.own;
        int64_t position = start; // the first byte not yet written or replaced
        while (position < ownEnd) {
            const auto found = finder ? finder->find(span.bytes, std::size_t(position - span.offset)) : std::nullopt;
            const bool inUnit = found && int64_t(*found) < span.own;
            const int64_t gapEnd = inUnit ? span.offset + int64_t(*found) : ownEnd;
            gathered.add(span.bytes.subspan(std::size_t(position - span.offset), std::size_t(gapEnd - position)));
            if (!inUnit) {
                position = ownEnd;
                break;
            }
            gathered.add(replacement);
            position = gapEnd + n;
        }
        gathered.done = position;
    };
    if (WriteResult result = writeReadingAhead(descriptor, file, {0, size}, unit, std::max<int64_t>(n - 1, 0), token,
                                               throttle, replaceInUnit);
        !result)
        return result;
    throttle.finish();
    return {};
}

} // namespace

WriteResult streamFileReplace(int descriptor, const MappedFile& file, ByteView pattern, ByteView replacement,
                              const CancelToken& token, const Progress& progress) {
    const WholeFileReads reads = WholeFileReads::current();
    if (BlockReader(file, reads).throughMapping())
        return checkingSource(streamLiteralReplace(descriptor, file.bytes(), pattern, replacement, token, progress), file);
    return checkingSource(
        streamBlockReplace(descriptor, file, std::max<int64_t>(reads.blockLength, writeUnit), pattern, replacement, token,
                           progress),
        file);
}

WriteResult saveLiteralReplacementSynchronously(const MappedFile& file, ByteView pattern, ByteView replacement,
                                                const WriteDestination& destination, const CancelToken& token) {
    return performWrite(
        destination,
        [&](int descriptor) { return streamFileReplace(descriptor, file, pattern, replacement, token, nullptr); },
        newDocumentMode, &token);
}

void saveLiteralReplacement(std::shared_ptr<const MappedFile> file, const ReplacementRule& rule,
                            const WriteDestination& destination, std::shared_ptr<CancelToken> token,
                            Progress onProgress, Completion completion) {
    Dispatch::asyncGlobalThenMain(
        [file, pattern = rule.patternBytes, replacement = rule.replacementBytes, destination, token,
         progress = Dispatch::onMainQueue(std::move(onProgress))] {
            return performWrite(
                destination,
                [&](int descriptor) {
                    return streamFileReplace(descriptor, *file, pattern, replacement, *token, progress);
                },
                newDocumentMode, token.get());
        },
        std::move(completion));
}

} // namespace quorvex::FileWriter
