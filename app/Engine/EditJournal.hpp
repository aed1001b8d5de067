#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Engine/FlushClock.hpp"
#include "Engine/JournalOperation.hpp"
#include "Engine/JournalReplay.hpp"
#include "Platform/ByteRange.hpp"
#include "Storage/SpanTable.hpp"

namespace quorvex {

class AddedByteStore;
class JournalFlushSchedule;
class MappedFile;
namespace Dispatch {
class SerialQueue;
}

// The crash-recovery journal of one document: a folder holding "bytes" (a mirror of the add
// buffer), "ops" (every append and splice, each with a checksum, see JournalRecord) and
// "manifest.json" (the file at the baseline). Records are plain writes made as the user edits,
// the added bytes always before the record that refers to them; the flush schedule makes them
// durable on a background queue. Main thread only, except for the statics that say otherwise.
// Nothing here reports an error: a failed write marks the journal incomplete instead.
class EditJournal {
public:
    // unreadable: a file of the journal is there but cannot be read (see StateFile), or its
    // manifest is damaged; recoveryProblem() says which and why. inUseElsewhere: another running
    // Quorvex holds the folder (the file is open there); its files are neither read nor touched.
    enum class RecoveryState {
        nothingToRecover,
        recoverable,
        recoverableOntoModifiedFile,
        unrecoverable,
        unreadable,
        inUseElsewhere
    };

    static constexpr std::size_t chunkLength = 4'194'304;

    // "Quorvex/Journals" under the user's state folder; computed once, not created.
    static const std::filesystem::path& root();
    // The folder of a path's journal: 32 lower-case hex digits of the SHA-256 of the path's bytes,
    // taken exactly as given (not resolved or standardised).
    static std::filesystem::path directory(const std::string& path, const std::filesystem::path& root);
    // Further journals of the same path, for the changes of a session made while the journal in
    // directory was kept aside or held by another running Quorvex: "<directory>-1", "<directory>-2",
    // …; number 0 is directory itself.
    static std::filesystem::path numberedDirectory(const std::filesystem::path& directory, int number);
    // The numbered folders of directory that exist now (folders, not links), in number order.
    static std::vector<std::filesystem::path> numberedDirectories(const std::filesystem::path& directory);

    // Registers the folder (creating it) and builds the flush schedule; files left by an earlier
    // run stay untouched so that they can be judged and replayed.
    EditJournal(std::filesystem::path directory, std::shared_ptr<FlushClock> clock);
    // Starts an asynchronous flush of unflushed writes and releases the folder (which stays on disk).
    ~EditJournal();
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& bytesPath() const { return bytesPath_; }
    const std::filesystem::path& operationsPath() const { return operationsPath_; }
    const std::filesystem::path& manifestPath() const { return manifestPath_; }
    // True while the journal holds every edit since the baseline; false after a marker or a
    // failed write, until the next baseline.
    bool isReplayable() const { return isReplayable_; }

    // The bytes just appended to the add buffer.
    void recordAppend(ByteView bytes);
    // The replaced range (offsets before the splice) and the pieces now standing in it.
    void recordSplice(ByteRange range, std::span<const PieceTable::Piece> pieces);
    // The splices between beginStep() and the matching endStep() are one step (a Replace All, an
    // undone group): a replay applies all of them or none. Steps may nest; the outermost counts.
    void beginStep();
    void endStep();
    // The document's bytes on disk are the new starting point: empties "ops", makes "bytes" mirror
    // the store (rewriting it only when the sizes differ) and describes the file in the manifest,
    // both under a new baseline identity.
    void setBaseline(const MappedFile& file, const AddedByteStore* store);
    // Makes the journal hold the document as it stands, pieces being all of its pieces over file
    // and store: a fresh baseline and one step from the file to that text. For a journal that
    // stopped holding every edit (a write failed, or a change it cannot hold), and for one new to
    // the document. True when the journal holds every edit; false, writing nothing, while a piece
    // is one it cannot hold, while the disk plainly has no room, inside a step, or for a folder it
    // may not write.
    bool resume(const MappedFile& file, const AddedByteStore& store, std::span<const PieceTable::Piece> pieces);
    // Rewrites the manifest only.
    void updateManifest(const MappedFile& file);
    // Another program changed the file's bytes under the recorded edits (they were written in
    // place): the manifest says so, and no later opening replays the edits over what the file then
    // holds, whatever it samples as. A new baseline ends it.
    void noteFileChangedUnderEdits(const MappedFile& file);
    RecoveryState recoveryState(const MappedFile& file) const;
    // After recoveryState() gave unreadable: the sentence that names the journal's file and what is
    // wrong with it.
    const std::string& recoveryProblem() const { return recoveryProblem_; }
    // What the journal's files give back onto a file of originalLength bytes (see JournalReplay).
    JournalReplay planReplay(int64_t originalLength) const;
    // Hands the first replay.addedByteCount bytes of "bytes" to body in order, checking each span
    // again; the checksum of all of them, absent when they no longer match the plan.
    std::optional<uint32_t> loadReplayedBytes(const JournalReplay& replay, const std::function<void(ByteView)>& body) const;
    // Before a replay that stopped short of the end is continued, which cuts the files to what was
    // replayed: copies "ops", "bytes" and "manifest.json" as they are into a folder beside the
    // journal's, named as StateFile::setAside names what it sets aside ("<folder>.bak", …), which
    // no discard or recovery reads or removes and the sweep judges as a journal, and notes it in
    // replay.keptCopy; a copy kept already with the same files stands for a new one. The copy is
    // made inside the journal's folder and moved out whole, so a crash meanwhile leaves no partial
    // copy that counts. False when no copy could be made: with replay refused and saying why when
    // a file could not be read, else with replay.wasLeftUncut (no room, most often); the files must
    // then not be cut. Nothing is copied when the files would not be cut anyway.
    bool keepOriginalFiles(JournalReplay& replay) const;
    // After the replay was applied, makes the files describe the replayed document exactly: "ops"
    // keeps only the replayed steps (a journal of the earlier format is rewritten in this one),
    // "bytes" only the loaded bytes, whose checksum is bytesChecksum. Recording then continues.
    void continueAfter(const JournalReplay& replay, uint32_t bytesChecksum);
    // Why the journal records nothing: its folder could not be made ready, a write failed, or the
    // last change used text of a file saved over. The sentence names the folder; nothing while
    // every edit is recorded.
    std::optional<std::string> writeProblem() const;
    // Another process holds the folder: this journal writes, flushes and removes nothing there.
    bool isHeldElsewhere() const { return heldElsewhere_; }
    // What stands at the folder's name is not this user's folder (another user's, a symbolic link,
    // no folder) while the folder of journals is: this journal writes and removes nothing there,
    // and writeProblem() says what it is.
    bool isForeign() const { return foreign_; }
    // Removes the folder; later records are lost (nothing re-creates it). A folder held elsewhere
    // or foreign stays.
    void discard();
    // Makes the journal's files durable and returns when they are, after every flush queued before.
    void flush();

    // When the last edit the journal holds was made, as its records say; for records of the
    // earlier format, which carry no time, when "ops" was last written; for a journal without an
    // edit, when anything in its folder last changed. Rewriting the manifest changes none of these.
    std::chrono::system_clock::time_point lastEditTime() const;

    // Whether a journal of path (its own folder or a numbered one) has a non-empty "ops", or added
    // bytes without one. Any thread.
    static bool hasPendingOperations(const std::string& path, const std::filesystem::path& root);
    // Removes, unless in use, every journal folder (and every copy keepOriginalFiles set aside)
    // whose file is gone from a folder that still exists, and every one in which nothing changed
    // for 30 days. Never follows a symbolic link.
    static void removeStaleJournals(const std::filesystem::path& root, std::chrono::system_clock::time_point now);
    static constexpr std::chrono::seconds staleAge{2'592'000};

    // The one serial queue on which every journal's files are synchronised.
    static Dispatch::SerialQueue& flushQueue();

private:
    // Appends records to "ops", after its header and baseline when it is empty; false (and the
    // journal incomplete) when that fails.
    bool writeRecords(std::span<const JournalRecord> records);
    // Why the journal stopped holding every edit.
    enum class Stop { none, failedWrite, retiredPiece, droppedBytes };
    void markIncomplete(Stop reason, int error);
    void openOperations();
    // A baseline with "bytes" mirroring the store from its first byte when wholeFirst and that
    // fits, else from firstUsedByte, the first added byte the document uses.
    void establishBaseline(const MappedFile& file, const AddedByteStore* store, int64_t firstUsedByte, bool wholeFirst);
    // Writes "bytes" again as the store's bytes from its byte from on (all when there is no store).
    bool rewriteBytes(const AddedByteStore* store, int64_t from);
    // The baseline identity "manifest.json" holds (itself absent when it has none); nothing when it
    // cannot be read, which is told on its own.
    std::optional<std::optional<UUID>> manifestIdentity() const;
    std::string mismatchedProblem() const;
    // The folders keepOriginalFiles set aside for this journal: "<folder>.bak", "<folder>.bak.1", ….
    std::vector<std::filesystem::path> keptCopies() const;
    Bytes openingRecords(uint32_t& chain) const;
    bool writeManifest(const MappedFile& file);
    static std::vector<std::filesystem::path> flushedFiles(const std::filesystem::path& directory);
    static void synchronise(const std::vector<std::filesystem::path>& paths);

    std::filesystem::path directory_;
    std::filesystem::path bytesPath_;
    std::filesystem::path operationsPath_;
    std::filesystem::path manifestPath_;
    int bytesHandle_ = -1;
    int operationsHandle_ = -1;
    // Size of "ops" up to the last whole record, to cut a record a failed write left half written.
    int64_t operationsLength_ = 0;
    // The checksum of the last record in "ops", from which the next record's starts.
    uint32_t operationsChecksum_ = 0;
    // What "bytes" holds as far as this object wrote or read it: the offset in the add buffer of
    // its first byte, its length and checksum; absent when unknown (then the next baseline
    // rewrites it).
    struct Mirror {
        int64_t start = 0;
        int64_t count = 0;
        uint32_t checksum = 0;
    };
    std::optional<Mirror> mirror_;
    // "bytes" at the last baseline, for the baseline record that opens "ops".
    Mirror baselineMirror_;
    int64_t baselineTime_ = 0;
    // Append records not yet written: they go out with the next record that may need them.
    std::vector<JournalRecord> pendingAppends_;
    int stepDepth_ = 0;
    bool stepHasSplices_ = false;
    bool isReplayable_ = true;
    // "bytes" stopped mirroring the add buffer (a write failed): appends stop and the next
    // baseline rewrites it whatever its size.
    bool bytesMirrorBroken_ = false;
    std::optional<UUID> baselineIdentity_;
    bool fileChangedUnderEdits_ = false;
    bool baselineKnown_ = false; // this object set the baseline or continued a replayed one
    Stop stop_ = Stop::none;
    int stopError_ = 0;         // the errno of a failed write
    int operationsOpenError_ = 0;
    // False when the folder could not be made private: nothing is written into it.
    bool folderReady_ = false;
    bool heldElsewhere_ = false;
    bool foreign_ = false;
    std::string folderProblem_;
    mutable std::string recoveryProblem_;
    std::string registryKey_;
    std::shared_ptr<JournalFlushSchedule> flushSchedule_;
};

} // namespace quorvex
