// Temporary files of writes that were killed: real writer processes, one still writing and one
// killed with SIGKILL, beside files that the window opens and that the launch finds in the session.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include "Application/DocumentWindowFixture.hpp"
#include "Support/ChildTest.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

constexpr const char* kWriterDestination = "QUORVEX_WRITER_DESTINATION";
constexpr int kReportDescriptor = 3; // where startChildTest puts the pipe

// A writer that has written part of the new text and goes on no further: its process stands for a
// save, another instance's save or a headless run that is still writing, on a file system without
// unnamed files (elsewhere the text has no name while it is written, and nothing is ever left).
TEST(WriterChild, DISABLED_WritesAndWaits) {
    const char* destination = std::getenv(kWriterDestination);
    if (!destination) GTEST_SKIP() << "runs only as the child of a leftover test";
    FileWriter::simulateFileSystemLimits({.noUnnamedFiles = true});
    FileWriter::performWrite(destination, [](int descriptor) {
        FileWriter::writeBytes(descriptor, byteView("half of the new"));
        const char ready = 1;
        if (::write(kReportDescriptor, &ready, 1) != 1) std::_Exit(2);
        for (;;) ::pause();
        return FileWriter::WriteResult();
    });
}

class LeftoverTemporaryFilesTest : public DocumentWindowTest {
protected:
    // Starts a writer of destination and returns its pid once its temporary file exists.
    pid_t startWriter(const std::string& destination) {
        int report[2];
        EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = startChildTest("WriterChild.DISABLED_WritesAndWaits",
                                           {std::string(kWriterDestination) + "=" + destination}, report[1]);
        ::close(report[1]);
        char ready = 0;
        EXPECT_EQ(::read(report[0], &ready, 1), 1) << "the writer did not start";
        ::close(report[0]);
        writers.push_back(child);
        return child;
    }
    static void kill(pid_t child) {
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    // The temporary files beside a file.
    std::vector<std::string> temporaryFiles(const std::string& file) {
        std::vector<std::string> found;
        const std::string prefix = fs::path(file).filename().string() + ".quorvex-tmp.";
        for (const std::string& name : namesIn(folder))
            if (name.starts_with(prefix)) found.push_back(name);
        return found;
    }
    void TearDown() override {
        for (pid_t child : writers) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        DocumentWindowTest::TearDown();
    }
    std::vector<pid_t> writers;
};

TEST_F(LeftoverTemporaryFilesTest, OpeningAndLaunchingRemoveWhatKilledWritersLeftAndNeverAWriteInProgress) {
    const std::string kept = temp.write("files/kept.txt", "kept\n");
    const std::string other = temp.write("files/other.txt", "other\n");
    const pid_t keptWriter = startWriter(kept);
    const pid_t otherWriter = startWriter(other);
    ASSERT_EQ(temporaryFiles(kept).size(), 1u);
    ASSERT_EQ(temporaryFiles(other).size(), 1u);
    const std::string inProgress = temporaryFiles(kept).front();

    // While its writer runs, opening the file leaves its temporary file. A file that no writer
    // holds, as an earlier version of the program left it, goes; its going shows the sweep ran.
    const std::string abandoned = temp.write("files/kept.txt.quorvex-tmp.ABANDONED0", "left");
    open(kept);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(abandoned); }, deadline));
    FileWriter::removeAbandonedTemporaryFiles(kept);
    EXPECT_EQ(temporaryFiles(kept), std::vector<std::string>{inProgress}) << "a write in progress is never taken";

    // Killed, the writers leave their files; opening the other file removes its writer's.
    kill(keptWriter);
    kill(otherWriter);
    EXPECT_EQ(temporaryFiles(kept).size(), 1u);
    open(other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return temporaryFiles(other).empty(); }, deadline));
    EXPECT_EQ(temporaryFiles(kept).size(), 1u);

    // The next launch finds the files of the session and removes what was left beside them.
    delegate.reset();
    delegate = std::make_unique<AppDelegate>(*defaults, temp.path() / "journals");
    delegate->launch();
    delegate->finishLaunching();
    EXPECT_TRUE(QTest::qWaitFor([&] { return temporaryFiles(kept).empty(); }, deadline));
    EXPECT_EQ(bytesOf(kept), "kept\n");
    EXPECT_EQ(bytesOf(other), "other\n");
}

} // namespace
