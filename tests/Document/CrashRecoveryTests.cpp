#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditJournal.hpp"
#include "Journal/FakeFlushClock.hpp"
#include "Support/ChildTest.hpp"

// A real crash: a child process types into a document with its journal and is killed with
// SIGKILL; the journal it leaves behind must replay onto the file exactly the edits it recorded.
// The child is this test binary run again with only the typing test enabled.

namespace quorvex::testing {
namespace {

constexpr const char* kFolderVariable = "QUORVEX_CRASH_FOLDER";
constexpr int kReportDescriptor = 3; // where startChildTest puts the pipe
constexpr const char* kInitialText = "The first line\nThe second line\n";

// The edits of the script, one step at a time: typing, deleting, undoing and redoing.
class TypingScript {
public:
    explicit TypingScript(EditedDocument& document) : document_(document) {}
    void step() {
        const int64_t length = document_.length();
        const int choice = int(random_() % 10);
        if (choice < 6) {
            const char c = "abc \n"[random_() % 5];
            const int64_t at = int64_t(random_() % uint64_t(length + 1));
            document_.replace({at, at}, byteView(std::string_view(&c, 1)), std::nullopt);
        } else if (choice < 8 && length > 0) {
            const int64_t at = int64_t(random_() % uint64_t(length));
            document_.replace({at, std::min(length, at + 1 + int64_t(random_() % 3))}, {}, std::nullopt);
        } else if (choice == 8) {
            document_.undoStack().undo(document_);
        } else {
            document_.undoStack().redo(document_);
        }
    }

private:
    EditedDocument& document_;
    std::mt19937_64 random_{20261214};
};

std::shared_ptr<EditJournal> journalFor(const std::string& documentPath, const std::filesystem::path& folder) {
    return std::make_shared<EditJournal>(EditJournal::directory(documentPath, folder / "Journals"),
                                         std::make_shared<FakeFlushClock>());
}

// Runs in the child only: types until killed, reporting the number of finished steps after each.
TEST(CrashRecoveryChild, DISABLED_TypesUntilKilled) {
    const char* folderText = std::getenv(kFolderVariable);
    if (!folderText) GTEST_SKIP() << "runs only as the child of the crash-recovery test";
    const std::filesystem::path folder = folderText;
    const std::string path = (folder / "document.txt").string();
    auto file = MappedFile::open(path);
    ASSERT_TRUE(file);
    auto index = std::make_shared<LineIndex>();
    index->buildSynchronously(*file);
    auto addBuffer = std::make_shared<AddBuffer>(64, folder); // spills early, as a long session does
    auto owned = EditedDocument::unedited(file, index, addBuffer);
    EditedDocument& document = *owned;
    auto journal = journalFor(path, folder);
    journal->setBaseline(*file, addBuffer.get());
    document.attachJournal(journal);
    TypingScript script(document);
    for (uint32_t steps = 1; steps <= 100'000; ++steps) {
        script.step();
        if (steps % 8 == 0) journal->flush();
        if (::write(kReportDescriptor, &steps, sizeof steps) != sizeof steps) std::_Exit(2);
    }
    ::pause();
}

class CrashRecoveryTest : public DocumentFixture {};

TEST_F(CrashRecoveryTest, AKilledEditorsJournalReplaysExactlyTheRecordedEdits) {
    const std::string path = dir.write("document.txt", kInitialText);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = startChildTest("CrashRecoveryChild.DISABLED_TypesUntilKilled",
                                       {std::string(kFolderVariable) + "=" + dir.path().string()}, report[1]);
    ASSERT_GT(child, 0);
    ::close(report[1]);

    // Kill the child in the middle of its typing, then collect every report it sent before.
    uint32_t reported = 0, received = 0;
    bool killed = false;
    while (::read(report[0], &received, sizeof received) == sizeof received) {
        reported = received;
        if (!killed && reported >= 300) {
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            killed = true;
        }
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not run to the kill";

    // The states of the script after each step, on a document without a journal.
    auto model = makeDocument(kInitialText, "model.txt");
    TypingScript script(*model);
    std::vector<std::string> states{contents(*model)};
    for (uint32_t step = 1; step <= reported + 1; ++step) {
        script.step();
        states.push_back(contents(*model));
    }

    auto file = MappedFile::open(path);
    auto recovered = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
    auto journal = journalFor(path, dir.path());
    EXPECT_EQ(journal->recoveryState(*file), EditJournal::RecoveryState::recoverable);
    ASSERT_TRUE(recovered->recover(journal).isApplicable());
    // Every reported step was recorded; the step under way at the kill may have been too.
    const std::string text = contents(*recovered);
    EXPECT_TRUE(text == states[reported] || text == states[reported + 1])
        << "recovered " << text.size() << " bytes after " << reported << " reported steps";
}

} // namespace
} // namespace quorvex::testing
