#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "Engine/JournalManifest.hpp"
#include "Journal/JournalFixture.hpp"
#include "Platform/CRC32C.hpp"
#include "Platform/Dispatch.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/FullJournalDisk.hpp"

namespace quorvex {
namespace {

using RecoveryState = EditJournal::RecoveryState;
using Fixture = testing::JournalFixture;

class EditJournalTest : public Fixture {
protected:
    JournalReplay plan() const { return journal->planReplay(file->size()); }
    std::string journalName(const std::string& name) const {
        return "Journals/" + EditJournal::directory(documentPath, root).filename().string() + "/" + name;
    }
    std::filesystem::path journalFile(const std::string& name) const { return dir.path() / journalName(name); }
};

using testing::FileSizeLimit;

TEST_F(EditJournalTest, FolderIsNamedByTheHashOfThePathAsGiven) {
    auto name = EditJournal::directory("/home/u/a.txt", root).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}"))) << name;
    EXPECT_EQ(EditJournal::directory("/home/u/a.txt", "/r"), EditJournal::directory("/home/u/a.txt", "/r"));
    EXPECT_NE(EditJournal::directory("/home/u/a.txt", "/r"), EditJournal::directory("/home//u/a.txt", "/r"));
    EXPECT_EQ(EditJournal::directory("/home/u/a.txt", "/r").parent_path(), "/r");
}

TEST_F(EditJournalTest, ConstructionCreatesOnlyAPrivateFolder) {
    struct stat status {};
    ASSERT_EQ(::stat(journal->directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(journal->directory()));
    EXPECT_TRUE(journal->isReplayable());

    journal->setBaseline(*file, buffer.get());
    append("abc");
    journal->recordSplice({0, 0}, std::vector{added({0, 3})});
    for (const auto& path : {journal->bytesPath(), journal->operationsPath(), journal->manifestPath()}) {
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
}

TEST_F(EditJournalTest, RecordsEditsThatReadBackForRecovery) {
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::nothingToRecover);

    ByteRange typed = append("XYZ");
    journal->recordSplice({5, 9}, std::vector{added({typed.lowerBound, 3})});
    journal->recordSplice({0, 2}, {});
    EXPECT_EQ(contents(journal->bytesPath()), "XYZ");

    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::whole);
    ASSERT_EQ(replay.operations.size(), 2u);
    EXPECT_EQ(replay.operations[0].range, (ByteRange{5, 9}));
    EXPECT_EQ(replay.operations[0].pieces, std::vector{added({0, 3})});
    EXPECT_TRUE(replay.operations[1].pieces.empty());
    EXPECT_EQ(replay.addedByteCount, 3);
    EXPECT_EQ(replay.operationsLength, fileSize(journal->operationsPath()));

    // A later run judges the journal against the file as it is then.
    journal.reset();
    journal = makeJournal();
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
    std::string recorded;
    ASSERT_TRUE(journal->loadReplayedBytes(plan(), [&](ByteView chunk) { recorded += stringView(chunk); }));
    EXPECT_EQ(recorded, "XYZ");

    setModified(documentPath, 1'600'000'000, 5);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverableOntoModifiedFile);
    journal->updateManifest(*file);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
    EXPECT_EQ(plan().operations.size(), 2u) << "updating the manifest keeps the records";

    dir.write("document.txt", "Hello, world!\n");
    EXPECT_EQ(journal->recoveryState(*MappedFile::open(documentPath)), RecoveryState::unrecoverable);

    // A manifest that cannot be read says so: it is no sign that the file changed.
    dir.write(journalName("manifest.json"), "{\"version\":2}");
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::unreadable);
    EXPECT_EQ(journal->recoveryProblem(), "The journal file \u201C" + journal->manifestPath().string() + "\u201D is damaged.");
    std::filesystem::remove(journal->manifestPath());
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::unreadable);
    EXPECT_EQ(journal->recoveryProblem(), "The journal file \u201C" + journal->manifestPath().string() + "\u201D is missing.");
    // Records that cannot be read are not "nothing to recover".
    std::filesystem::remove(journal->operationsPath());
    ASSERT_EQ(::mkfifo(journal->operationsPath().c_str(), 0600), 0);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::unreadable);
    EXPECT_EQ(journal->recoveryProblem(),
              "The journal file \u201C" + journal->operationsPath().string() + "\u201D is not a regular file.");
}

TEST_F(EditJournalTest, TheManifestIsReplacedWholeNeverRewrittenInPlace) {
    journal->setBaseline(*file, buffer.get());
    const std::filesystem::path manifest = journal->manifestPath();
    // A second name for the manifest's bytes: a write in place would change them too, and a crash
    // in its middle would leave the journal without a readable manifest.
    const std::filesystem::path earlier = manifest.parent_path() / "earlier";
    std::filesystem::create_hard_link(manifest, earlier);
    const std::string before = contents(earlier);
    setModified(documentPath, 1'600'000'000, 5);
    journal->updateManifest(*file);
    EXPECT_EQ(contents(earlier), before);
    EXPECT_NE(contents(manifest), before);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::nothingToRecover);
    for (const auto& entry : std::filesystem::directory_iterator(manifest.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".quorvex-tmp"), std::string::npos);
}

TEST_F(EditJournalTest, FileNameThatIsNotUtf8IsStillRecoverable) {
    documentPath = dir.write("caf\xE9.txt", "text\n");
    file = MappedFile::open(documentPath);
    journal = makeJournal();
    journal->setBaseline(*file, buffer.get());
    journal->recordSplice({0, 1}, {});
    journal = makeJournal();
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);

    std::filesystem::path folder = journal->directory();
    journal.reset();
    EditJournal::removeStaleJournals(root, std::chrono::system_clock::now());
    EXPECT_TRUE(std::filesystem::exists(folder / "manifest.json")) << "the file still exists";
}

// Only an "ops" with no records at all has nothing to recover; one that holds anything it cannot
// read is told, with the file and what is wrong, and the records before the damage stay recoverable.
TEST_F(EditJournalTest, DamagedOperationsAreNeverNothingToRecover) {
    journal->setBaseline(*file, buffer.get());
    ByteRange typed = append("ab");
    journal->recordSplice({0, 0}, std::vector{added({typed.lowerBound, 1})});
    journal->recordSplice({1, 1}, std::vector{added({typed.lowerBound + 1, 1})});
    const std::string good = contents(journal->operationsPath());
    journal.reset();
    using Outcome = JournalReplay::Outcome;
    struct Case {
        const char* name;
        std::optional<std::string> ops;
        Outcome outcome;
        std::size_t operations;
        const char* problem;
    };
    const Case cases[] = {
        // "bytes" holds the typed "ab": operations lost beside it are not nothing.
        {"missing", std::nullopt, Outcome::refused, 0, "is missing"},
        {"empty", "", Outcome::nothingToRecover, 0, ""},
        {"whole", good, Outcome::whole, 2, ""},
        // What a failed write of the earlier version left behind it.
        {"0xFF appended", good + "\xFF", Outcome::prefix, 2, "was cut short"},
        {"first byte changed", "X" + good.substr(1), Outcome::whole, 2, ""},
        {"header and baseline damaged", "X" + good.substr(1, 11) + "\x01" + good.substr(13), Outcome::refused, 0, "is damaged"},
        {"last record cut", good.substr(0, good.size() - 3), Outcome::prefix, 1, "was cut short"},
        {"an unknown kind first", "\x02\x01", Outcome::refused, 0, "is damaged"},
        {"the earlier format's marker", "\xFF", Outcome::refused, 0,
         "was written by an earlier version of Quorvex and cannot be read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(journalFile("ops"));
        if (c.ops) dir.write(journalName("ops"), *c.ops);
        journal = makeJournal();
        const JournalReplay replay = plan();
        EXPECT_EQ(replay.outcome, c.outcome);
        EXPECT_EQ(replay.operations.size(), c.operations);
        EXPECT_EQ(replay.problem, c.problem);
        const RecoveryState state = journal->recoveryState(*file);
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(state, RecoveryState::unreadable);
            EXPECT_EQ(journal->recoveryProblem(), replay.problemSentence());
        } else {
            EXPECT_EQ(state, c.outcome == Outcome::nothingToRecover ? RecoveryState::nothingToRecover : RecoveryState::recoverable);
        }
        if (c.ops) { EXPECT_EQ(contents(journalFile("ops")), *c.ops) << "judging changes nothing"; }
    }
}

// The added bytes are checked as well: a flipped bit, a cut or an unreadable file ends the replay
// before the first edit that needs them.
TEST_F(EditJournalTest, DamagedAddedBytesEndTheReplayBeforeTheEditThatNeedsThem) {
    journal->setBaseline(*file, buffer.get());
    journal->recordSplice({0, 0}, std::vector{added(append("INSERTED-A"))});
    journal->recordSplice({0, 0}, std::vector{added(append("second"))});
    journal.reset();
    const std::string bytes = contents(journalFile("bytes"));
    using Outcome = JournalReplay::Outcome;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        Outcome outcome;
        std::size_t operations;
        const char* problem;
    };
    const Case cases[] = {
        {"a flipped bit in the first", [&](const auto&) { dir.write(journalName("bytes"), "INSeRTED-A" + bytes.substr(10)); },
         Outcome::refused, 0, "is damaged"},
        {"a flipped bit in the second", [&](const auto&) { dir.write(journalName("bytes"), bytes.substr(0, 10) + "Second"); },
         Outcome::prefix, 1, "is damaged"},
        {"cut to half", [&](const auto&) { dir.write(journalName("bytes"), bytes.substr(0, 8)); }, Outcome::refused, 0,
         "is incomplete"},
        {"missing", [](const auto& at) { std::filesystem::remove(at); }, Outcome::refused, 0, "is incomplete"},
        {"a folder",
         [](const auto& at) {
             std::filesystem::remove(at);
             std::filesystem::create_directory(at);
         },
         Outcome::refused, 0, "is a folder"},
        {"longer than recorded", [&](const auto&) { dir.write(journalName("bytes"), bytes + "unused"); }, Outcome::whole, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(journalFile("bytes"));
        dir.write(journalName("bytes"), bytes);
        c.damage(journalFile("bytes"));
        journal = makeJournal();
        const JournalReplay replay = plan();
        EXPECT_EQ(replay.outcome, c.outcome);
        EXPECT_EQ(replay.operations.size(), c.operations);
        EXPECT_EQ(replay.problem, c.problem);
        if (c.outcome != Outcome::whole) { EXPECT_EQ(replay.problemFile, journalFile("bytes")); }
    }
}

TEST_F(EditJournalTest, RetiredPieceWritesAMarkerUntilTheNextBaseline) {
    journal->setBaseline(*file, buffer.get());
    ByteRange typed = append("ab");
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    journal->recordSplice({0, 1}, std::vector{original(0, 1), Piece{Piece::Source::retired(0), 0, 4}});
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_TRUE(EditJournal::hasPendingOperations(documentPath, root));
    // Nothing failed to be written: the journal cannot hold such a piece, and says that.
    EXPECT_EQ(journal->writeProblem(), "The journal in \u201C" + journal->directory().string() +
                                           "\u201D cannot hold the last change, which uses text the file held before "
                                           "it was saved.");
    const int64_t withMarker = fileSize(journal->operationsPath());

    journal->recordSplice({0, 0}, std::vector{added(typed)});
    append("cd");
    EXPECT_EQ(fileSize(journal->operationsPath()), withMarker) << "nothing follows a marker";
    EXPECT_EQ(contents(journal->bytesPath()), "abcd") << "appends still mirror the buffer";
    // The edit before the marker is a state the user had; the replay says the rest is missing.
    JournalReplay replay = plan();
    EXPECT_EQ(replay.outcome, JournalReplay::Outcome::prefix);
    EXPECT_EQ(replay.operations.size(), 1u);
    EXPECT_EQ(replay.problem, "does not hold the last changes");

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    EXPECT_FALSE(journal->writeProblem());
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root));
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(plan().outcome, JournalReplay::Outcome::whole);
    EXPECT_EQ(plan().operations.size(), 1u);
}

// "ops" and "manifest.json" belong together only when they name the same baseline: the files of
// a moment before a save never replay against those of a moment after it.
TEST_F(EditJournalTest, FilesOfTwoMomentsOfAJournalAreRefusedAndKept) {
    auto filesNow = [&] {
        std::map<std::string, std::string> files;
        for (const char* name : {"ops", "bytes", "manifest.json"}) files[name] = contents(journalFile(name));
        return files;
    };
    journal->setBaseline(*file, buffer.get());
    journal->recordSplice({0, 0}, std::vector{added(append("AAA"))});
    const auto beforeSave = filesNow();
    journal->setBaseline(*file, buffer.get()); // a save that left the text as it was
    journal->recordSplice({0, 0}, std::vector{added(append("B"))});
    const auto afterSave = filesNow();
    // A journal written before baselines had identities: neither file names one.
    JournalRecord earlierBaseline;
    earlierBaseline.kind = JournalRecord::Kind::baseline;
    JournalRecord earlierAppend;
    earlierAppend.kind = JournalRecord::Kind::append;
    earlierAppend.byteCount = 3;
    earlierAppend.bytesChecksum = CRC32C::of(byteView("AAA"));
    JournalRecord earlierSplice;
    earlierSplice.operation = {{0, 0}, {added({0, 3})}};
    uint32_t chain = 0;
    std::string earlierOps(JournalRecord::header.begin(), JournalRecord::header.end());
    for (const JournalRecord& record : {earlierBaseline, earlierAppend, earlierSplice})
        earlierOps += stringView(*record.encode(chain));
    std::string earlierManifest = afterSave.at("manifest.json");
    auto withoutIdentity = JournalManifest::decode(earlierManifest);
    withoutIdentity->baseline.reset();
    earlierManifest = withoutIdentity->encode();

    journal.reset();
    const std::string mismatch = "does not belong with \u201C" + journalFile("manifest.json").string() +
                                 "\u201D, which was written for another baseline";
    struct Case {
        const char* name;
        std::string ops, bytes, manifest;
        const char* problem; // empty: the journal replays whole
    };
    const Case cases[] = {
        {"before the save", beforeSave.at("ops"), beforeSave.at("bytes"), beforeSave.at("manifest.json"), ""},
        {"after the save", afterSave.at("ops"), afterSave.at("bytes"), afterSave.at("manifest.json"), ""},
        {"records before, the rest after", beforeSave.at("ops"), afterSave.at("bytes"), afterSave.at("manifest.json"),
         "mismatch"},
        {"records after, manifest before", afterSave.at("ops"), afterSave.at("bytes"), beforeSave.at("manifest.json"),
         "mismatch"},
        {"earlier journal", earlierOps, "AAA", earlierManifest, ""},
        {"records with an identity, manifest without", afterSave.at("ops"), afterSave.at("bytes"), earlierManifest,
         "mismatch"},
        {"earlier records, manifest with an identity", earlierOps, "AAA", afterSave.at("manifest.json"), "mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(journalName("ops"), c.ops);
        dir.write(journalName("bytes"), c.bytes);
        dir.write(journalName("manifest.json"), c.manifest);
        journal = makeJournal();
        const std::map<std::string, std::string> written = filesNow();
        if (*c.problem) {
            EXPECT_EQ(journal->recoveryState(*file), RecoveryState::unreadable);
            EXPECT_EQ(journal->recoveryProblem(), "The journal file \u201C" + journal->operationsPath().string() + "\u201D " + mismatch + ".");
            EXPECT_EQ(plan().outcome, JournalReplay::Outcome::refused);
        } else {
            EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
            EXPECT_EQ(plan().outcome, JournalReplay::Outcome::whole);
        }
        EXPECT_EQ(filesNow(), written) << "judging changes nothing";
        journal.reset();
    }
}

// After a write that failed (a full disk) the journal takes up the document as it stands as soon
// as it can: a fresh baseline and one step from the file to the text. Until then it writes nothing.
TEST_F(EditJournalTest, AJournalStoppedByAFullDiskResumesWithTheDocumentAsItStands) {
    journal->setBaseline(*file, buffer.get());
    const ByteRange typed = append("ab");
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    std::vector<Piece> pieces = {added(typed), original(0, 13)};
    {
        testing::FullJournalDisk full;
        append("cd");
        EXPECT_FALSE(journal->isReplayable());
        EXPECT_EQ(journal->writeProblem(), "The journal folder \u201C" + journal->directory().string() +
                                               "\u201D could not be written (" + std::strerror(ENOSPC) + ").");
        pieces = {added({0, 4}), original(0, 13)};
        const std::string stopped = contents(journal->operationsPath());
        EXPECT_FALSE(journal->resume(*file, *buffer, pieces)) << "the disk is still full";
        EXPECT_EQ(contents(journal->operationsPath()), stopped);
    }
    // A piece of a file saved over stays out of reach.
    EXPECT_FALSE(journal->resume(*file, *buffer, std::vector{Piece{Piece::Source::retired(0), 0, 2}}));
    EXPECT_FALSE(journal->isReplayable());

    ASSERT_TRUE(journal->resume(*file, *buffer, pieces));
    EXPECT_FALSE(journal->writeProblem());
    journal->recordSplice({4, 4}, std::vector{added(append("!"))});
    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::whole);
    ASSERT_EQ(replay.operations.size(), 2u);
    EXPECT_EQ(replay.operations[0], (JournalOperation{{0, 13}, pieces}));
    std::string recorded;
    ASSERT_TRUE(journal->loadReplayedBytes(replay, [&](ByteView chunk) { recorded += stringView(chunk); }));
    EXPECT_EQ(recorded, "abcd!");
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
}

// On a real disk that filled up: protection comes back as soon as the rewrite fits, counting the
// room that emptying the old "bytes" gives back, not only when the disk holds all of it anew.
TEST_F(EditJournalTest, AJournalStoppedByAFullDiskResumesOnceItsRewriteFits) {
    const std::filesystem::path small = dir.path() / "small";
    std::filesystem::create_directories(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small disk needs a tmpfs mount";
    struct Unmount {
        std::string path;
        std::unique_ptr<EditJournal>& journal;
        ~Unmount() {
            journal.reset();
            ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{small.string(), journal};
    journal = std::make_unique<EditJournal>(EditJournal::directory(documentPath, small / "Journals"), clock);
    journal->setBaseline(*file, buffer.get());
    std::vector<Piece> pieces = {added(append(std::string(600 << 10, 'p')))};
    journal->recordSplice({0, 0}, pieces);

    // Another file takes the rest of the disk; the next edit cannot be written.
    const std::string filler = (small / "filler").string();
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {}
    }
    pieces.push_back(added(append(std::string(64 << 10, 't'))));
    journal->recordSplice({0, 0}, std::vector{pieces.back()});
    ASSERT_FALSE(journal->isReplayable());
    pieces.push_back(original(0, 13));
    EXPECT_FALSE(journal->resume(*file, *buffer, pieces)) << "the disk is still full";

    // Less room than all added bytes take, but more than the rewrite needs beyond what "bytes" held.
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - (300 << 10));
    ASSERT_TRUE(journal->resume(*file, *buffer, pieces));
    EXPECT_FALSE(journal->writeProblem());
    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::whole);
    EXPECT_EQ(replay.operations.back(), (JournalOperation{{0, 13}, pieces}));
}

// A baseline (after a save) that cannot write the whole add buffer again keeps only the bytes a
// piece may still use: none, right after a save. A replay gets zeros for the rest; a change that
// brings an earlier byte back stops the journal and says why.
TEST_F(EditJournalTest, ABaselineWithoutRoomForTheWholeBufferHoldsWhatFollows) {
    journal->setBaseline(*file, buffer.get());
    const std::string pasted(3000, 'p');
    journal->recordSplice({0, 0}, std::vector{added(append(pasted))});
    {
        FileSizeLimit limit(2000); // room for "ops" and the manifest, not for the pasted bytes
        journal.reset();
        journal = makeJournal(); // a new object after a save does not know what "bytes" holds
        journal->setBaseline(*file, buffer.get());
    }
    ASSERT_TRUE(journal->isReplayable());
    EXPECT_EQ(fileSize(journal->bytesPath()), 0);
    journal->recordSplice({0, 0}, std::vector{added(append("xy"))});
    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::whole);
    EXPECT_EQ(replay.bytesOffset, 3000);
    EXPECT_EQ(replay.addedByteCount, 3002);
    std::string received;
    ASSERT_TRUE(journal->loadReplayedBytes(replay, [&](ByteView chunk) { received += stringView(chunk); }));
    EXPECT_EQ(received, std::string(3000, '\0') + "xy");

    journal->recordSplice({0, 0}, std::vector{added({0, 3})});
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_EQ(journal->writeProblem(), "The journal in \u201C" + journal->directory().string() +
                                           "\u201D cannot hold the last change, which uses text typed before the "
                                           "document was saved.");
    EXPECT_EQ(plan().outcome, JournalReplay::Outcome::prefix);
}

TEST_F(EditJournalTest, BaselineRewritesBytesOnlyWhenItsMirrorIsNotKnown) {
    dir.write(journalName("bytes"), "0123456789");
    buffer->append(byteView("abcdefghij"));
    // Bytes left by another run cannot vouch for themselves: rewritten from the buffer.
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(contents(journal->bytesPath()), "abcdefghij");
    // Bytes this journal wrote are known: equal sizes count as a mirror and are not written again.
    const std::filesystem::path earlier = journalFile("earlier");
    std::filesystem::create_hard_link(journal->bytesPath(), earlier);
    dir.write(journalName("earlier"), "ABCDEFGHIJ");
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(contents(journal->bytesPath()), "ABCDEFGHIJ");
    std::filesystem::remove(earlier);

    buffer->append(byteView("kl"));
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(contents(journal->bytesPath()), "abcdefghijkl");
    append("m");
    EXPECT_EQ(contents(journal->bytesPath()), "abcdefghijklm") << "appends continue at the end";
    // The baseline's bytes are vouched for too: an edit after it replays from them.
    journal->recordSplice({0, 0}, std::vector{added({0, 13})});
    EXPECT_EQ(plan().outcome, JournalReplay::Outcome::whole);

    journal->setBaseline(*file, nullptr);
    EXPECT_EQ(fileSize(journal->bytesPath()), 0);

    // The manifest describes the file at the baseline.
    auto manifest = JournalManifest::decode(contents(journal->manifestPath()));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->path, documentPath);
    EXPECT_EQ(manifest->size, 13);
    EXPECT_EQ(manifest->sample, JournalManifest::sampleOf(*file));
}

TEST_F(EditJournalTest, DiscardRemovesTheFolderAndLaterRecordsCreateNothing) {
    journal->setBaseline(*file, buffer.get());
    append("abc");
    journal->discard();
    EXPECT_FALSE(std::filesystem::exists(journal->directory()));
    EXPECT_FALSE(journal->isReplayable());

    append("def");
    journal->recordSplice({0, 0}, std::vector{added({0, 3})});
    journal->setBaseline(*file, buffer.get());
    journal->flush();
    EXPECT_FALSE(std::filesystem::exists(journal->directory()));
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::nothingToRecover);
}

TEST_F(EditJournalTest, PendingOperationsAreANonEmptyOpsOrAddedBytesWithoutOne) {
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root)) << "missing";
    journal->setBaseline(*file, buffer.get());
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root)) << "empty";
    journal->recordSplice({0, 1}, {});
    EXPECT_TRUE(EditJournal::hasPendingOperations(documentPath, root));
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath + "x", root));
    append("typed");
    std::filesystem::remove(journal->operationsPath());
    EXPECT_TRUE(EditJournal::hasPendingOperations(documentPath, root)) << "added bytes whose operations were lost";
}

TEST_F(EditJournalTest, FlushWaitsForQueuedFlushesAndClearsTheSchedule) {
    journal->setBaseline(*file, buffer.get());
    append("abc");
    EXPECT_TRUE(clock->hasPendingCall());
    std::atomic<bool> earlierFlushDone{false};
    EditJournal::flushQueue().async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        earlierFlushDone = true;
    });
    journal->flush();
    EXPECT_TRUE(earlierFlushDone);
    EXPECT_FALSE(clock->hasPendingCall());
    journal->flush(); // nothing unflushed: only waits
}

TEST_F(EditJournalTest, ScheduledFlushRunsOnTheFlushQueue) {
    journal->setBaseline(*file, buffer.get());
    clock->advance(1.0);
    EXPECT_FALSE(clock->hasPendingCall());
    append("abc");
    journal.reset(); // released with an unflushed write: flushed asynchronously, not dropped
    EXPECT_FALSE(clock->hasPendingCall());
    EditJournal::flushQueue().sync([] {});
}

TEST_F(EditJournalTest, ShortSpliceWriteMarksTheJournalIncomplete) {
    journal->setBaseline(*file, buffer.get());
    ByteRange typed = append("abc");
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    const int64_t before = fileSize(journal->operationsPath());
    {
        FileSizeLimit limit(rlim_t(before + 30));
        // 72 bytes: 30 fit, then the write fails; the cut record gives way to a 17-byte marker.
        journal->recordSplice({1, 1}, std::vector{original(0, 1), added(typed)});
    }
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_EQ(journal->writeProblem(), "The journal folder \u201C" + journal->directory().string() + "\u201D could not be written (" +
                                           std::strerror(EFBIG) + ").");
    EXPECT_EQ(fileSize(journal->operationsPath()), before + 17);
    JournalReplay replay = plan();
    EXPECT_EQ(replay.outcome, JournalReplay::Outcome::prefix) << "the edits before the failed write, and it says so";
    EXPECT_EQ(replay.operations.size(), 1u);
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(fileSize(journal->operationsPath()), before + 17) << "nothing is recorded past the gap";

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(plan().outcome, JournalReplay::Outcome::whole);
}

TEST_F(EditJournalTest, ShortAppendMarksTheJournalIncompleteAndTheBaselineRestoresTheMirror) {
    journal->setBaseline(*file, buffer.get());
    // Longer than "ops" grows here, so that the limit cuts the append and leaves room for the marker.
    const std::string first(200, 'x');
    journal->recordSplice({0, 0}, std::vector{added(append(first))});
    {
        FileSizeLimit limit(205);
        append("abcdefghij"); // only 5 bytes fit in "bytes"
    }
    append("tail");
    EXPECT_FALSE(journal->isReplayable());
    JournalReplay replay = plan();
    EXPECT_EQ(replay.outcome, JournalReplay::Outcome::prefix);
    EXPECT_EQ(replay.operations.size(), 1u);
    EXPECT_EQ(replay.addedByteCount, 200);
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcde") << "no append after the gap";

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcdefghijtail");
    append("!");
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcdefghijtail!");
}

// A replay that stopped short of the end is continued by cutting the files to what was replayed:
// first they are copied as they are beside the folder, where a discard or the sweep never reaches.
class KeptJournalTest : public EditJournalTest {
protected:
    // Two edits whose second one's added bytes are damaged: a replay stops after the first.
    void leaveDamagedJournal(const std::string& pasted) {
        journal->setBaseline(*file, buffer.get());
        journal->recordSplice({0, 0}, std::vector{added(append(pasted))});
        journal->recordSplice({0, 0}, std::vector{added(append("second"))});
        journal.reset();
        dir.write(journalName("bytes"), pasted + "Second");
        journal = makeJournal();
    }
    // Every entry of a folder: a file's bytes, or "<folder>".
    std::map<std::string, std::string> entriesOf(const std::filesystem::path& folder) const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            entries[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : contents(entry.path());
        return entries;
    }
};

TEST_F(KeptJournalTest, TheFilesAreCopiedWholeBesideTheFolderOnceAndAgedAsJournalsAre) {
    leaveDamagedJournal("INSERTED-A");
    const auto original = entriesOf(journal->directory());
    ASSERT_EQ(original.size(), 3u);
    // A copy that a crash left half made in an earlier try.
    dir.write(journalName("copy.partial/ops"), "half");

    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::prefix);
    ASSERT_TRUE(journal->keepOriginalFiles(replay));
    const std::string folder = journal->directory().string();
    EXPECT_EQ(replay.keptCopy, folder + ".bak");
    EXPECT_EQ(entriesOf(replay.keptCopy), original);
    EXPECT_EQ(entriesOf(journal->directory()), original) << "the half copy is gone, the journal untouched";
    const auto mode = std::filesystem::status(replay.keptCopy).permissions();
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);

    // Another try with the same files (one that stopped before the cut) keeps no second copy;
    // once the files differ, another copy is made, never one over the first. A whole replay keeps none.
    JournalReplay again = plan();
    ASSERT_TRUE(journal->keepOriginalFiles(again));
    EXPECT_EQ(again.keptCopy, folder + ".bak");
    EXPECT_FALSE(std::filesystem::exists(folder + ".bak.1"));
    journal.reset();
    dir.write(journalName("bytes"), "INSERTED-AXecond");
    journal = makeJournal();
    JournalReplay changed = plan();
    ASSERT_TRUE(journal->keepOriginalFiles(changed));
    EXPECT_EQ(changed.keptCopy, folder + ".bak.1");
    EXPECT_EQ(entriesOf(replay.keptCopy), original);
    JournalReplay whole = plan();
    whole.outcome = JournalReplay::Outcome::whole;
    ASSERT_TRUE(journal->keepOriginalFiles(whole));
    EXPECT_TRUE(whole.keptCopy.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + ".bak.2"));

    // Discarding the journal leaves them; the sweep judges them as journals: kept while young and
    // their file is there, removed after 30 days without a change or once the file is gone.
    journal->discard();
    const auto now = std::chrono::system_clock::now();
    EditJournal::removeStaleJournals(root, now + EditJournal::staleAge - std::chrono::hours(24));
    EXPECT_EQ(entriesOf(replay.keptCopy), original);
    EXPECT_TRUE(std::filesystem::exists(changed.keptCopy));
    EditJournal::removeStaleJournals(root, now + EditJournal::staleAge + std::chrono::hours(24));
    EXPECT_FALSE(std::filesystem::exists(replay.keptCopy));
    EXPECT_FALSE(std::filesystem::exists(changed.keptCopy));

    leaveDamagedJournal("INSERTED-C");
    JournalReplay gone = plan();
    ASSERT_TRUE(journal->keepOriginalFiles(gone));
    std::filesystem::remove(documentPath);
    EditJournal::removeStaleJournals(root, now);
    EXPECT_FALSE(std::filesystem::exists(gone.keptCopy)) << "its file is gone";
}

TEST_F(KeptJournalTest, WithoutRoomForTheCopyNothingIsCutAndNoPartialCopyStays) {
    leaveDamagedJournal(std::string(4096, 'p'));
    const auto original = entriesOf(journal->directory());
    JournalReplay replay = plan();
    ASSERT_EQ(replay.outcome, JournalReplay::Outcome::prefix);
    {
        // "ops" fits, "bytes" does not.
        FileSizeLimit limit(rlim_t(fileSize(journal->operationsPath()) + 1));
        EXPECT_FALSE(journal->keepOriginalFiles(replay));
    }
    EXPECT_EQ(replay.outcome, JournalReplay::Outcome::prefix) << "the text can still be shown";
    EXPECT_TRUE(replay.wasLeftUncut);
    EXPECT_EQ(replay.copyError, EFBIG);
    EXPECT_TRUE(replay.keptCopy.empty());
    EXPECT_EQ(entriesOf(journal->directory()), original);
    EXPECT_EQ(entriesOf(root).size(), 1u) << "no copy beside the journal";
}

} // namespace
} // namespace quorvex
