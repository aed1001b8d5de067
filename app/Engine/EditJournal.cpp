#include "Engine/EditJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Engine/StateFile.hpp"
#include "Engine/JournalFile.hpp"
#include "Engine/JournalFlushSchedule.hpp"
#include "Engine/JournalManifest.hpp"
#include "Engine/JournalRegistry.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SHA256.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* bytesName = "bytes";
constexpr const char* operationsName = "ops";
constexpr const char* manifestName = "manifest.json";

bool isMissing(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// The folders directly in root, symbolic links excluded.
std::vector<fs::path> journalDirectories(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return folders;
    for (const auto& entry : entries) {
        std::error_code statusError;
        if (entry.symlink_status(statusError).type() == fs::file_type::directory && !statusError) {
            folders.push_back(entry.path());
        }
    }
    return folders;
}

Clock::time_point modificationTime(const struct stat& status) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The latest modification among the folder and its direct entries, none of them followed through a
// link; the most distant past when no date can be read.
Clock::time_point lastModified(const fs::path& folder) {
    Clock::time_point latest = Clock::time_point::min();
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) latest = std::max(latest, modificationTime(status));
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return latest;
    for (const auto& entry : entries) {
        if (::lstat(entry.path().c_str(), &status) == 0) latest = std::max(latest, modificationTime(status));
    }
    return latest;
}

// A document counts as gone only when nothing stands at its path while the folder that held it is
// still there: a file on an unmounted volume, whose folder is gone with it, is not judged gone.
bool documentIsGone(const std::string& path) {
    fs::path document(path);
    // A name that was not UTF-8 was stored with replacement characters and names no file to look for.
    if (path.find("\xEF\xBF\xBD") != std::string::npos) return false;
    if (!document.is_absolute() || !isMissing(document)) return false;
    struct stat status {};
    return ::stat(document.parent_path().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

const fs::path& EditJournal::root() {
    static const fs::path path = Paths::journalsFolder();
    return path;
}

fs::path EditJournal::directory(const std::string& path, const fs::path& root) {
    SHA256::Digest digest = SHA256::digest(byteView(path));
    return root / SHA256::hex(ByteView(digest.data(), 16));
}

Dispatch::SerialQueue& EditJournal::flushQueue() {
    // Leaked: a flush may still be queued while static objects are destroyed at exit.
    static auto* queue = new Dispatch::SerialQueue();
    return *queue;
}

std::vector<fs::path> EditJournal::flushedFiles(const fs::path& directory) {
    return {directory / bytesName, directory / operationsName, directory / manifestName, directory};
}

void EditJournal::synchronise(const std::vector<fs::path>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool isFolder = i + 1 == paths.size();
        int descriptor = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (isFolder ? O_DIRECTORY : 0));
        if (descriptor < 0) continue;
        // There is no stronger flush to the device than fsync here; its result changes nothing.
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

EditJournal::EditJournal(fs::path directory, std::shared_ptr<FlushClock> clock)
    : directory_(std::move(directory)),
      bytesPath_(directory_ / bytesName),
      operationsPath_(directory_ / operationsName),
      manifestPath_(directory_ / manifestName) {
    JournalRegistry::Registration registration = JournalRegistry::registerDirectory(directory_);
    registryKey_ = registration.key;
    folderReady_ = registration.folderReady;
    heldElsewhere_ = registration.heldElsewhere;
    folderProblem_ = std::move(registration.problem);
    flushSchedule_ = JournalFlushSchedule::make(std::move(clock), [paths = flushedFiles(directory_)] {
        flushQueue().async([paths] { synchronise(paths); });
    });
}

EditJournal::~EditJournal() {
    if (flushSchedule_->firstUnflushedWrite()) {
        flushSchedule_->cancel();
        flushSchedule_->runFlushAction();
    }
    JournalRegistry::unregisterDirectory(registryKey_);
    JournalFile::close(bytesHandle_);
    JournalFile::close(operationsHandle_);
}

void EditJournal::recordAppend(ByteView bytes) {
    if (!bytes.empty() && !bytesMirrorBroken_) {
        if (bytesHandle_ < 0 && folderReady_) bytesHandle_ = JournalFile::openForAppend(bytesPath_);
        if (bytesHandle_ < 0 || !JournalFile::writeAll(bytesHandle_, bytes)) {
            // Later appends would land at the wrong offsets; the next baseline rewrites "bytes".
            JournalFile::close(bytesHandle_);
            bytesMirrorBroken_ = true;
            markIncomplete();
        }
    }
    flushSchedule_->noteWrite();
}

void EditJournal::recordSplice(ByteRange range, std::span<const PieceTable::Piece> pieces) {
    if (!isReplayable_) return;
    Bytes record = JournalOperation::encode(range, pieces);
    openOperations();
    if (operationsHandle_ < 0 || !JournalFile::writeAll(operationsHandle_, record)) {
        markIncomplete();
    } else {
        operationsLength_ += static_cast<int64_t>(record.size());
        if (record.front() == JournalOperation::markerKind) isReplayable_ = false;
    }
    flushSchedule_->noteWrite();
}

void EditJournal::openOperations() {
    if (operationsHandle_ >= 0 || !folderReady_) return;
    operationsHandle_ = JournalFile::openForAppend(operationsPath_);
    if (operationsHandle_ >= 0) operationsLength_ = ::lseek(operationsHandle_, 0, SEEK_END);
}

void EditJournal::markIncomplete() {
    if (!isReplayable_) return; // "ops" already ends where it can no longer be trusted
    isReplayable_ = false;
    // A marker makes a reader after a crash reject the journal rather than replay part of it as
    // if it were whole. A record cut by the failed write is removed first, or the reader would
    // stop at it and never see the marker.
    openOperations();
    if (operationsHandle_ < 0 || ::ftruncate(operationsHandle_, operationsLength_) != 0) return;
    const uint8_t marker = JournalOperation::markerKind;
    if (JournalFile::writeAll(operationsHandle_, ByteView(&marker, 1))) operationsLength_ += 1;
}

void EditJournal::setBaseline(const MappedFile& file, const AddedByteStore* store) {
    JournalFile::close(operationsHandle_);
    operationsLength_ = 0;
    // An "ops" that could not be emptied still holds records of the old baseline: recording after
    // them would replay onto the wrong text, so the journal stays incomplete.
    bool operationsClear = (folderReady_ && JournalFile::replaceContents(operationsPath_, {})) || isMissing(operationsPath_);

    int64_t recorded = JournalFile::size(bytesPath_).value_or(0);
    if (store) {
        if (bytesMirrorBroken_ || store->count() != recorded) bytesMirrorBroken_ = !rewriteBytes(store);
    } else if (bytesMirrorBroken_ || recorded != 0) {
        bytesMirrorBroken_ = !rewriteBytes(nullptr);
    }

    isReplayable_ = operationsClear && !bytesMirrorBroken_;
    if (!writeManifest(file)) isReplayable_ = false;
    flushSchedule_->noteWrite();
}

bool EditJournal::rewriteBytes(const AddedByteStore* store) {
    JournalFile::close(bytesHandle_);
    if (!folderReady_ || !JournalFile::replaceContents(bytesPath_, {})) return false;
    if (!store) return true;
    int descriptor = JournalFile::openForAppend(bytesPath_);
    if (descriptor < 0) return false;
    bool written = true;
    try {
        store->forEachChunk({0, store->count()}, chunkLength, [&](const Bytes& chunk) {
            written = written && JournalFile::writeAll(descriptor, chunk);
        });
    } catch (const AddedBytesReadError&) {
        written = false;
    }
    JournalFile::close(descriptor);
    return written;
}

bool EditJournal::writeManifest(const MappedFile& file) {
    // A file that cannot be examined keeps the previous manifest.
    std::optional<JournalManifest> manifest = JournalManifest::describing(file);
    if (!manifest) return true;
    if (!folderReady_) return false;
    // Through a temporary file and a rename: a crash in the middle of this write must leave the
    // previous manifest whole, or the journal could never be recovered.
    const std::string encoded = manifest->encode();
    return StateFile::write(manifestPath_, byteView(encoded)).succeeded();
}

void EditJournal::updateManifest(const MappedFile& file) {
    writeManifest(file);
    flushSchedule_->noteWrite();
}

EditJournal::RecoveryState EditJournal::recoveryState(const MappedFile& file) const {
    recoveryProblem_.clear();
    // The other process's edits are live: they are neither pending nor this process's to judge.
    if (heldElsewhere_) return RecoveryState::inUseElsewhere;
    auto unreadable = [&](const fs::path& path, const std::string& problem) {
        recoveryProblem_ = "The journal file " + StateFile::quoted(path) + " " + problem + ".";
        return RecoveryState::unreadable;
    };
    const StateFile::Contents recorded = StateFile::read(operationsPath_, StateFile::journalOperationsLimit);
    if (recorded.isRefused()) return unreadable(operationsPath_, recorded.problem);
    if (!recorded.wasRead()) return RecoveryState::nothingToRecover;
    auto operations = JournalOperation::decode(byteView(recorded.bytes));
    if (!operations || operations->empty()) return RecoveryState::nothingToRecover;
    // The added bytes are read only when replayed; whatever stands there must be a file.
    struct stat status {};
    if (::lstat(bytesPath_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return unreadable(bytesPath_, S_ISLNK(status.st_mode) ? "is a symbolic link" : "is not a regular file");
    const StateFile::Contents text = StateFile::read(manifestPath_, StateFile::journalManifestLimit);
    if (text.isRefused()) return unreadable(manifestPath_, text.problem);
    if (!text.wasRead()) return unreadable(manifestPath_, "is missing");
    auto stored = JournalManifest::decode(text.bytes);
    if (!stored) return unreadable(manifestPath_, "is damaged");
    auto described = JournalManifest::describing(file);
    // Compared as it would be stored: a file name that is not UTF-8 is stored with replacement
    // characters, and must still match its own manifest.
    auto current = described ? JournalManifest::decode(described->encode()) : std::nullopt;
    if (!current) return RecoveryState::unrecoverable;
    switch (JournalManifest::compare(*stored, *current)) {
    case JournalManifest::Comparison::unchanged:
        return RecoveryState::recoverable;
    case JournalManifest::Comparison::touched:
        return RecoveryState::recoverableOntoModifiedFile;
    case JournalManifest::Comparison::changed:
        break;
    }
    return RecoveryState::unrecoverable;
}

std::optional<std::vector<JournalOperation>> EditJournal::readOperations() const {
    const StateFile::Contents contents = StateFile::read(operationsPath_, StateFile::journalOperationsLimit);
    if (!contents.wasRead()) return std::nullopt;
    return JournalOperation::decode(byteView(contents.bytes));
}

bool EditJournal::forEachRecordedChunk(const std::function<void(const Bytes&)>& body) const {
    Bytes chunk;
    const StateFile::Contents contents =
        StateFile::readChunks(bytesPath_, StateFile::journalBytesLimit, chunkLength, [&](ByteView bytes) {
            chunk.assign(bytes.begin(), bytes.end());
            body(chunk);
        });
    // No "bytes" at all is a journal that recorded no added text.
    return !contents.isRefused();
}

std::optional<std::string> EditJournal::writeProblem() const {
    if (!folderReady_) return folderProblem_;
    if (isReplayable_) return std::nullopt;
    return "The journal folder " + StateFile::quoted(directory_) + " could not be written.";
}

void EditJournal::discard() {
    flushSchedule_->cancel();
    JournalFile::close(bytesHandle_);
    JournalFile::close(operationsHandle_);
    std::error_code ignored;
    if (!heldElsewhere_) fs::remove_all(directory_, ignored);
    // The journal no longer holds the document's edits.
    isReplayable_ = false;
}

void EditJournal::flush() {
    std::vector<fs::path> paths;
    if (flushSchedule_->firstUnflushedWrite()) paths = flushedFiles(directory_);
    flushSchedule_->cancel();
    flushQueue().sync([&] { synchronise(paths); });
}

bool EditJournal::hasPendingOperations(const std::string& path, const fs::path& root) {
    return JournalFile::size(directory(path, root) / operationsName).value_or(0) > 0;
}

void EditJournal::removeStaleJournals(const fs::path& root, Clock::time_point now) {
    const Clock::time_point cutoff = now - staleAge;
    for (const fs::path& folder : journalDirectories(root)) {
        const StateFile::Contents text = StateFile::read(folder / manifestName, StateFile::journalManifestLimit);
        auto manifest = text.wasRead() ? JournalManifest::decode(text.bytes) : std::nullopt;
        if (manifest && documentIsGone(manifest->path)) {
            JournalRegistry::removeUnlessInUse(folder);
        } else if (lastModified(folder) < cutoff) {
            JournalRegistry::removeUnlessInUse(folder);
        }
    }
}

} // namespace quorvex
