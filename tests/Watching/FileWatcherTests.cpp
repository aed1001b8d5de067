/*
 * Runs FileWatcher against real files in a temporary folder and counts how often it reports a
 * change. The callback set up by watch() bumps a counter and stamps the time, and the tests drive
 * the main queue themselves through the fixture's run loop. The usual path is to create the file,
 * watch it, alter the disk, wait for a total, then let the loop run on to show that no extra
 * change follows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Engine/FileWatcher.hpp"
#include "Platform/Dispatch.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void append(const std::string& path, const std::string& bytes) {
    // The temporary stream dies at the end of the statement, so the bytes are flushed and the file
    // closed before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { Dispatch::setMainQueueDriver(&loop); }
    void TearDown() override {
        // The order matters: the watcher goes first because its callback captures this fixture,
        // then the queue is drained while the loop is still the driver, and the driver is cleared
        // before the loop is destroyed.
        watcher.reset();
        loop.drain();
        Dispatch::setMainQueueDriver(nullptr);
    }

    void watch(const std::string& path) {
        watcher = FileWatcher::make(path, [this] {
            ++changes;
            lastChange = Clock::now();
        });
        ASSERT_TRUE(watcher);
    }
    // Runs the main queue until the count of changes reaches n (false after a timeout).
    bool waitForChanges(int n, std::chrono::milliseconds timeout = 2000ms) {
        // n is a running total since changes was last zero, not a number of new changes.
        return loop.runUntil([&] { return changes >= n; }, timeout);
    }
    // Runs the main queue for a while; the count must not move.
    void settle(std::chrono::milliseconds time = 400ms) { loop.runUntil([] { return false; }, time); }

    TempDir dir;
    Dispatch::RunLoop loop;
    std::unique_ptr<FileWatcher> watcher;
    int changes = 0;
    Clock::time_point lastChange;
};

TEST_F(FileWatcherTest, aBurstOfWritesGivesOneChangeAfterTheCoalescingDelay) {
    const std::string path = dir.write("log", "start\n");
    watch(path);
    // Taken before the first write, so the measured gap spans the whole burst.
    const auto first = Clock::now();
    for (int i = 0; i < 10; ++i) append(path, "line\n");
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_GE(lastChange - first, 140ms);
    settle();
    EXPECT_EQ(changes, 1);
    append(path, "later\n");
    ASSERT_TRUE(waitForChanges(2));
}

TEST_F(FileWatcherTest, atomicRenameOverIsOneChangeAndTheNewFileIsWatched) {
    const std::string path = dir.write("doc", "old\n");
    for (bool oldFileHeldOpen : {false, true}) {
        // Restarting the total lets both passes expect 1 and then 2.
        changes = 0;
        watch(path);
        // A mapping keeps the replaced file alive, so its unlinking shows only as a link change.
        auto mapping = oldFileHeldOpen ? MappedFile::open(path) : nullptr;
        std::filesystem::rename(dir.write("doc.tmp", "new\n"), path);
        ASSERT_TRUE(waitForChanges(1)) << oldFileHeldOpen;
        settle();
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(watcher->isArmed());
        // This writes to the file that was renamed into place, so a second change shows that the
        // watcher follows the path and not the replaced file.
        append(path, "more\n");
        EXPECT_TRUE(waitForChanges(2)) << oldFileHeldOpen;
    }
}

TEST_F(FileWatcherTest, deletionIsOneChangeThenSilenceUntilThePathComesBack) {
    const std::string path = dir.write("doc", "text\n");
    watch(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(waitForChanges(1));
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(watcher->isArmed());
    dir.write("doc", "back\n");
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_TRUE(watcher->isArmed());
    append(path, "and growing\n");
    EXPECT_TRUE(waitForChanges(3));
}

TEST_F(FileWatcherTest, keepsWaitingWhileTheFolderItselfIsGone) {
    std::filesystem::create_directory(dir.path() / "logs");
    const std::string path = dir.write("logs/app.log", "text\n");
    watch(path);
    std::filesystem::remove_all(dir.path() / "logs");
    ASSERT_TRUE(waitForChanges(1));
    // Keeps the folder missing for a while with the loop running, before it is recreated.
    settle(700ms);
    std::filesystem::create_directory(dir.path() / "logs");
    dir.write("logs/app.log", "again\n");
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_TRUE(watcher->isArmed());
}

TEST_F(FileWatcherTest, stoppedOrMissingWatchersReportNothing) {
    EXPECT_FALSE(FileWatcher::make(dir.file("missing"), [] {}));
    const std::string path = dir.write("doc", "text\n");
    watch(path);
    append(path, "x");
    // The loop has not run since the first append, so a change still pending from it must be
    // dropped too.
    watcher->stop();
    append(path, "y");
    settle(300ms);
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace quorvex::testing
