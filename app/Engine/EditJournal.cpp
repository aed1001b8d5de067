#include "Engine/EditJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Engine/StateFile.hpp"
#include "Engine/JournalFile.hpp"
#include "Engine/JournalFlushSchedule.hpp"
#include "Engine/JournalManifest.hpp"
#include "Engine/JournalPendingRule.hpp"
#include "Engine/JournalRegistry.hpp"
#include "Platform/CRC32C.hpp"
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
// Where a copy of the files is made before it is moved out beside the folder, whole.
constexpr const char* copyingName = "copy.partial";
// The files a copy keeps.
constexpr const char* keptNames[] = {operationsName, bytesName, manifestName};

using Kind = JournalRecord::Kind;

int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A large block's checksum is combined in rather than computed a second time.
constexpr std::size_t extendLimit = 4096;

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
        // Copies set aside (see keepOriginalFiles) are judged as the journals they came from.
        if (entry.symlink_status(statusError).type() == fs::file_type::directory && !statusError)
            folders.push_back(entry.path());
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

fs::path EditJournal::numberedDirectory(const fs::path& directory, int number) {
    if (number == 0) return directory;
    return directory.string() + "-" + std::to_string(number);
}

std::vector<fs::path> EditJournal::numberedDirectories(const fs::path& directory) {
    std::vector<std::pair<int, fs::path>> found;
    const std::string prefix = directory.filename().string() + "-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6) continue;
        const std::string digits = name.substr(prefix.size());
        std::error_code statusError;
        if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            entry.symlink_status(statusError).type() != fs::file_type::directory || statusError)
            continue;
        found.emplace_back(std::stoi(digits), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> folders;
    for (auto& [number, folder] : found) folders.push_back(std::move(folder));
    return folders;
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
    foreign_ = registration.foreign;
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
            const int error = errno;
            JournalFile::close(bytesHandle_);
            bytesMirrorBroken_ = true;
            mirror_.reset();
            markIncomplete(Stop::failedWrite, error);
            // Also after an earlier stop: "bytes" must be written again before anything is held.
            stop_ = Stop::failedWrite;
            stopError_ = error;
        } else {
            JournalRecord record;
            record.kind = Kind::append;
            record.byteCount = int64_t(bytes.size());
            record.bytesChecksum = CRC32C::of(bytes);
            if (mirror_) {
                mirror_->checksum = bytes.size() <= extendLimit
                                        ? CRC32C::extend(mirror_->checksum, bytes)
                                        : CRC32C::combine(mirror_->checksum, record.bytesChecksum, record.byteCount);
                mirror_->count += record.byteCount;
            }
            // The bytes are on disk before the record that vouches for them, which goes out with the
            // next splice that may use them: a keystroke costs two writes, as without checksums.
            if (isReplayable_) pendingAppends_.push_back(record);
        }
    }
    flushSchedule_->noteWrite();
}

void EditJournal::recordSplice(ByteRange range, std::span<const PieceTable::Piece> pieces) {
    if (!isReplayable_) return;
    JournalRecord record;
    record.kind = Kind::splice;
    record.time = millisecondsNow();
    record.continuesStep = stepDepth_ > 0;
    record.operation.range = range;
    record.operation.pieces.assign(pieces.begin(), pieces.end());
    if (writeRecords(std::span(&record, 1)) && stepDepth_ > 0) stepHasSplices_ = true;
    flushSchedule_->noteWrite();
}

void EditJournal::beginStep() {
    if (stepDepth_++ == 0) stepHasSplices_ = false;
}

void EditJournal::endStep() {
    if (stepDepth_ == 0 || --stepDepth_ > 0 || !stepHasSplices_) return;
    stepHasSplices_ = false;
    if (!isReplayable_) return;
    JournalRecord record;
    record.kind = Kind::stepEnd;
    record.time = millisecondsNow();
    writeRecords(std::span(&record, 1));
    flushSchedule_->noteWrite();
}

Bytes EditJournal::openingRecords(uint32_t& chain) const {
    chain = 0;
    Bytes opening(JournalRecord::header.begin(), JournalRecord::header.end());
    JournalRecord baseline;
    baseline.kind = Kind::baseline;
    baseline.time = baselineTime_;
    baseline.byteCount = baselineMirror_.count;
    baseline.bytesChecksum = baselineMirror_.checksum;
    baseline.baselineIdentity = baselineIdentity_;
    baseline.bytesOffset = baselineIdentity_ ? baselineMirror_.start : 0;
    const Bytes encoded = *baseline.encode(chain);
    opening.insert(opening.end(), encoded.begin(), encoded.end());
    return opening;
}

bool EditJournal::writeRecords(std::span<const JournalRecord> records) {
    if (!isReplayable_) return false;
    openOperations();
    uint32_t chain = operationsChecksum_;
    Bytes written = operationsLength_ == 0 ? openingRecords(chain) : Bytes{};
    std::vector<JournalRecord> appends = std::exchange(pendingAppends_, {});
    for (const JournalRecord& append : appends) {
        const Bytes encoded = *append.encode(chain);
        written.insert(written.end(), encoded.begin(), encoded.end());
    }
    for (const JournalRecord& record : records) {
        // Added bytes before the start of "bytes" were left out when it was written again.
        for (const PieceTable::Piece& piece : record.operation.pieces) {
            if (piece.source.kind == PieceTable::Piece::Source::Kind::added && piece.start < baselineMirror_.start) {
                markIncomplete(Stop::droppedBytes, 0);
                return false;
            }
        }
        std::optional<Bytes> encoded = record.encode(chain);
        if (!encoded) {
            // A piece of a file saved over cannot be rebuilt: the journal holds the edits up to here.
            markIncomplete(Stop::retiredPiece, 0);
            return false;
        }
        written.insert(written.end(), encoded->begin(), encoded->end());
    }
    // Built whole and written at once: a crash can only cut it at its end.
    if (operationsHandle_ < 0 || !JournalFile::writeAll(operationsHandle_, written)) {
        markIncomplete(Stop::failedWrite, operationsHandle_ < 0 ? operationsOpenError_ : errno);
        return false;
    }
    operationsLength_ += int64_t(written.size());
    operationsChecksum_ = chain;
    return true;
}

void EditJournal::openOperations() {
    if (operationsHandle_ >= 0 || !folderReady_) return;
    operationsHandle_ = JournalFile::openForAppend(operationsPath_);
    operationsOpenError_ = operationsHandle_ < 0 ? errno : 0;
    if (operationsHandle_ >= 0) operationsLength_ = ::lseek(operationsHandle_, 0, SEEK_END);
}

void EditJournal::markIncomplete(Stop reason, int error) {
    pendingAppends_.clear();
    if (!isReplayable_) return; // "ops" already ends where it can no longer be trusted
    isReplayable_ = false;
    stop_ = reason;
    stopError_ = error;
    // A marker tells a reader after a crash that edits followed which the journal does not hold,
    // so that a replay says so rather than pass the records before it off as every edit. A
    // record cut by the failed write is removed first.
    openOperations();
    if (operationsHandle_ < 0 || ::ftruncate(operationsHandle_, operationsLength_) != 0) return;
    uint32_t chain = operationsChecksum_;
    Bytes written = operationsLength_ == 0 ? openingRecords(chain) : Bytes{};
    JournalRecord marker;
    marker.kind = Kind::marker;
    marker.time = millisecondsNow();
    const Bytes encoded = *marker.encode(chain);
    written.insert(written.end(), encoded.begin(), encoded.end());
    if (JournalFile::writeAll(operationsHandle_, written)) {
        operationsLength_ += int64_t(written.size());
        operationsChecksum_ = chain;
    }
}

void EditJournal::setBaseline(const MappedFile& file, const AddedByteStore* store) {
    // The document is the file: no piece uses an added byte.
    establishBaseline(file, store, store ? store->count() : 0, true);
    // The file is the document now; a rule pending over the old one is in it or gone.
    JournalPendingRule::remove(directory_);
}

void EditJournal::establishBaseline(const MappedFile& file, const AddedByteStore* store, int64_t firstUsedByte,
                                    bool wholeFirst) {
    // A mapping that reads a private copy holds bytes the file no longer has.
    if (!file.readsPrivateCopy()) fileChangedUnderEdits_ = false;
    JournalFile::close(operationsHandle_);
    operationsLength_ = 0;
    stepHasSplices_ = false;
    pendingAppends_.clear(); // the baseline's record vouches for every byte
    stop_ = Stop::none;
    stopError_ = 0;
    // An "ops" that could not be emptied still holds records of the old baseline: recording after
    // them would replay onto the wrong text, so the journal stays incomplete.
    bool operationsClear = (folderReady_ && JournalFile::replaceContents(operationsPath_, {})) || isMissing(operationsPath_);
    if (!operationsClear) stopError_ = errno;

    const int64_t recorded = JournalFile::size(bytesPath_).value_or(0);
    if (recorded == 0 && !bytesMirrorBroken_) mirror_ = Mirror{};
    // Equal sizes count as a mirror when this object knows what it wrote there.
    const bool mirrors = !bytesMirrorBroken_ && mirror_ && mirror_->count == recorded;
    const int64_t storeCount = store ? store->count() : 0;
    if (!mirrors || mirror_->start + recorded != storeCount) {
        // When the whole mirror does not fit (a full disk, most often) only the bytes a piece still
        // uses are written again, so that protection comes back with the least room: a later
        // change that brings back an earlier byte then stops the journal, which says so.
        const bool whole = wholeFirst && rewriteBytes(store, 0);
        bytesMirrorBroken_ = !whole && !rewriteBytes(store, std::clamp<int64_t>(firstUsedByte, 0, storeCount));
        if (bytesMirrorBroken_) stopError_ = errno;
    }
    if (mirror_) baselineMirror_ = *mirror_;
    baselineTime_ = millisecondsNow();
    baselineIdentity_ = UUID::random();
    baselineKnown_ = true;

    isReplayable_ = operationsClear && !bytesMirrorBroken_ && mirror_;
    if (isReplayable_ && !writeManifest(file)) {
        isReplayable_ = false;
        stopError_ = errno;
    }
    if (!isReplayable_) stop_ = Stop::failedWrite;
    flushSchedule_->noteWrite();
}

bool EditJournal::resume(const MappedFile& file, const AddedByteStore& store, std::span<const PieceTable::Piece> pieces) {
    using Piece = PieceTable::Piece;
    if (stepDepth_ > 0) return false;
    // A journal new to the document holds nothing of it until this succeeds.
    auto cannot = [&](Stop reason, int error) {
        if (isReplayable_) {
            isReplayable_ = false;
            stop_ = reason;
            stopError_ = error;
            pendingAppends_.clear();
        }
        return false;
    };
    if (!folderReady_ || heldElsewhere_) return cannot(Stop::failedWrite, 0);
    int64_t firstUsedByte = store.count();
    for (const Piece& piece : pieces) {
        // Text of a file saved over stays out of reach until the next save.
        if (piece.source.kind == Piece::Source::Kind::retired) return cannot(Stop::retiredPiece, 0);
        if (piece.source.kind == Piece::Source::Kind::added) firstUsedByte = std::min(firstUsedByte, piece.start);
    }
    // Tried on every edit while the journal is stopped: with the disk plainly still full, nothing
    // is written (and then cut again). The rewrite empties "ops", and "bytes" when it is written
    // again, before it writes: the room they hold counts as free.
    const bool bytesRewritten = bytesMirrorBroken_ || !mirror_;
    const int64_t needed =
        (bytesRewritten ? store.count() - firstUsedByte : 0) + int64_t(pieces.size() * JournalRecord::pieceLength) + 4096;
    const int64_t freed = JournalFile::allocatedSize(operationsPath_) + (bytesRewritten ? JournalFile::allocatedSize(bytesPath_) : 0);
    struct statvfs space {};
    const bool full = JournalFile::isOutOfSpace() ||
                      (::statvfs(directory_.c_str(), &space) == 0 &&
                       int64_t(space.f_bavail) * int64_t(space.f_frsize) + freed < needed);
    if (full) return cannot(Stop::failedWrite, ENOSPC);
    establishBaseline(file, &store, firstUsedByte, false);
    if (!isReplayable_) return false;
    // The document as one step from the file; none when it is the file.
    const bool isTheFile = file.size() == 0 ? pieces.empty()
                                            : pieces.size() == 1 && pieces[0].source.kind == Piece::Source::Kind::original &&
                                                  pieces[0].start == 0 && pieces[0].length == file.size();
    if (!isTheFile) {
        JournalRecord record;
        record.kind = Kind::splice;
        record.time = millisecondsNow();
        record.operation.range = {0, file.size()};
        record.operation.pieces.assign(pieces.begin(), pieces.end());
        writeRecords(std::span(&record, 1));
    }
    flushSchedule_->noteWrite();
    return isReplayable_;
}

bool EditJournal::rewriteBytes(const AddedByteStore* store, int64_t from) {
    JournalFile::close(bytesHandle_);
    mirror_.reset();
    if (!folderReady_ || !JournalFile::replaceContents(bytesPath_, {})) return false;
    Mirror written;
    written.start = from;
    if (store && from < store->count()) {
        int descriptor = JournalFile::openForAppend(bytesPath_);
        if (descriptor < 0) return false;
        bool whole = true;
        try {
            store->forEachChunk({from, store->count()}, chunkLength, [&](const Bytes& chunk) {
                whole = whole && JournalFile::writeAll(descriptor, chunk);
                written.checksum = CRC32C::extend(written.checksum, chunk);
                written.count += int64_t(chunk.size());
            });
        } catch (const AddedBytesReadError&) {
            whole = false;
            errno = EIO;
        }
        const int error = errno;
        JournalFile::close(descriptor);
        if (!whole) {
            // What was written is no mirror; emptied, it holds no room either.
            JournalFile::replaceContents(bytesPath_, {});
            errno = error;
            return false;
        }
    }
    mirror_ = written;
    return true;
}

bool EditJournal::writeManifest(const MappedFile& file) {
    // A file that cannot be examined keeps the previous manifest.
    std::optional<JournalManifest> manifest = JournalManifest::describing(file);
    if (!manifest) return true;
    if (!folderReady_) return false;
    if (JournalFile::isOutOfSpace()) {
        errno = ENOSPC;
        return false;
    }
    manifest->baseline = baselineIdentity_;
    // No file's sample reads like this: the comparison at the next opening says the file changed.
    if (fileChangedUnderEdits_) manifest->sample = "changed in place under the edits";
    // Through a temporary file and a rename: a crash in the middle of this write must leave the
    // previous manifest whole, or the journal could never be recovered.
    const std::string encoded = manifest->encode();
    return StateFile::write(manifestPath_, byteView(encoded)).succeeded();
}

void EditJournal::noteFileChangedUnderEdits(const MappedFile& file) {
    if (std::exchange(fileChangedUnderEdits_, true)) return;
    updateManifest(file);
}

void EditJournal::updateManifest(const MappedFile& file) {
    // The records stay: so does the baseline they start from.
    if (!baselineKnown_) baselineIdentity_ = manifestIdentity().value_or(std::nullopt);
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
    const JournalReplay replay = planReplay(file.size());
    switch (replay.outcome) {
    case JournalReplay::Outcome::nothingToRecover: return RecoveryState::nothingToRecover;
    case JournalReplay::Outcome::refused: return unreadable(replay.problemFile, replay.problem);
    case JournalReplay::Outcome::whole:
    case JournalReplay::Outcome::prefix: break;
    }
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

namespace {

// Checks "bytes" span by span as it streams by: how many spans, from the first, it holds whole
// with their checksums, and the checksum of everything they cover.
class SpanChecker {
public:
    explicit SpanChecker(const std::vector<JournalReplay::Span>& spans) : spans_(spans) {}

    // Takes the next bytes of the file; bytes past the last span are not looked at.
    void take(ByteView bytes) {
        while (!bytes.empty() && !failed_ && index_ < spans_.size()) {
            const JournalReplay::Span& span = spans_[index_];
            const std::size_t used = std::size_t(std::min<int64_t>(span.length - inSpan_, int64_t(bytes.size())));
            spanChecksum_ = CRC32C::extend(spanChecksum_, bytes.first(used));
            inSpan_ += int64_t(used);
            bytes = bytes.subspan(used);
            closeFinishedSpans();
        }
    }
    // Spans of length 0 are whole before any byte arrives.
    void closeFinishedSpans() {
        while (!failed_ && index_ < spans_.size() && inSpan_ == spans_[index_].length) {
            const JournalReplay::Span& span = spans_[index_];
            if (span.checksum && *span.checksum != spanChecksum_) {
                failed_ = true;
                return;
            }
            total_ = CRC32C::combine(total_, spanChecksum_, span.length);
            spanChecksum_ = 0;
            inSpan_ = 0;
            ++index_;
        }
    }
    std::size_t wholeSpans() const { return index_; }
    // Whether a span failed its checksum (rather than the bytes ending before it).
    bool mismatched() const { return failed_; }
    uint32_t checksum() const { return total_; }

private:
    const std::vector<JournalReplay::Span>& spans_;
    std::size_t index_ = 0;
    int64_t inSpan_ = 0;
    uint32_t spanChecksum_ = 0;
    uint32_t total_ = 0;
    bool failed_ = false;
};

// Walks the records of a current-format "ops", keeping whole steps that fit the document.
JournalReplay planCurrentFormat(const JournalRecord::Decoded& decoded, int64_t originalLength,
                                const std::function<std::optional<std::string>(SpanChecker&)>& checkBytes,
                                const fs::path& operationsPath, const fs::path& bytesPath) {
    using Piece = PieceTable::Piece;
    JournalReplay replay;
    std::vector<JournalReplay::Span> spans;
    for (const JournalRecord& record : decoded.records)
        if (record.kind == Kind::baseline || record.kind == Kind::append)
            spans.push_back({record.byteCount, record.bytesChecksum});
    SpanChecker checker(spans);
    checker.closeFinishedSpans();
    std::optional<std::string> bytesProblem = spans.size() > checker.wholeSpans() ? checkBytes(checker) : std::nullopt;
    if (bytesProblem && !bytesProblem->empty()) {
        // "bytes" that cannot be read at all is refused before anything is judged.
        replay.outcome = JournalReplay::Outcome::refused;
        replay.problemFile = bytesPath;
        replay.problem = *bytesProblem;
        return replay;
    }
    const std::size_t wholeSpans = checker.wholeSpans();

    std::string problem = decoded.problem;
    fs::path problemFile = operationsPath;
    int64_t documentLength = originalLength;
    // The add buffer receives the bytes before the start of "bytes" as zeros, which no piece uses.
    const int64_t bytesOffset = decoded.records.empty() ? 0 : decoded.records.front().bytesOffset;
    replay.bytesOffset = bytesOffset;
    replay.baselineIdentity = decoded.records.empty() ? std::nullopt : decoded.records.front().baselineIdentity;
    replay.addedByteCount = bytesOffset;
    int64_t added = bytesOffset;
    std::size_t span = 0;
    std::vector<JournalOperation> step;
    std::size_t committedSpans = 0;
    bool stopped = !problem.empty();
    for (std::size_t i = 0; i < decoded.records.size(); ++i) {
        const JournalRecord& record = decoded.records[i];
        bool commits = false;
        if (record.kind == Kind::baseline || record.kind == Kind::append) {
            if (span >= wholeSpans) {
                problemFile = bytesPath;
                problem = checker.mismatched() ? "is damaged" : "is incomplete";
                stopped = true;
                break;
            }
            added += record.byteCount;
            ++span;
            commits = record.kind == Kind::baseline;
        } else if (record.kind == Kind::splice) {
            const JournalOperation& operation = record.operation;
            bool fits = operation.range.upperBound <= documentLength;
            int64_t inserted = 0;
            for (const Piece& piece : operation.pieces) {
                const bool isOriginal = piece.source.kind == Piece::Source::Kind::original;
                const int64_t limit = isOriginal ? originalLength : added;
                fits = fits && piece.start <= limit - piece.length && (isOriginal || piece.start >= bytesOffset);
                inserted += piece.length;
            }
            if (!fits) {
                problemFile = operationsPath;
                problem = "is damaged";
                stopped = true;
                break;
            }
            documentLength += inserted - operation.range.count();
            step.push_back(operation);
            commits = !record.continuesStep;
        } else if (record.kind == Kind::stepEnd) {
            commits = true;
        } else { // marker: later edits were not recorded
            problem = "does not hold the last changes";
            stopped = true;
            break;
        }
        if (commits) {
            if (!step.empty()) replay.lastStepTime = record.time;
            for (JournalOperation& operation : step) replay.operations.push_back(std::move(operation));
            step.clear();
            committedSpans = span;
            replay.operationsLength = int64_t(decoded.ends[i]);
            replay.operationsChecksum = decoded.checksums[i];
            replay.addedByteCount = added;
        }
    }
    replay.spans.assign(spans.begin(), spans.begin() + std::ptrdiff_t(committedSpans));
    if (replay.operations.empty()) {
        replay.outcome = stopped ? JournalReplay::Outcome::refused : JournalReplay::Outcome::nothingToRecover;
        if (stopped && problem == "does not hold the last changes") problem = "holds no change that can be replayed";
    } else {
        replay.outcome = stopped ? JournalReplay::Outcome::prefix : JournalReplay::Outcome::whole;
    }
    if (stopped) {
        replay.problemFile = problemFile;
        replay.problem = problem;
    }
    return replay;
}

} // namespace

JournalReplay EditJournal::planReplay(int64_t originalLength) const {
    using Piece = PieceTable::Piece;
    JournalReplay replay;
    auto refuse = [&](const fs::path& path, std::string problem) {
        replay.outcome = JournalReplay::Outcome::refused;
        replay.problemFile = path;
        replay.problem = std::move(problem);
        return replay;
    };
    const StateFile::Contents recorded = StateFile::read(operationsPath_, StateFile::journalOperationsLimit);
    if (recorded.isRefused()) return refuse(operationsPath_, recorded.problem);
    // Added bytes with no operations file beside them: the operations were lost (a power loss, a
    // removal), not never written, since every baseline leaves one. What the bytes held is kept.
    if (!recorded.wasRead() && JournalFile::size(bytesPath_).value_or(0) > 0)
        return refuse(operationsPath_, "is missing");
    if (!recorded.wasRead() || recorded.bytes.empty()) return replay;
    const ByteView operations = byteView(recorded.bytes);
    // Streams "bytes" into checker; the problem when it cannot be read, empty when it was.
    auto checkBytes = [&](SpanChecker& checker) -> std::optional<std::string> {
        const StateFile::Contents contents = StateFile::readChunks(bytesPath_, StateFile::journalBytesLimit, chunkLength,
                                                                   [&](ByteView chunk) { checker.take(chunk); });
        if (contents.isRefused()) return contents.problem;
        return std::string();
    };

    JournalRecord::Decoded decoded = JournalRecord::decode(operations);
    if (decoded.records.empty() && !JournalRecord::hasCurrentHeader(operations) &&
        (operations[0] == 0x01 || operations[0] == 0xFF)) {
        // Written by an earlier version, without checksums: taken only when every record is whole
        // and fits, and then all of them, or not at all.
        const std::string notWhole = "was written by an earlier version of Quorvex and cannot be read whole";
        std::optional<std::vector<JournalOperation>> earlier = decodeEarlierJournalFormat(operations);
        if (!earlier) return refuse(operationsPath_, notWhole);
        if (earlier->empty()) return replay;
        // Such a journal's manifest never had a baseline identity: one that has belongs elsewhere.
        if (const auto stored = manifestIdentity(); stored && *stored) return refuse(operationsPath_, mismatchedProblem());
        int64_t added = 0;
        const StateFile::Contents contents = StateFile::readChunks(bytesPath_, StateFile::journalBytesLimit, chunkLength,
                                                                   [&](ByteView chunk) { added += int64_t(chunk.size()); });
        if (contents.isRefused()) return refuse(bytesPath_, contents.problem);
        int64_t documentLength = originalLength;
        for (const JournalOperation& operation : *earlier) {
            bool fits = operation.range.upperBound <= documentLength;
            for (const Piece& piece : operation.pieces) {
                const int64_t limit = piece.source.kind == Piece::Source::Kind::original ? originalLength : added;
                fits = fits && piece.start <= limit - piece.length;
                documentLength += piece.length;
            }
            if (!fits) return refuse(operationsPath_, notWhole);
            documentLength -= operation.range.count();
        }
        replay.outcome = JournalReplay::Outcome::whole;
        replay.isEarlierFormat = true;
        replay.operations = std::move(*earlier);
        replay.spans = {{added, std::nullopt}};
        replay.addedByteCount = added;
        replay.operationsLength = int64_t(operations.size());
        return replay;
    }
    // "ops" and "manifest.json" of two moments (before and after a save, which a file system may
    // leave after a power loss) would replay edits onto a text they were not made to.
    const std::optional<UUID> opsIdentity =
        decoded.records.empty() ? std::nullopt : decoded.records.front().baselineIdentity;
    const std::optional<std::optional<UUID>> stored = manifestIdentity();
    if (!decoded.records.empty() && stored && *stored != opsIdentity) return refuse(operationsPath_, mismatchedProblem());
    return planCurrentFormat(decoded, originalLength, checkBytes, operationsPath_, bytesPath_);
}

std::optional<std::optional<UUID>> EditJournal::manifestIdentity() const {
    const StateFile::Contents text = StateFile::read(manifestPath_, StateFile::journalManifestLimit);
    std::optional<JournalManifest> manifest = text.wasRead() ? JournalManifest::decode(text.bytes) : std::nullopt;
    if (!manifest) return std::nullopt;
    return manifest->baseline;
}

std::string EditJournal::mismatchedProblem() const {
    return "does not belong with " + StateFile::quoted(manifestPath_) + ", which was written for another baseline";
}

std::optional<uint32_t> EditJournal::loadReplayedBytes(const JournalReplay& replay,
                                                       const std::function<void(ByteView)>& body) const {
    SpanChecker checker(replay.spans);
    checker.closeFinishedSpans();
    // Zeros stand for the bytes that "bytes" no longer holds: no replayed piece uses them.
    if (replay.bytesOffset > 0) {
        const Bytes zeros(std::size_t(std::min<int64_t>(replay.bytesOffset, chunkLength)), 0);
        for (int64_t given = 0; given < replay.bytesOffset;) {
            const std::size_t length = std::size_t(std::min<int64_t>(replay.bytesOffset - given, int64_t(zeros.size())));
            body(ByteView(zeros.data(), length));
            given += int64_t(length);
        }
    }
    int64_t delivered = replay.bytesOffset;
    const StateFile::Contents contents =
        StateFile::readChunks(bytesPath_, StateFile::journalBytesLimit, chunkLength, [&](ByteView chunk) {
            const std::size_t used = std::size_t(std::clamp<int64_t>(replay.addedByteCount - delivered, 0, int64_t(chunk.size())));
            if (used == 0) return;
            checker.take(chunk.first(used));
            body(chunk.first(used));
            delivered += int64_t(used);
        });
    if (contents.isRefused() || delivered != replay.addedByteCount || checker.wholeSpans() != replay.spans.size())
        return std::nullopt;
    return checker.checksum();
}

std::vector<fs::path> EditJournal::keptCopies() const {
    std::vector<fs::path> copies;
    const std::string name = directory_.filename().string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory_.parent_path(), error)) {
        const std::string entryName = entry.path().filename().string();
        std::error_code statusError;
        if (entryName.starts_with(name + ".bak") && entryName.rfind(".bak") == name.size() &&
            StateFile::isSetAside(entry.path()) && entry.symlink_status(statusError).type() == fs::file_type::directory)
            copies.push_back(entry.path());
    }
    return copies;
}

bool EditJournal::keepOriginalFiles(JournalReplay& replay) const {
    if (replay.outcome != JournalReplay::Outcome::prefix || !folderReady_) return true;
    const fs::path staging = directory_ / copyingName;
    std::error_code ignored;
    auto refuse = [&](const fs::path& file, std::string problem) {
        fs::remove_all(staging, ignored);
        replay.outcome = JournalReplay::Outcome::refused;
        replay.problemFile = file;
        replay.problem = std::move(problem);
        return false;
    };
    // No room for a copy (or no copy for another reason): then nothing may be cut.
    auto notCopied = [&](int error) {
        fs::remove_all(staging, ignored);
        replay.wasLeftUncut = true;
        replay.copyError = error;
        return false;
    };
    // A copy identical to one kept already (an earlier try stopped before the cut) would only take
    // room: that one stands for it, and is kept as long again from now.
    for (const fs::path& copy : keptCopies()) {
        const bool same = std::all_of(std::begin(keptNames), std::end(keptNames), [&](const char* name) {
            return JournalFile::sameContents(directory_ / name, copy / name);
        });
        if (same && ::utimensat(AT_FDCWD, copy.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) {
            fs::remove_all(staging, ignored);
            replay.keptCopy = copy;
            return true;
        }
    }
    // A copy left half made by a crash in an earlier try is made again.
    fs::remove_all(staging, ignored);
    if (::mkdir(staging.c_str(), 0700) != 0) return notCopied(errno);
    const std::pair<const fs::path*, int64_t> files[] = {{&operationsPath_, StateFile::journalOperationsLimit},
                                                         {&bytesPath_, StateFile::journalBytesLimit},
                                                         {&manifestPath_, StateFile::journalManifestLimit}};
    for (const auto& [from, limit] : files) {
        const fs::path to = staging / from->filename();
        int descriptor = JournalFile::openForAppend(to);
        int error = descriptor < 0 ? errno : 0;
        StateFile::Contents read;
        if (!error) {
            read = StateFile::readChunks(*from, limit, chunkLength, [&](ByteView chunk) {
                if (!error && !JournalFile::writeAll(descriptor, chunk)) error = errno ? errno : ENOSPC;
            });
        }
        if (!error && read.wasRead() && ::fsync(descriptor) != 0) error = errno;
        JournalFile::close(descriptor);
        if (read.isRefused()) return refuse(*from, read.problem);
        if (error) return notCopied(error);
        if (!read.wasRead()) ::unlink(to.c_str()); // missing: there is nothing of it to keep
    }
    synchronise({staging});
    const std::optional<fs::path> kept = StateFile::setAside(staging, directory_);
    if (!kept) return notCopied(errno ? errno : EEXIST);
    // Its new name is durable before the journal is cut; the old one gone or not matters to none.
    synchronise({directory_.parent_path()});
    replay.keptCopy = *kept;
    return true;
}

void EditJournal::continueAfter(const JournalReplay& replay, uint32_t bytesChecksum) {
    JournalFile::close(operationsHandle_);
    JournalFile::close(bytesHandle_);
    bool described = folderReady_;
    const int64_t recordedBytes = replay.addedByteCount - replay.bytesOffset;
    baselineIdentity_ = replay.baselineIdentity;
    baselineKnown_ = true;
    if (described && replay.isEarlierFormat) {
        // Rewritten whole in this format, through a temporary file: a crash meanwhile keeps the
        // earlier journal as it was. Its manifest has no baseline identity, so neither has this.
        baselineMirror_ = {0, replay.addedByteCount, bytesChecksum};
        baselineTime_ = millisecondsNow();
        // Its records carry no time; the edits were made by when "ops" was last written.
        const int64_t editTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     lastEditTime().time_since_epoch()).count();
        uint32_t chain = 0;
        Bytes rewritten = openingRecords(chain);
        for (const JournalOperation& operation : replay.operations) {
            JournalRecord record;
            record.kind = Kind::splice;
            record.time = editTime;
            record.operation = operation;
            const Bytes encoded = *record.encode(chain);
            rewritten.insert(rewritten.end(), encoded.begin(), encoded.end());
        }
        described = StateFile::write(operationsPath_, rewritten).succeeded();
        operationsLength_ = int64_t(rewritten.size());
        operationsChecksum_ = chain;
    } else if (described) {
        // Records after the replayed steps describe edits the document does not have.
        described = JournalFile::truncate(operationsPath_, replay.operationsLength);
        operationsLength_ = replay.operationsLength;
        operationsChecksum_ = replay.operationsChecksum;
        baselineMirror_.start = replay.bytesOffset;
    }
    // No "bytes" at all is none added: edits that only deleted text never made the file.
    if (described && JournalFile::size(bytesPath_).value_or(0) != recordedBytes)
        described = JournalFile::truncate(bytesPath_, recordedBytes);
    bytesMirrorBroken_ = !described;
    mirror_ = described ? std::optional(Mirror{replay.bytesOffset, recordedBytes, bytesChecksum}) : std::nullopt;
    isReplayable_ = described;
    stop_ = described ? Stop::none : Stop::failedWrite;
    stopError_ = described ? 0 : errno;
    stepDepth_ = 0;
    stepHasSplices_ = false;
    pendingAppends_.clear();
    flushSchedule_->noteWrite();
}

std::optional<std::string> EditJournal::writeProblem() const {
    if (!folderReady_) return folderProblem_;
    if (isReplayable_) return std::nullopt;
    if (stop_ == Stop::retiredPiece)
        return "The journal in " + StateFile::quoted(directory_) +
               " cannot hold the last change, which uses text the file held before it was saved.";
    if (stop_ == Stop::droppedBytes)
        return "The journal in " + StateFile::quoted(directory_) +
               " cannot hold the last change, which uses text typed before the document was saved.";
    const std::string why = stopError_ ? " (" + std::string(std::strerror(stopError_)) + ")" : "";
    return "The journal folder " + StateFile::quoted(directory_) + " could not be written" + why + ".";
}

void EditJournal::discard() {
    flushSchedule_->cancel();
    JournalFile::close(bytesHandle_);
    JournalFile::close(operationsHandle_);
    std::error_code ignored;
    if (!heldElsewhere_ && !foreign_) fs::remove_all(directory_, ignored);
    // The journal no longer holds the document's edits.
    isReplayable_ = false;
}

void EditJournal::flush() {
    std::vector<fs::path> paths;
    if (flushSchedule_->firstUnflushedWrite()) paths = flushedFiles(directory_);
    flushSchedule_->cancel();
    flushQueue().sync([&] { synchronise(paths); });
}

Clock::time_point EditJournal::lastEditTime() const {
    const StateFile::Contents recorded = StateFile::read(operationsPath_, StateFile::journalOperationsLimit);
    if (recorded.wasRead() && !recorded.bytes.empty()) {
        const JournalRecord::Decoded decoded = JournalRecord::decode(byteView(recorded.bytes));
        for (auto record = decoded.records.rbegin(); record != decoded.records.rend(); ++record)
            if (record->kind == Kind::splice || record->kind == Kind::stepEnd)
                return Clock::time_point(std::chrono::milliseconds(record->time));
        // Records of the earlier format carry no time: "ops" was last written with the last of them.
        struct stat status {};
        if (decoded.records.empty() && ::lstat(operationsPath_.c_str(), &status) == 0) return modificationTime(status);
    }
    // No edit at all (a pending Replace All alone, say): when anything in the folder last changed.
    return lastModified(directory_);
}

bool EditJournal::hasPendingOperations(const std::string& path, const fs::path& root) {
    std::vector<fs::path> folders = numberedDirectories(directory(path, root));
    folders.insert(folders.begin(), directory(path, root));
    return std::any_of(folders.begin(), folders.end(), [](const fs::path& folder) {
        const std::optional<int64_t> operations = JournalFile::size(folder / operationsName);
        // Added bytes whose operations are missing are held for the user as well.
        return operations ? *operations > 0 : JournalFile::size(folder / bytesName).value_or(0) > 0;
    });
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
