#include "Storage/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/FileCopy.hpp"
#include "Platform/FileLease.hpp"
#include "Platform/MappedRegionGuard.hpp"
#include "Platform/Paths.hpp"

namespace quorvex {

namespace {

// Every mapping of this process, so that a write in place can move them off the file first.
// Never destroyed: a worker thread may close the last file while the process exits.
std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<const MappedFile*>& registry() {
    static auto* files = new std::vector<const MappedFile*>;
    return *files;
}

// The bytes another program is about to change go to an unnamed file in the private temporary
// folder, where no one else can read them.
int privateScratch() {
    std::string folder;
    try {
        folder = Paths::temporaryFolder().string();
    } catch (const std::exception&) {
        errno = EACCES;
        return -1;
    }
    int copy = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return copy;
    std::string name = folder + "/held bytes.XXXXXX";
    copy = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy >= 0) ::unlink(name.c_str());
    return copy;
}

} // namespace

std::shared_ptr<MappedFile> MappedFile::open(const std::string& path) {
    // Non-blocking so that a FIFO cannot hang the open; only regular files are accepted after fstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return mapping(path, fd);
}

std::shared_ptr<MappedFile> MappedFile::open(const std::string& path, int descriptor) {
    int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return mapping(path, fd);
}

std::shared_ptr<MappedFile> MappedFile::mapping(const std::string& path, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<MappedFile> file(new MappedFile());
    file->path_ = path;
    file->size_ = status.st_size;
    file->inode_ = status.st_ino;
    file->device_ = status.st_dev;
    file->modified_ = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    file->descriptor_ = fd;
    if (file->size_ == 0) return file;
    void* base = ::mmap(nullptr, static_cast<std::size_t>(file->size_), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) return nullptr; // the destructor closes the descriptor
    ::madvise(base, static_cast<std::size_t>(file->size_), MADV_SEQUENTIAL);
    file->base_ = static_cast<const uint8_t*>(base);
    file->guardRegistration_ = MappedRegionGuard::add(base, static_cast<std::size_t>(file->size_), &file->fileShrank_);
    std::lock_guard guard(registryLock());
    registry().push_back(file.get());
    return file;
}

bool MappedFile::fileShrank() const {
    if (fileShrank_.load(std::memory_order_acquire)) return true;
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || status.st_size >= size_) return false;
    fileShrank_.store(true, std::memory_order_release);
    return true;
}

bool MappedFile::read(int64_t offset, int64_t count, uint8_t* out) const {
    while (count > 0) {
        const ssize_t got = ::pread(descriptor_, out, static_cast<std::size_t>(std::min<int64_t>(count, 1 << 30)), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The end came early or the bytes cannot be read: either way they are not the file's
            // text at opening, as a vanished page of the mapping is not.
            fileShrank_.store(true, std::memory_order_release);
            return false;
        }
        out += got;
        offset += got;
        count -= got;
    }
    return true;
}

std::optional<Bytes> MappedFile::copy(ByteRange range) const {
    range = range.clamped({0, size_});
    Bytes bytes(static_cast<std::size_t>(range.count()));
    if (!read(range.lowerBound, range.count(), bytes.data())) return std::nullopt;
    return bytes;
}

int MappedFile::copyTo(int descriptor, ByteRange range, int64_t& copied) const {
    copied = 0;
    loff_t from = range.lowerBound;
    while (from < range.upperBound) {
        const auto count = static_cast<std::size_t>(std::min<int64_t>(range.upperBound - from, 1 << 30));
        const ssize_t done = ::copy_file_range(descriptor_, &from, descriptor, nullptr, count, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) {
            fileShrank_.store(true, std::memory_order_release); // the end came early
            return -1;
        }
        copied += done;
    }
    return 0;
}

int MappedFile::moveMappingsOntoCopy(uint64_t device, uint64_t inode, const std::function<int()>& makeCopy) {
    auto mapsTheFile = [&](const MappedFile* file) {
        return file->device_ == device && file->inode_ == inode && !file->movedOntoCopy_;
    };
    // The copy is made outside the registry's lock: it can take a while, and opening or closing
    // any other file must not wait for it.
    int source = -1;
    int64_t length = 0;
    {
        std::lock_guard guard(registryLock());
        for (const MappedFile* file : registry())
            if (mapsTheFile(file) && file->size_ > length) {
                length = file->size_;
                if (source >= 0) ::close(source);
                source = ::fcntl(file->descriptor_, F_DUPFD_CLOEXEC, 0);
                if (source < 0) return errno;
            }
    }
    if (source < 0) return 0; // nothing maps it, or only empty files do
    const int copy = makeCopy();
    if (copy < 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    // A file that shrank meanwhile gives what it has: past it the copy reads as zeros, as the mapping did.
    int64_t copied = 0;
    int error = FileCopy::copyFromStart(source, copy, length, copied);
    ::close(source);
    std::lock_guard guard(registryLock());
    for (const MappedFile* file : registry()) {
        if (error) break;
        if (!mapsTheFile(file) || !file->base_) continue;
        // The same bytes at the same addresses: a reader on another thread sees no difference,
        // whichever side of this call its read falls on.
        void* moved = ::mmap(const_cast<uint8_t*>(file->base_), static_cast<std::size_t>(file->size_), PROT_READ,
                             MAP_PRIVATE | MAP_FIXED, copy, 0);
        if (moved == MAP_FAILED || ::dup3(copy, file->descriptor_, O_CLOEXEC) < 0) {
            error = errno;
            break;
        }
        ::madvise(moved, static_cast<std::size_t>(file->size_), MADV_SEQUENTIAL);
        file->movedOntoCopy_ = true;
        // The descriptor that held the lease is the copy's now: a writer waiting for the lease goes
        // on from here, and nobody asking meanwhile may hear that the lease is still held.
        file->leaseHeld_ = false;
    }
    ::close(copy);
    return error;
}

bool MappedFile::holdLease() {
    static const bool handled = (FileLease::onBreak(&MappedFile::yieldToWriter), true);
    (void)handled;
    std::lock_guard guard(registryLock());
    if (leaseHeld_) return true;
    if (movedOntoCopy_ || !base_ || FileLease::take(descriptor_, FileLease::Kind::read) != 0) return false;
    leaseHeld_ = true;
    return true;
}

void MappedFile::releaseLease() {
    std::lock_guard guard(registryLock());
    if (!std::exchange(leaseHeld_, false) || movedOntoCopy_) return;
    FileLease::release(descriptor_);
}

bool MappedFile::holdsLease() const {
    std::lock_guard guard(registryLock());
    return leaseHeld_;
}

bool MappedFile::readsPrivateCopy() const {
    std::lock_guard guard(registryLock());
    return movedOntoCopy_;
}

void MappedFile::releaseLeases(uint64_t device, uint64_t inode) {
    std::lock_guard guard(registryLock());
    for (const MappedFile* file : registry())
        if (file->device_ == device && file->inode_ == inode && std::exchange(file->leaseHeld_, false) &&
            !file->movedOntoCopy_)
            FileLease::release(file->descriptor_);
}

void MappedFile::yieldToWriter(int descriptor) {
    std::vector<std::pair<uint64_t, uint64_t>> waiting;
    {
        // Under the lock a registered file's descriptor is still its own: a late signal for a
        // descriptor closed and opened again since names no lease that is breaking.
        std::lock_guard guard(registryLock());
        for (const MappedFile* file : registry())
            if (file->leaseHeld_ && !file->movedOntoCopy_ && (descriptor < 0 || file->descriptor_ == descriptor) &&
                FileLease::isBreaking(file->descriptor_))
                waiting.emplace_back(file->device_, file->inode_);
    }
    for (const auto& [device, inode] : waiting) {
        // The other program waits for this: moving a mapping closes the descriptor holding the lease.
        moveMappingsOntoCopy(device, inode, privateScratch);
        std::lock_guard guard(registryLock());
        for (const MappedFile* file : registry()) {
            if (file->device_ != device || file->inode_ != inode || !std::exchange(file->leaseHeld_, false)) continue;
            if (file->movedOntoCopy_) continue;
            // No copy could be made: the other program must not wait for nothing. From here the
            // mapping shows whatever it writes, and its owner says so.
            FileLease::release(file->descriptor_);
            file->lostLease_.store(true, std::memory_order_release);
        }
    }
}

MappedFile::~MappedFile() {
    {
        std::lock_guard guard(registryLock());
        std::erase(registry(), this);
    }
    MappedRegionGuard::remove(guardRegistration_);
    if (base_) ::munmap(const_cast<uint8_t*>(base_), static_cast<std::size_t>(size_));
    if (descriptor_ >= 0) ::close(descriptor_);
}

} // namespace quorvex
