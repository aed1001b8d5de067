#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "Engine/SpillFile.hpp"
#include "Storage/AddedByteStore.hpp"

namespace quorvex {

// The append-only store of every byte that edits insert into one document. Up to the spill
// threshold the bytes live in memory; beyond it they move into an unnamed spill file read back
// through a small page cache. Thread-safe: the main thread appends while background jobs read.
//
// When spilling fails the bytes stay in memory for good. When a write to the spill file fails
// later, the spilled bytes are read back into memory; should that read fail too, the file keeps
// serving the bytes it already holds and only later bytes go to memory, so no stored byte ever
// changes its offset.
class AddBuffer final : public AddedByteStore {
public:
    static constexpr int64_t defaultSpillThreshold = 8'388'608;
    // Ranges at least this long are read straight from the spill file, bypassing its cache.
    static constexpr int64_t directReadLength = 262'144;

    // "Quorvex Add Buffers" in the private temporary folder.
    static std::filesystem::path defaultSpillDirectory();

    // The buffer every document uses: the default threshold and folder.
    AddBuffer();
    AddBuffer(int64_t spillThreshold, std::filesystem::path spillDirectory,
              std::shared_ptr<const SpillFile::SystemCalls> calls = nullptr);

    int64_t count() const override;
    ByteRange append(ByteView bytes) override;
    // The range must lie within [0, count]. Throws AddedBytesReadError when spilled bytes
    // cannot be read back in full.
    Bytes bytes(ByteRange range) const override;

    // Whether appends currently go to the spill file.
    bool isSpilled() const;
    // False once spilling has failed: the buffer then stays in memory for good.
    bool maySpill() const;
    // The number of bytes held in memory.
    int64_t memoryCount() const;
    // Whether the spill file's page cache holds the page with this index (for tests).
    bool isPageCached(int64_t pageIndex) const;

private:
    void spill();
    void returnToMemory();
    int64_t countLocked() const { return memoryStart_ + static_cast<int64_t>(storage_.size()); }

    mutable std::mutex lock_;
    // The spill file holds bytes [0, memoryStart_); storage_ holds [memoryStart_, count).
    Bytes storage_;
    int64_t memoryStart_ = 0;
    std::unique_ptr<SpillFile> spillFile_;
    bool maySpill_ = true;
    const int64_t spillThreshold_;
    const std::filesystem::path spillDirectory_;
    const std::shared_ptr<const SpillFile::SystemCalls> calls_;
};

} // namespace quorvex
