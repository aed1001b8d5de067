/*
 * Appends bytes to a growing sequence and reads ranges back by offset, holding the sequence as a
 * file part followed by a memory part. An append first decides whether the bytes in memory must
 * move to the file, then writes to the file, or to memory once file writing has been given up.
 * Reads join the two parts where they meet, at memoryStart_. Public methods take lock_, while the
 * private helpers expect it to be held already.
 */
#include "Engine/AddBuffer.hpp"

#include <stdexcept>

#include "Platform/Paths.hpp"

namespace quorvex {

std::filesystem::path AddBuffer::defaultSpillDirectory() {
    return Paths::temporaryFolderPath() / "Quorvex Add Buffers";
}

AddBuffer::AddBuffer() : AddBuffer(defaultSpillThreshold, defaultSpillDirectory()) {}

AddBuffer::AddBuffer(int64_t spillThreshold, std::filesystem::path spillDirectory,
                     std::shared_ptr<const SpillFile::SystemCalls> calls)
    : spillThreshold_(spillThreshold), spillDirectory_(std::move(spillDirectory)),
      calls_(calls ? std::move(calls) : SpillFile::SystemCalls::standard()) {}

int64_t AddBuffer::count() const {
    std::lock_guard guard(lock_);
    return countLocked();
}

bool AddBuffer::isSpilled() const {
    std::lock_guard guard(lock_);
    // The file can outlive a failed write as a read-only home for old bytes, so its presence alone
    // doesn't mean appends go there.
    return spillFile_ && maySpill_;
}

bool AddBuffer::maySpill() const {
    std::lock_guard guard(lock_);
    return maySpill_;
}

int64_t AddBuffer::memoryCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int64_t>(storage_.size());
}

bool AddBuffer::isPageCached(int64_t pageIndex) const {
    std::lock_guard guard(lock_);
    return spillFile_ && spillFile_->isPageCached(pageIndex);
}

ByteRange AddBuffer::append(ByteView bytes) {
    std::lock_guard guard(lock_);
    // Taken before any move between memory and file; moves keep the total unchanged, so this
    // offset stays right on each path below. Calling count() here would lock the non-recursive
    // mutex twice.
    int64_t start = countLocked();
    int64_t length = static_cast<int64_t>(bytes.size());
    if (length == 0) return {start, start};
    // A buffer may hold exactly the threshold in memory; one byte more spills it.
    if (!spillFile_ && maySpill_ && static_cast<int64_t>(storage_.size()) + length > spillThreshold_) spill();
    // Also reached right after a spill: with a threshold of 10 and 8 bytes held, appending 3
    // spills the 8, then writes the 3 here.
    if (spillFile_ && maySpill_) {
        if (spillFile_->append(bytes)) {
            memoryStart_ = spillFile_->count();
            return {start, start + length};
        }
        returnToMemory();
    }
    storage_.insert(storage_.end(), bytes.begin(), bytes.end());
    return {start, start + length};
}

void AddBuffer::spill() {
    auto file = SpillFile::create(spillDirectory_, calls_);
    if (!file || !file->append(storage_)) {
        maySpill_ = false; // the bytes stay in memory; a failed file is closed here
        return;
    }
    spillFile_ = std::move(file);
    memoryStart_ = spillFile_->count();
    // Swapping with a temporary frees the allocation, where clear() would keep its capacity.
    Bytes().swap(storage_);
}

void AddBuffer::returnToMemory() {
    maySpill_ = false;
    if (!spillFile_) return;
    Bytes spilled(static_cast<size_t>(spillFile_->count()));
    if (!spillFile_->readFully({0, spillFile_->count()}, spilled.data())) {
        // Keep the file as the home of the bytes it already holds rather than lose them.
        return;
    }
    spilled.insert(spilled.end(), storage_.begin(), storage_.end());
    storage_ = std::move(spilled);
    memoryStart_ = 0;
    spillFile_.reset();
}

Bytes AddBuffer::bytes(ByteRange range) const {
    std::lock_guard guard(lock_);
    if (range.lowerBound < 0 || range.upperBound > countLocked() || range.lowerBound > range.upperBound) {
        throw std::out_of_range("added-byte range outside the buffer");
    }
    Bytes result;
    // With memoryStart_ at 100, the range [80, 130) reads [80, 100) from the file, then the first
    // 30 bytes of storage_.
    ByteRange filePart{range.lowerBound, std::min(range.upperBound, memoryStart_)};
    if (!filePart.isEmpty()) {
        result = filePart.count() >= directReadLength ? spillFile_->directBytes(filePart)
                                                      : spillFile_->cachedBytes(filePart);
    }
    int64_t memoryLower = std::max(range.lowerBound, memoryStart_);
    if (memoryLower < range.upperBound) {
        result.insert(result.end(), storage_.begin() + (memoryLower - memoryStart_),
                      storage_.begin() + (range.upperBound - memoryStart_));
    }
    return result;
}

} // namespace quorvex
