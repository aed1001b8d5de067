#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Engine/JournalManifest.hpp"
#include "Journal/JournalFixture.hpp"
#include "Platform/Dispatch.hpp"

namespace quorvex {
namespace {

using RecoveryState = EditJournal::RecoveryState;
using Fixture = testing::JournalFixture;

class EditJournalTest : public Fixture {};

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
    EXPECT_EQ(fileSize(journal->operationsPath()), 38 + 21);

    auto operations = journal->readOperations();
    ASSERT_TRUE(operations);
    ASSERT_EQ(operations->size(), 2u);
    EXPECT_EQ((*operations)[0].range, (ByteRange{5, 9}));
    EXPECT_EQ((*operations)[0].pieces, std::vector{added({0, 3})});
    EXPECT_TRUE((*operations)[1].pieces.empty());

    // A later run judges the journal against the file as it is then.
    journal.reset();
    journal = makeJournal();
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
    std::string recorded;
    journal->forEachRecordedChunk([&](const Bytes& chunk) { recorded += stringView(chunk); });
    EXPECT_EQ(recorded, "XYZ");

    setModified(documentPath, 1'600'000'000, 5);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverableOntoModifiedFile);
    journal->updateManifest(*file);
    EXPECT_EQ(journal->recoveryState(*file), RecoveryState::recoverable);
    EXPECT_EQ(journal->readOperations()->size(), 2u) << "updating the manifest keeps the records";

    dir.write("document.txt", "Hello, world!\n");
    EXPECT_EQ(journal->recoveryState(*MappedFile::open(documentPath)), RecoveryState::unrecoverable);

    // A manifest that cannot be read says so: it is no sign that the file changed.
    dir.write("Journals/" + journal->directory().filename().string() + "/manifest.json", "{\"version\":2}");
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

TEST_F(EditJournalTest, OperationsThatCannotBeUsedLeaveNothingToRecover) {
    journal->setBaseline(*file, buffer.get());
    struct Case {
        const char* name;
        std::optional<Bytes> ops;
        bool readsAbsent;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"empty", Bytes{}, false},
        {"unknown kind first", Bytes{0x02, 0x01}, false},
        {"marker", Bytes{0xFF}, true},
    };
    for (const auto& testCase : cases) {
        std::filesystem::remove(journal->operationsPath());
        if (testCase.ops) {
            dir.write("Journals/" + journal->directory().filename().string() + "/ops", stringView(*testCase.ops));
        }
        EXPECT_EQ(!journal->readOperations(), testCase.readsAbsent) << testCase.name;
        EXPECT_EQ(journal->recoveryState(*file), RecoveryState::nothingToRecover) << testCase.name;
    }
}

TEST_F(EditJournalTest, RetiredPieceWritesAMarkerUntilTheNextBaseline) {
    journal->setBaseline(*file, buffer.get());
    ByteRange typed = append("ab");
    journal->recordSplice({0, 1}, std::vector{original(0, 1), Piece{Piece::Source::retired(0), 0, 4}});
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_EQ(contents(journal->operationsPath()), "\xFF");
    EXPECT_TRUE(EditJournal::hasPendingOperations(documentPath, root));

    journal->recordSplice({0, 0}, std::vector{added(typed)});
    append("cd");
    EXPECT_EQ(fileSize(journal->operationsPath()), 1) << "nothing follows a marker";
    EXPECT_EQ(contents(journal->bytesPath()), "abcd") << "appends still mirror the buffer";
    EXPECT_FALSE(journal->readOperations());

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root));
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(journal->readOperations()->size(), 1u);
}

TEST_F(EditJournalTest, BaselineRewritesBytesOnlyWhenSizesDiffer) {
    const std::string bytesName = "Journals/" + journal->directory().filename().string() + "/bytes";
    dir.write(bytesName, "0123456789");
    buffer->append(byteView("abcdefghij"));
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(contents(journal->bytesPath()), "0123456789") << "equal sizes count as a mirror";

    buffer->append(byteView("kl"));
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(contents(journal->bytesPath()), "abcdefghijkl");
    append("m");
    EXPECT_EQ(contents(journal->bytesPath()), "abcdefghijklm") << "appends continue at the end";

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

TEST_F(EditJournalTest, PendingOperationsCountOnlyTheSizeOfOps) {
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root)) << "missing";
    journal->setBaseline(*file, buffer.get());
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath, root)) << "empty";
    journal->recordSplice({0, 1}, {});
    EXPECT_TRUE(EditJournal::hasPendingOperations(documentPath, root));
    EXPECT_FALSE(EditJournal::hasPendingOperations(documentPath + "x", root));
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

// Limits the size of files this process may write, so that a write comes up short and then fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(EditJournalTest, ShortSpliceWriteMarksTheJournalIncomplete) {
    journal->setBaseline(*file, buffer.get());
    ByteRange typed = append("abc");
    journal->recordSplice({0, 0}, std::vector{added(typed)}); // 38 bytes
    {
        FileSizeLimit limit(50);
        // 55 bytes: 12 fit, then the write fails.
        journal->recordSplice({1, 1}, std::vector{original(0, 1), added(typed)});
    }
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_FALSE(journal->readOperations()) << "the cut record is replaced by a marker";
    EXPECT_EQ(fileSize(journal->operationsPath()), 39);
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(fileSize(journal->operationsPath()), 39) << "nothing is recorded past the gap";

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    journal->recordSplice({0, 0}, std::vector{added(typed)});
    EXPECT_EQ(journal->readOperations()->size(), 1u);
}

TEST_F(EditJournalTest, ShortAppendMarksTheJournalIncompleteAndTheBaselineRestoresTheMirror) {
    journal->setBaseline(*file, buffer.get());
    const std::string first(60, 'x');
    journal->recordSplice({0, 0}, std::vector{added(append(first))}); // "ops" holds 38 bytes
    {
        FileSizeLimit limit(65);
        append("abcdefghij"); // only 5 bytes fit in "bytes"; the 1-byte marker fits in "ops"
    }
    append("tail");
    EXPECT_FALSE(journal->isReplayable());
    EXPECT_FALSE(journal->readOperations()) << "a replay would read added bytes at the wrong offsets";
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcde") << "no append after the gap";

    journal->setBaseline(*file, buffer.get());
    EXPECT_TRUE(journal->isReplayable());
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcdefghijtail");
    append("!");
    EXPECT_EQ(contents(journal->bytesPath()), first + "abcdefghijtail!");
}

} // namespace
} // namespace quorvex
