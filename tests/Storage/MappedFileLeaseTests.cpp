// Another program writes a mapped file in place while this process holds a lease on it: the
// mapping keeps the bytes it read, whatever the program does, and the program's write goes through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Storage/MappedFile.hpp"
#include "Support/ShellCommand.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class MappedFileLease : public ::testing::Test {
protected:
    TempDir dir;
    // The bytes held aside go to the private temporary folder below the cache.
    ScopedEnvironment cache{"XDG_CACHE_HOME", dir.file("cache")};
};

TEST_F(MappedFileLease, ThePreviousBytesStayWhateverAnotherProgramDoesToTheFile) {
    struct Case {
        const char* what;
        std::string command; // run with F naming the file and O another file
        std::string after;   // what the file holds then
    };
    const std::string original = "disk one\nsecond line of the file\n";
    const std::vector<Case> cases = {
        {"rewritten with >", "printf 'disk two changed\\n' > \"$F\"", "disk two changed\n"},
        {"truncated, then appended to", ": > \"$F\" && printf 'new\\n' >> \"$F\"", "new\n"},
        // truncate opens without waiting: refused at once while the bytes are copied aside, it gets
        // in when tried again.
        {"truncated by truncate", "until truncate -s 3 \"$F\" 2>/dev/null; do sleep 0.01; done", "dis"},
        {"copied over", "printf 'other text, longer than the first one was\\n' > \"$O\" && cp \"$O\" \"$F\"",
         "other text, longer than the first one was\n"},
        {"appended to", "printf 'more\\n' >> \"$F\"", original + "more\n"},
        {"rewritten in place, same length", "printf 'DISK' | dd of=\"$F\" conv=notrunc status=none",
         "DISK" + original.substr(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("d.txt", original);
        auto file = MappedFile::open(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->holdLease());
        const CommandResult ran =
            runShell("F=" + shellQuoted(path) + " O=" + shellQuoted(dir.file("other.txt")) + "; " + c.command);
        ASSERT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(TempDir::read(path), c.after);
        EXPECT_EQ(stringView(file->bytes()), original);
        EXPECT_TRUE(file->readsPrivateCopy());
        EXPECT_FALSE(file->holdsLease());
        EXPECT_FALSE(file->lostLease());
        EXPECT_FALSE(file->fileShrank());
    }
}

TEST_F(MappedFileLease, NoLeaseWhileTheFileIsOpenForWritingOrEmptyAndReleasingLetsWritesShow) {
    const std::string path = dir.write("d.txt", "disk one\n");
    {
        const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        auto file = MappedFile::open(path);
        EXPECT_FALSE(file->holdLease());
        EXPECT_FALSE(file->holdsLease());
        ::close(writer);
    }
    EXPECT_FALSE(MappedFile::open(dir.write("empty.txt", ""))->holdLease());

    auto file = MappedFile::open(path);
    ASSERT_TRUE(file->holdLease());
    EXPECT_TRUE(file->holdLease()); // held already
    file->releaseLease();
    ASSERT_EQ(runShell("printf 'DISK' | dd of=" + shellQuoted(path) + " conv=notrunc status=none").status, 0);
    // Without a lease the mapping is the file's: a write in place shows.
    EXPECT_EQ(stringView(file->bytes()), "DISK one\n");
    EXPECT_FALSE(file->readsPrivateCopy());
}

// This process's own write in place gives its leases up first: the kernel would hold it back too.
TEST_F(MappedFileLease, ReleasingEveryLeaseOfAFileLetsThisProcessOpenItForWriting) {
    const std::string path = dir.write("d.txt", "disk one\n");
    auto first = MappedFile::open(path);
    auto second = MappedFile::open(path);
    ASSERT_TRUE(first->holdLease());
    ASSERT_TRUE(second->holdLease());
    MappedFile::releaseLeases(first->device(), first->inode());
    EXPECT_FALSE(first->holdsLease());
    EXPECT_FALSE(second->holdsLease());
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    if (writer >= 0) ::close(writer);
}

} // namespace
