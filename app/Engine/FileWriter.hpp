#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/CancelToken.hpp"
#include "Platform/ByteRange.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

class EditedDocument;
class MappedFile;
struct ReplacementRule;

// Every file Quorvex writes goes through here: saves, rewrites, transcoding, line tools and
// exports. performWrite is the one write frame: the bytes go to a temporary file created
// exclusively beside the destination, which replaces the destination only once everything is
// written and on disk. Any failure removes the temporary file and leaves the destination as it
// was. Writers stream in blocks of 1 MiB, testing their cancel token before each block, so memory
// and the time Cancel takes stay bounded by one block's write even on a slow disk. Progress is
// reported every 32 MiB, and every 50 ms while a slow disk takes longer than that.
namespace FileWriter {

inline constexpr int64_t blockLength = 1'048'576;
inline constexpr int64_t progressInterval = 33'554'432;
inline constexpr std::chrono::milliseconds progressPeriod{50};
// Temporary files are named "<destination>.quorvex-tmp.<random>".
inline constexpr std::string_view temporaryMarker = ".quorvex-tmp";
// A written file that was not put in place because the destination changed meanwhile is kept as
// "<destination>.quorvex-new.<random>", out of reach of the sweep of abandoned temporary files.
inline constexpr std::string_view keptMarker = ".quorvex-new";
// The destination's file as another program left it, when that program changed it in the very
// moment the written file took its place, is kept as "<destination>.quorvex-replaced.<random>".
inline constexpr std::string_view replacedMarker = ".quorvex-replaced";

// Why a file can only be written in place, through the existing file: a new file in its place would
// not be the same file to everyone else.
enum class InPlaceCause {
    none,
    links,      // it has other hard links, which would keep the old text
    owner,      // its owner or group is one this process cannot give a new file
    attributes, // an access list or extended attribute this process cannot give a new file
    folder,     // its folder does not let this process make a new file beside it
};

// The failure of a write, with the sentence shown to the user.
struct WriteError {
    enum class Kind {
        cannotOpenTempFile,
        writeFailed,
        renameFailed,
        cancelled,
        notRegularFile, // the destination is a folder, FIFO, socket, device, descriptor or a loop of links
        noDestination,  // an empty destination path
        fileChanged,    // the mapped source shrank on disk while it was read
        engineFailed,   // the regular-expression engine gave up (its backtracking stack or time ran out)
        targetChanged,  // another program changed the destination while it was written; path is the kept file
        keptReplaced,   // the written file took the destination's place in the moment another program changed
                        // it; path is where the destination's file as that program left it is kept
        cannotWriteInPlace, // the file must be written in place (cause) and cannot be; nothing was changed
        inPlaceFailed,      // writing in place failed part-way; kept is where the whole written text is
        linksSplit,         // opening the file to write it in place made its file system copy it (an overlay's
                            // copy-up): its other names are no longer the same file; its text is unchanged
        propertiesLost,     // the written file is in place without some of the file's mode bits or
                            // attributes; reason says which and why
        otherWriter,        // another program has the file open for writing, so it was not written in place;
                            // nothing was changed
        appendedDuringWrite,  // written in place; what another program appended meanwhile follows the text
        overlappedDuringWrite, // written in place while another program wrote to it: some of what it wrote
                               // may have been written over
    };
    Kind kind = Kind::writeFailed;
    int32_t errorNumber = 0; // errno of the failed call; 0 for the kinds that have none
    std::string path;        // the destination, for notRegularFile and the kinds with an errno (empty when unknown)
    std::string reason;      // the engine's sentence, for engineFailed; what was lost and why, for propertiesLost;
                             // for cannotWriteInPlace, what needed the room that was short (or empty); for
                             // cannotOpenTempFile, the folders a scratch file was tried in (or empty)
    InPlaceCause cause = InPlaceCause::none; // for cannotWriteInPlace
    std::string kept;        // for inPlaceFailed: the written text's file (empty when it could not be kept)

    static WriteError cannotOpenTempFile(int32_t error) { return {Kind::cannotOpenTempFile, error}; }
    static WriteError writeFailed(int32_t error) { return {Kind::writeFailed, error}; }
    static WriteError renameFailed(int32_t error) { return {Kind::renameFailed, error}; }
    static WriteError cancelled() { return {Kind::cancelled, 0}; }
    static WriteError notRegularFile(std::string destination) {
        return {Kind::notRegularFile, 0, std::move(destination)};
    }
    static WriteError noDestination() { return {Kind::noDestination, 0}; }
    static WriteError fileChanged() { return {Kind::fileChanged, 0}; }
    static WriteError engineFailed(std::string reason) { return {Kind::engineFailed, 0, {}, std::move(reason)}; }
    static WriteError targetChanged(std::string kept) { return {Kind::targetChanged, 0, std::move(kept)}; }
    static WriteError keptReplaced(std::string kept) { return {Kind::keptReplaced, 0, std::move(kept)}; }
    static WriteError cannotWriteInPlace(int32_t error, InPlaceCause cause) {
        return {Kind::cannotWriteInPlace, error, {}, {}, cause};
    }
    static WriteError inPlaceFailed(int32_t error, std::string kept) {
        return {Kind::inPlaceFailed, error, {}, {}, InPlaceCause::none, std::move(kept)};
    }
    static WriteError linksSplit() { return {Kind::linksSplit, 0}; }
    static WriteError propertiesLost(std::string reason) { return {Kind::propertiesLost, 0, {}, std::move(reason)}; }
    static WriteError otherWriter() { return {Kind::otherWriter, 0}; }
    static WriteError appendedDuringWrite() { return {Kind::appendedDuringWrite, 0}; }
    static WriteError overlappedDuringWrite() { return {Kind::overlappedDuringWrite, 0}; }
    // Whether the written file is at the destination all the same (the kinds the user is only told of).
    bool placesWrittenFile() const {
        return kind == Kind::keptReplaced || kind == Kind::propertiesLost || kind == Kind::appendedDuringWrite ||
               kind == Kind::overlappedDuringWrite;
    }

    std::string description() const;
    // This error, naming the destination it failed to write when it did not name it yet.
    WriteError writing(const std::string& destination) const;
    friend bool operator==(const WriteError&, const WriteError&) = default;
};

// The file a write put in place, held open for reading. Another program may replace the path the
// moment after the rename; whoever shows the written text maps this file, never what the path
// holds by then.
class WrittenFile {
public:
    explicit WrittenFile(int descriptor) : descriptor_(descriptor) {}
    ~WrittenFile();
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// Success, or one WriteError.
class WriteResult {
public:
    WriteResult() = default;
    WriteResult(WriteError error) : failed_(true), error_(error) {}
    bool succeeded() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // Whether the written file is at the destination: on success, and when another program's file
    // was kept beside it (keptReplaced) or the file lost a property (propertiesLost) or another program wrote to it meanwhile, which the user
    // must still be told about.
    bool placed() const { return !failed_ || error_.placesWrittenFile(); }
    // Only meaningful when the write failed.
    const WriteError& error() const { return error_; }
    // Once performWrite placed the file (see placed), the file it renamed into place (absent when it
    // could not be opened for reading, and for writes that are not performWrite's).
    const std::shared_ptr<const WrittenFile>& writtenFile() const { return writtenFile_; }
    WriteResult& holding(std::shared_ptr<const WrittenFile> file) {
        writtenFile_ = std::move(file);
        return *this;
    }

private:
    bool failed_ = false;
    WriteError error_;
    std::shared_ptr<const WrittenFile> writtenFile_;
};

// A file as a caller last saw it: the file a window shows, as it was when it was mapped.
struct ExpectedFile {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
};

// What a write does with a destination that names no file: a descriptor of this process
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, through any links), a FIFO or a character
// device. The window refuses it as not a regular file; a command-line output takes the written
// bytes as a stream, as other command-line tools do (no temporary file, nothing renamed).
enum class StreamOutput { refuse, write };

// Where a write goes: a path and, when the caller shows the file at that path, that file as it was
// then. Found otherwise when the write begins, the file changed in between, and the write ends as
// one during which it changed: nothing of the other program's is overwritten.
struct WriteDestination {
    WriteDestination(std::string path, std::optional<ExpectedFile> expected = std::nullopt)
        : path(std::move(path)), expected(expected) {}
    WriteDestination(const char* path) : path(path) {}
    // The output path of a command-line mode.
    static WriteDestination commandLineOutput(std::string path) {
        WriteDestination destination(std::move(path));
        destination.streamOutput = StreamOutput::write;
        return destination;
    }
    // The same, read from input: where the output is the input's own file, another program's
    // change to it since input was mapped stays, as a change during the write does.
    static WriteDestination commandLineOutput(std::string path, const MappedFile& input);
    std::string path;
    std::optional<ExpectedFile> expected;
    StreamOutput streamOutput = StreamOutput::refuse;
};

// Whether a command-line output path takes its bytes as a stream (see StreamOutput): it names a
// descriptor, a FIFO or a character device.
bool isStreamOutput(const std::string& path);

// A fraction from 0 to 1.
using Progress = std::function<void(double)>;
// Writes the new contents to the open temporary file.
using Stream = std::function<WriteResult(int descriptor)>;
using Completion = std::function<void(WriteResult)>;

// Turns bytes written into throttled progress reports: one whenever the count reaches the total,
// has grown by 32 MiB since the last report, or has grown at all when the last report is 50 ms old.
// Empty progress reports nothing.
class ProgressThrottle {
public:
    ProgressThrottle(int64_t total, Progress progress)
        : total_(total), progress_(std::move(progress)), lastTime_(std::chrono::steady_clock::now()) {}
    void advance(int64_t done);
    // The final report of 1.0, unless the last one already was.
    void finish() {
        if (progress_ && !(total_ > 0 && lastReported_ == total_)) progress_(1.0);
    }

private:
    int64_t total_;
    int64_t lastReported_ = 0;
    Progress progress_;
    std::chrono::steady_clock::time_point lastTime_;
};

// The path a write replaces: the destination with symbolic links of its last component followed
// (also to a target that does not exist yet), so that saving through a link updates the target
// and keeps the link.
std::string resolvedDestination(const std::string& destination);

// The write frame. The resolved destination must be absent or a regular file; anything else
// (a folder, socket, block device, a loop of links) fails at once and nothing is written, and so
// do a descriptor, FIFO or character device unless the destination takes them as a stream (see
// StreamOutput). An empty path is refused. Leftover temporary files of this destination whose
// writer is gone are removed (removeAbandonedTemporaryFiles).
//
// The new text is staged whole in a file beside the resolved destination: unnamed (O_TMPFILE) while
// it is written, so that nothing of it is left however the process ends; where the file system has
// no unnamed files, created exclusively under the temporary prefix (never through a symbolic link,
// never reusing a file that exists), its name shortened to fit the name limit, locked by its writer
// (flock, released only once it is renamed or removed) and removed by a terminating signal (see
// TemporaryFileCleanup). It gets the destination's owner, group, permission bits and every extended
// attribute (access list, user, security and trusted attributes) this process may give it, or
// newFileMode under the file-creation mask for a new file; stream fills it, and it is synchronised.
// The set-user-ID, set-group-ID and sticky bits are given once the text is in; one the system
// leaves out ends the write in propertiesLost, the written file in place.
// With a cancel token, a Cancel while the file is synchronised abandons it at once (the sync ends
// on a thread of its own), and once the token is set the file never replaces the destination.
//
// The destination's device, inode, size, modification time, permission bits and owner are taken
// before writing starts (a destination's expected file, when given, must still be there then) and
// compared again once the text is staged: when another program wrote, replaced or created the
// destination meanwhile, nothing of theirs is overwritten. The written file is then kept under the
// keptMarker name and the write fails with targetChanged naming it (TargetChange::keepWritten), or
// the destination is replaced all the same (TargetChange::replace, for files only Quorvex writes,
// where the last writer wins). A destination removed meanwhile is no conflict: nothing is lost.
//
// A destination that a new file could not stand in for unchanged (see InPlaceCause: other hard
// links, an owner or attribute this process cannot give, a folder it cannot write) is written in
// place instead: the staged text is copied into the existing file, which keeps its links, owner,
// mode and attributes, but for what the system takes away from a file that is written (the
// set-user-ID and set-group-ID bits unless root writes, file capabilities always), which ends the
// write in propertiesLost naming it. Before that, every mapping of the file in this process moves
// onto a copy of its bytes (MappedFile::moveMappingsOntoCopy; not where nothing reads the old bytes
// any more, see setMappingsReadAfterWrites), and the staged file gets a kept name that stays
// until the copy is on disk, so that however the copy ends the whole text is somewhere; a copy
// that fails part-way ends in inPlaceFailed naming it. Where the file cannot be written in place
// either, the write fails with cannotWriteInPlace before the destination is touched.
//
// Otherwise the staged file takes the destination's place. A check then a rename always leaves a
// moment between them, so the written file and the destination exchange names in one step
// (renameat2 with RENAME_EXCHANGE; a new file is put in place only where no file is,
// RENAME_NOREPLACE) and the file that was displaced is compared once more: changed in that moment,
// it is kept under the replacedMarker name and the write fails with keptReplaced naming it, the
// written file staying in place. Where the file system refuses both, the displaced file is kept
// reachable across a plain rename (a hard link under the replacedMarker name, or an open
// descriptor copied there when it changed) and compared the same way. New permission bits or a new
// owner are carried over to the written file, the newest winning; an owner this process may not
// give counts as a change of the file. The folder is synchronised after the rename.
// The bits of a new file: readable by all, written by its owner, as any new document.
inline constexpr mode_t newDocumentMode = 0644;
// Whether a symbolic link at the destination is followed (a document saved through a link) or
// refused as not a regular file (the application's own files, see StateFile).
enum class FinalLink { follow, refuse };
enum class TargetChange { keepWritten, replace };
WriteResult performWrite(const WriteDestination& destination, const Stream& stream,
                         mode_t newFileMode = newDocumentMode, const CancelToken* cancel = nullptr,
                         FinalLink finalLink = FinalLink::follow,
                         TargetChange targetChange = TargetChange::keepWritten);

// Where a test hook holds a write: before the destination is first looked at (start), before it is
// compared with what it was then (check), or after every check, right before the written file takes
// its place (rename).
enum class WriteStep { start, check, rename };
// Called on the writer's thread with the resolved destination at each step; tests hold a write
// there to act as another program would. Empty: nothing is called.
void setWriteStepHook(std::function<void(const std::string& target, WriteStep step)> hook);
// Whether anything in this process reads a file's old bytes through its mapping once the file was
// written in place (the window's documents and their undo histories do). A run that reads nothing
// after its write (a headless mode) turns it off, and its writes in place then need no room for a
// copy of the old file. On unless turned off.
void setMappingsReadAfterWrites(bool read);
// For tests: a file system without what the frame uses where it can, failing as such file systems
// fail: unnamed files (O_TMPFILE, EOPNOTSUPP) and renameat2's flags (EINVAL whatever the flags).
struct FileSystemLimits {
    bool noUnnamedFiles = false;
    bool noRenameFlags = false;
};
void simulateFileSystemLimits(FileSystemLimits limits);

// The temporary file name for a destination before its random part: "<destination>.quorvex-tmp."
// with the destination's last component shortened as far as the name limit requires.
std::string temporaryPrefix(const std::string& resolvedDestination);
// Seconds after which a leftover temporary file whose lock cannot be asked counts as abandoned.
inline constexpr int64_t leftoverAge = 86'400;
// Removes the temporary files beside destination (symbolic links of its last component followed)
// that a killed or crashed writer left: regular files of this user with the destination's prefix
// whose lock nobody holds. A write in progress anywhere (this process, another instance, a
// headless run) holds its file's lock and is never touched.
void removeAbandonedTemporaryFiles(const std::string& destination);

// An unnamed scratch file beside destination (symbolic links of its last component followed), for
// a writer's own data while it works (the sorted runs of a sort too large for memory, say): open
// for reading and writing, it is gone with its last descriptor, however the process ends. Made
// with O_TMPFILE where the file system has it; elsewhere created under the temporary prefix and
// unlinked at once (a kill in between leaves it to removeAbandonedTemporaryFiles). Where this user
// may not write that folder, made in the private temporary folder instead. -1 with errno when it
// cannot be made, the folders tried then in folders ("A" or "A or B") when given.
int createScratchFile(const std::string& destination, std::string* folders = nullptr);

// result, unless the mapped source shrank on disk: then the bytes read were partly zeros, or a
// write straight from the mapping failed on its vanished pages (EFAULT), and either way the
// failure is the changed file. A cancellation stays one. Writers of mapped bytes end their stream
// with it, so a shrunk source never replaces the destination.
WriteResult checkingSource(WriteResult result, bool sourceShrank);
inline WriteResult checkingSource(WriteResult result, const MappedFile& source) {
    return checkingSource(std::move(result), source.fileShrank());
}

// After bytes were written to descriptor: lets its pacer account for them, or starts the writeback
// of a large write at once.
void startWriteback(int descriptor, int64_t written);

// Writes all bytes, retrying interrupted and short writes.
WriteResult writeBytes(int descriptor, const uint8_t* pointer, int64_t count);
inline WriteResult writeBytes(int descriptor, ByteView bytes) {
    return writeBytes(descriptor, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Writes bytes in blocks, testing the token before each block; after each block, reports
// `done + written so far` to the throttle.
// Writes every piece in order with gathered writes, looping on short writes (pieces are consumed).
WriteResult writeGathered(int descriptor, std::vector<iovec>& pieces);
WriteResult writeSlices(int descriptor, ByteView bytes, const CancelToken& token, ProgressThrottle& throttle,
                        int64_t done);

// Stream bodies.
// The document's pieces, collected once when the stream starts, in document order.
WriteResult streamDocument(int descriptor, const EditedDocument& document, const CancelToken& token,
                           const Progress& progress);
// source with every occurrence of pattern (not empty) replaced by replacement, leftmost and
// non-overlapping. The search runs one block at a time, so cancellation and progress act within
// one block even where nothing matches.
WriteResult streamLiteralReplace(int descriptor, ByteView source, ByteView pattern, ByteView replacement,
                                 const CancelToken& token, const Progress& progress);

// The same over a mapped file, failing when the file shrank on disk while it was read.
WriteResult streamFileReplace(int descriptor, const MappedFile& file, ByteView pattern, ByteView replacement,
                              const CancelToken& token, const Progress& progress);

// Saving an edited document, on the calling thread.
WriteResult saveDocumentSynchronously(const EditedDocument& document, const WriteDestination& destination,
                                      const CancelToken& token);
// Saving a mapped file with every occurrence of pattern replaced (a pending Replace All rule's
// bytes), on the calling thread.
WriteResult saveLiteralReplacementSynchronously(const MappedFile& file, ByteView pattern, ByteView replacement,
                                                const WriteDestination& destination, const CancelToken& token);

// The same on a global queue. Each progress report and the completion (exactly once, after the
// temporary file was renamed or removed) are posted to the main queue. The document must not be
// edited until the completion has run.
void saveDocument(std::shared_ptr<const EditedDocument> document, const WriteDestination& destination,
                  std::shared_ptr<CancelToken> token, Progress onProgress, Completion completion);
void saveLiteralReplacement(std::shared_ptr<const MappedFile> file, const ReplacementRule& rule,
                            const WriteDestination& destination, std::shared_ptr<CancelToken> token,
                            Progress onProgress, Completion completion);

} // namespace FileWriter
} // namespace quorvex
