#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/ByteRange.hpp"
#include "Platform/MappedRegionGuard.hpp"

namespace quorvex {

// A regular file mapped read-only and privately as a whole. Immutable after opening and shared
// by the document, its index, scans and writers. When another process shrinks the file, reads
// of pages past its new end see zero bytes instead of crashing, and fileShrank() turns true:
// every reader checks it when it finishes (a writer before its output replaces anything) and
// fails with changedOnDiskMessage rather than report or write those zeros; the document window
// reloads on it.
class MappedFile {
public:
    // Absent when the path cannot be opened, is not a regular file, or cannot be mapped.
    static std::shared_ptr<MappedFile> open(const std::string& path);
    // Maps the file open on descriptor (which stays the caller's), known by path.
    static std::shared_ptr<MappedFile> open(const std::string& path, int descriptor);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::string& path() const { return path_; }
    // Size at opening; the mapping covers exactly these bytes.
    int64_t size() const { return size_; }
    uint64_t inode() const { return inode_; }
    uint64_t device() const { return device_; }
    int64_t modificationTimeNanoseconds() const { return modified_; }

    // The mapping; empty (no start) for an empty file.
    ByteView bytes() const { return {base_, static_cast<std::size_t>(size_)}; }
    const uint8_t* data() const { return base_; }
    // True once the file on disk is shorter than the mapping: a read hit a page that vanished, or
    // the file's size has dropped below its size at opening (bytes of a shrunk last page read as
    // zeros without any fault). Stays true once seen.
    bool fileShrank() const;
    static constexpr std::string_view changedOnDiskMessage = "The file changed on disk while it was being read.";
    ByteView bytes(ByteRange range) const {
        return bytes().subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count()));
    }
    // Copies count bytes from offset into out with pread, past the mapping. A read that comes up
    // short (the file shrank) or fails sets fileShrank() and answers false; nothing read counts.
    bool read(int64_t offset, int64_t count, uint8_t* out) const;
    // The bytes of range (clamped to the size at opening), read the same way; absent when short.
    std::optional<Bytes> copy(ByteRange range) const;
    // Copies range to the descriptor's current position inside the kernel (copy_file_range), the
    // bytes never passing through this process. Answers 0 once all are copied; -1 when the file
    // came up short (fileShrank() is then true); otherwise the errno of the failure, and how many
    // bytes went out before it in copied (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP or, for an output open
    // for appending, EBADF with none copied: the two files cannot be copied this way, and the
    // caller writes the bytes itself).
    int copyTo(int descriptor, ByteRange range, int64_t& copied) const;

    // Before this process writes the file (device, inode) in place: every mapping of it in this
    // process moves onto one unnamed copy of the file's bytes, which makeCopy opens (read and write,
    // or -1 with errno), so that the documents, their undo histories and the jobs that read them go
    // on reading exactly what they mapped while the file changes under its name. Answers 0 when
    // done (also when nothing maps the file), else the errno of the copy that could not be made.
    static int moveMappingsOntoCopy(uint64_t device, uint64_t inode, const std::function<int()>& makeCopy);

    // Another program may write the file in place while it is mapped, and the mapping would then
    // show its bytes. holdLease asks the kernel to hold back that program's open for writing (or
    // its truncation) until every mapping of the file in this process has moved onto a private copy
    // of the bytes as they were (see moveMappingsOntoCopy): the mapping then reads exactly what it
    // read before, whatever the file holds, and the other program goes on. True while the lease is
    // held. Refused (false) where the kernel gives no lease: a file of another user without
    // CAP_LEASE, one that someone has open for writing, a file system without leases; also for an
    // empty file, which maps no bytes, and once the mapping reads a copy.
    bool holdLease();
    // Gives the lease up: what the mapping shows may then change with the file.
    void releaseLease();
    bool holdsLease() const;
    // Before this process opens the file (device, inode) for writing: every lease it holds on the
    // file is given up, since the kernel would hold this process's own open back too.
    static void releaseLeases(uint64_t device, uint64_t inode);
    // The mapping reads a private copy of the file's bytes as they were when it was made (another
    // program came to write the file while the lease was held, or this process wrote it in place).
    bool readsPrivateCopy() const;
    // A lease broke and the bytes could not be kept (no room for the copy): the mapping shows
    // whatever the file holds now. Stays true once set.
    bool lostLease() const { return lostLease_.load(std::memory_order_acquire); }

private:
    MappedFile() = default;
    // Takes fd over, closing it on failure.
    static std::shared_ptr<MappedFile> mapping(const std::string& path, int fd);
    std::string path_;
    int64_t size_ = 0;
    uint64_t inode_ = 0;
    uint64_t device_ = 0;
    int64_t modified_ = 0;
    mutable bool movedOntoCopy_ = false; // under the registry's lock
    mutable bool leaseHeld_ = false;     // under the registry's lock
    mutable std::atomic<bool> lostLease_{false};
    // On the lease thread: another program waits to write the file whose lease descriptor holds
    // (-1: some file's, unnamed).
    static void yieldToWriter(int descriptor);
    int descriptor_ = -1;
    const uint8_t* base_ = nullptr;
    mutable std::atomic<bool> fileShrank_{false};
    MappedRegionGuard::Registration guardRegistration_ = MappedRegionGuard::notRegistered;
};

} // namespace quorvex
