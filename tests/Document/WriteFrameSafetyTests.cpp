#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "Document/DocumentFixture.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/TemporaryFileCleanup.hpp"
#include "Support/UnprivilegedRun.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using FileWriter::WriteError;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

FileWriter::WriteResult writeText(const std::string& destination, std::string_view text) {
    return FileWriter::performWrite(destination, [&](int descriptor) { return FileWriter::writeBytes(descriptor, byteView(text)); });
}

// The text is staged in a file without a name, so that however the process ends nothing of it is
// left; names the write does make (a temporary file where the file system has no unnamed files, a
// kept file) begin with the destination's name, shortened to fit the name limit.
TEST(WriteFrame, StagesTheTextUnnamedAndFitsItsNamesToTheLimit) {
    const std::string accented = "\xC3\xA9"; // two bytes: a cut must not split it
    std::string twoByteName;
    while (twoByteName.size() + accented.size() <= 249) twoByteName += accented;
    for (const std::string& name : {std::string(250, 'n'), std::string(NAME_MAX, 'n'), "x" + twoByteName}) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        std::vector<std::string> seen;
        auto result = FileWriter::performWrite(dir.file(name), [&](int descriptor) {
            seen = entries(dir.path());
            return FileWriter::writeBytes(descriptor, byteView("text"));
        });
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(TempDir::read(dir.file(name)), "text");
        EXPECT_THAT(entries(dir.path()), ElementsAre(name));
        EXPECT_THAT(seen, ::testing::IsEmpty()) << "the staged file has no name";
        const std::string prefix = fs::path(FileWriter::temporaryPrefix(dir.file(name))).filename().string();
        EXPECT_LE(prefix.size() + 10, std::size_t(NAME_MAX));
        // A staged or displaced file kept under its own marker still has a name the folder takes.
        EXPECT_LE(prefix.size() - std::strlen(".quorvex-tmp.") + std::strlen(".quorvex-replaced.") + 10, std::size_t(NAME_MAX));
        ASSERT_NE(prefix.find(".quorvex-tmp."), std::string::npos);
        const std::string base = prefix.substr(0, prefix.find(".quorvex-tmp."));
        EXPECT_EQ(name.rfind(base, 0), 0u) << "the temporary name begins with the destination's";
        EXPECT_NE(uint8_t(base.back()), 0xC3) << "no UTF-8 sequence is cut";
    }
    // A name short enough keeps its whole form.
    EXPECT_EQ(FileWriter::temporaryPrefix("dir/name.txt"), "dir/name.txt.quorvex-tmp.");
}

TEST(WriteFrame, KeepsTheDestinationsOwnerWhenThisProcessMayGiveItAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file to another user";
    TempDir dir;
    const std::string destination = dir.write("theirs.txt", "old");
    ASSERT_EQ(::chmod(destination.c_str(), 0640), 0);
    ASSERT_EQ(::chown(destination.c_str(), 4242, 4343), 0);
    ASSERT_TRUE(writeText(destination, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4343u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(TempDir::read(destination), "new");
}

TEST(WriteFrame, RemovesOnlyOwnAbandonedLeftoversOfTheSameDestination) {
    TempDir dir;
    const std::string destination = dir.write("doc.txt", "old");
    auto leftover = [&](const std::string& name, int ageInHours) {
        const std::string path = dir.write(name, "partial");
        const timespec times[2] = {{::time(nullptr) - ageInHours * 3600, 0}, {::time(nullptr) - ageInHours * 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return path;
    };
    leftover("doc.txt.quorvex-tmp.AbCdEfGhIj", 25);          // killed two days ago: removed
    leftover("doc.txt.quorvex-tmp.UvWxYzAbCd", 0);           // its writer is gone, a moment ago: removed
    // Still written: its writer (here another open file description) holds its lock.
    const int writer = ::open(leftover("doc.txt.quorvex-tmp.KlMnOpQrSt", 0).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    leftover("other.txt.quorvex-tmp.AbCdEfGhIj", 25);        // another destination's: kept
    leftover("doc.txt.quorvex-tmp.short", 25);               // not a name this writer makes: kept
    ASSERT_EQ(::symlink("doc.txt", dir.file("doc.txt.quorvex-tmp.LinkLinkLi").c_str()), 0); // not a regular file
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) { ASSERT_EQ(::chown(leftover("doc.txt.quorvex-tmp.TheirsTheir", 25).c_str(), 4242, 4242), 0); }

    ASSERT_TRUE(writeText(destination, "new"));
    std::vector<std::string> expected = {"doc.txt", "doc.txt.quorvex-tmp.KlMnOpQrSt", "other.txt.quorvex-tmp.AbCdEfGhIj",
                                         "doc.txt.quorvex-tmp.short", "doc.txt.quorvex-tmp.LinkLinkLi"};
    if (asRoot) expected.push_back("doc.txt.quorvex-tmp.TheirsTheir");
    EXPECT_THAT(entries(dir.path()), ::testing::UnorderedElementsAreArray(expected));
    ::close(writer);
}

// What another program does to the destination while a write waits at its rename: before the
// destination is compared with what it was (check), or after that, in the moment of the rename
// itself (rename). Whatever it wrote stays. A change seen before the rename leaves the destination
// as the other program made it and keeps the written text beside it; a change in the moment of the
// rename leaves the written text in place and keeps the other program's file beside it. Both kept
// files have names the next write's sweep leaves alone. The same holds on a file system that can
// neither exchange names nor refuse to replace, where the rename is a plain one.
TEST(WriteFrame, NeverRemovesWhatAnotherProgramWroteWhileTheWriteEnds) {
    struct Case {
        const char* name;
        bool existed;
        std::function<void(const std::string& destination, TempDir& dir)> change;
        std::optional<std::string> left; // what the other program's file holds afterwards; none when it is gone
        std::vector<std::string> others; // files the other program made beside the destination
    };
    auto append = [](const std::string& destination, TempDir&) { std::ofstream(destination, std::ios::app) << "OTHER\n"; };
    const std::vector<Case> cases = {
        {"appended", true, append, "old\nOTHER\n", {}},
        {"renamed over", true, [](const std::string& destination, TempDir& dir) {
             fs::rename(dir.write("other.txt", "theirs\n"), destination);
         }, "theirs\n", {}},
        {"rewritten in place, same size", true, [](const std::string& destination, TempDir&) {
             std::fstream(destination, std::ios::in | std::ios::out) << "OLD";
             const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}}; // a coarse clock's tick
             ::utimensat(AT_FDCWD, destination.c_str(), later, 0);
         }, "OLD\n", {}},
        // A log rotated by copying and truncating, and written to again at once.
        {"copied and truncated", true, [](const std::string& destination, TempDir&) {
             fs::copy_file(destination, destination + ".1");
             fs::resize_file(destination, 0);
             std::ofstream(destination, std::ios::app) << "after rotation\n";
         }, "after rotation\n", {"doc.txt.1"}},
        {"created", false, [](const std::string&, TempDir& dir) { dir.write("doc.txt", "theirs\n"); }, "theirs\n", {}},
        {"removed", true, [](const std::string& destination, TempDir&) { fs::remove(destination); }, std::nullopt, {}},
    };
    for (const bool plainRename : {false, true})
    for (const FileWriter::WriteStep step : {FileWriter::WriteStep::check, FileWriter::WriteStep::rename})
        for (const Case& each : cases) {
            const bool atRename = step == FileWriter::WriteStep::rename;
            SCOPED_TRACE(std::string(each.name) + (atRename ? ", at the rename" : ", before the check") +
                         (plainRename ? ", plain rename" : ""));
            FileWriter::simulateFileSystemLimits({.noRenameFlags = plainRename});
            TempDir dir;
            const std::string destination = dir.file("doc.txt");
            if (each.existed) dir.write("doc.txt", "old\n");
            FileWriter::setWriteStepHook([&](const std::string&, FileWriter::WriteStep now) {
                if (now == step) each.change(destination, dir);
            });
            const FileWriter::WriteResult result = writeText(destination, "mine\n");
            FileWriter::setWriteStepHook({});
            FileWriter::simulateFileSystemLimits({});
            if (!each.left) {
                EXPECT_TRUE(result) << "a file gone meanwhile holds nothing a rename could lose";
                EXPECT_EQ(TempDir::read(destination), "mine\n");
                continue;
            }
            ASSERT_FALSE(result);
            const std::string kept = result.error().path;
            EXPECT_EQ(fs::path(kept).parent_path(), dir.path());
            // Nothing was there to be replaced when the write began: a file made meanwhile is never replaced.
            if (atRename && each.existed) {
                ASSERT_EQ(result.error().kind, WriteError::Kind::keptReplaced);
                EXPECT_TRUE(result.placed());
                EXPECT_TRUE(fs::path(kept).filename().string().starts_with("doc.txt.quorvex-replaced.")) << kept;
                EXPECT_EQ(TempDir::read(kept), *each.left);
                EXPECT_EQ(TempDir::read(destination), "mine\n");
                EXPECT_EQ(result.error().description(),
                          "Another program changed the file in the moment it was being replaced. The file now holds "
                          "the written text; the file as the other program left it is kept in " + kept + ".");
            } else {
                ASSERT_EQ(result.error().kind, WriteError::Kind::targetChanged);
                EXPECT_FALSE(result.placed());
                EXPECT_TRUE(fs::path(kept).filename().string().starts_with("doc.txt.quorvex-new.")) << kept;
                EXPECT_EQ(TempDir::read(kept), "mine\n");
                EXPECT_EQ(TempDir::read(destination), *each.left);
                EXPECT_EQ(result.error().description(), "The file changed on disk while it was being written, so it "
                                                        "was not replaced. The written text is kept in " + kept + ".");
            }
            if (!each.others.empty()) { EXPECT_EQ(TempDir::read(dir.file(each.others.front())), "old\n"); }
            // The next write to the destination sweeps abandoned temporary files, never the kept one.
            const std::string keptText = TempDir::read(kept);
            ASSERT_TRUE(writeText(destination, "later\n"));
            EXPECT_EQ(TempDir::read(kept), keptText);
            std::vector<std::string> expected = each.others;
            expected.push_back("doc.txt");
            expected.push_back(fs::path(kept).filename().string());
            EXPECT_THAT(entries(dir.path()), ::testing::UnorderedElementsAreArray(expected));
        }
}

// A change of the destination's permission bits or owner while it is written is carried over to
// the written file, seen before the rename or in its very moment: a file made private during a
// long save stays private.
TEST(WriteFrame, ModeAndOwnerChangedWhileTheWriteEndsAreCarriedOver) {
    const bool asRoot = ::geteuid() == 0;
    for (const bool plainRename : {false, true})
    for (const FileWriter::WriteStep step : {FileWriter::WriteStep::check, FileWriter::WriteStep::rename}) {
        SCOPED_TRACE(std::string(step == FileWriter::WriteStep::rename ? "at the rename" : "before the check") +
                     (plainRename ? ", plain rename" : ""));
        FileWriter::simulateFileSystemLimits({.noRenameFlags = plainRename});
        TempDir dir;
        const std::string destination = dir.write("doc.txt", "old\n");
        ASSERT_EQ(::chmod(destination.c_str(), 0644), 0);
        FileWriter::setWriteStepHook([&](const std::string&, FileWriter::WriteStep now) {
            if (now != step) return;
            ASSERT_EQ(::chmod(destination.c_str(), 0600), 0);
            if (asRoot) { ASSERT_EQ(::chown(destination.c_str(), 4242, 4343), 0); }
        });
        const FileWriter::WriteResult result = writeText(destination, "mine\n");
        FileWriter::setWriteStepHook({});
        FileWriter::simulateFileSystemLimits({});
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(TempDir::read(destination), "mine\n");
        struct stat info {};
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        if (asRoot) {
            EXPECT_EQ(info.st_uid, 4242u);
            EXPECT_EQ(info.st_gid, 4343u);
        }
        EXPECT_THAT(entries(dir.path()), ElementsAre("doc.txt"));
    }
}

// The application's own state files: the last writer wins, and nothing is kept beside them.
TEST(WriteFrame, AFileOnlyQuorvexWritesIsReplacedEvenWhenItChangedMeanwhile) {
    TempDir dir;
    const std::string destination = dir.write("state.json", "old\n");
    FileWriter::setWriteStepHook([&](const std::string&, FileWriter::WriteStep step) {
        if (step == FileWriter::WriteStep::rename) std::ofstream(destination, std::ios::app) << "OTHER\n";
    });
    const auto result = FileWriter::performWrite(
        destination, [&](int descriptor) { return FileWriter::writeBytes(descriptor, byteView("mine\n")); },
        FileWriter::newDocumentMode, nullptr, FileWriter::FinalLink::refuse, FileWriter::TargetChange::replace);
    FileWriter::setWriteStepHook({});
    EXPECT_TRUE(result);
    EXPECT_EQ(TempDir::read(destination), "mine\n");
    EXPECT_THAT(entries(dir.path()), ElementsAre("state.json"));
}

TEST(WriteFrame, RefusesAnEmptyPathAndANonRegularDestinationBeforeStreaming) {
    TempDir dir;
    bool streamed = false;
    auto stream = [&](int) {
        streamed = true;
        return FileWriter::WriteResult();
    };
    EXPECT_EQ(FileWriter::performWrite("", stream).error(), WriteError::noDestination());
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    auto result = FileWriter::performWrite(dir.file("fifo"), stream);
    EXPECT_EQ(result.error(), WriteError::notRegularFile(dir.file("fifo")));
    EXPECT_EQ(result.error().description(), dir.file("fifo") + " is not a regular file.");
    // A path naming a descriptor leads to the file the descriptor has open, which a rename would
    // replace: the window writes no file there.
    const std::string log = dir.write("log.txt", "earlier lines\n");
    const int open = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(open, 0);
    for (const std::string& path : {"/proc/self/fd/" + std::to_string(open), "/dev/fd/" + std::to_string(open)}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileWriter::performWrite(path, stream).error(), WriteError::notRegularFile(path));
    }
    ::close(open);
    EXPECT_FALSE(streamed);
    EXPECT_EQ(TempDir::read(log), "earlier lines\n");
    EXPECT_THAT(entries(dir.path()), UnorderedElementsAre("fifo", "log.txt"));
}

// A file that a new file could not stand in for (here: one with a second hard link) is written in
// place: it stays the same file, and its other name shares the new text. Everything in this
// process that mapped it (a document, its history, running jobs, a window on the other name) goes
// on reading the bytes it mapped, though the file got shorter.
TEST(WriteFrame, AFileWithOtherLinksIsWrittenInPlaceAndItsMappingsKeepTheirBytes) {
    TempDir dir;
    const std::string old = "the old text, longer than the new one\n";
    const std::string destination = dir.write("doc.txt", old);
    ASSERT_EQ(::link(destination.c_str(), dir.file("other.txt").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(destination.c_str(), &before), 0);
    const auto mapped = MappedFile::open(destination);
    const auto mappedByOtherName = MappedFile::open(dir.file("other.txt"));
    ASSERT_TRUE(mapped && mappedByOtherName);

    const FileWriter::WriteResult result = writeText(destination, "new\n");
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(TempDir::read(destination), "new\n");
    EXPECT_EQ(TempDir::read(dir.file("other.txt")), "new\n");
    struct stat after {};
    ASSERT_EQ(::stat(destination.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_THAT(entries(dir.path()), UnorderedElementsAre("doc.txt", "other.txt"));
    for (const auto& file : {mapped, mappedByOtherName}) {
        EXPECT_EQ(text(Bytes(file->bytes().begin(), file->bytes().end())), old);
        EXPECT_FALSE(file->fileShrank());
    }
    // The file handed back for showing the written text is the file itself.
    ASSERT_TRUE(result.writtenFile());
    struct stat written {};
    ASSERT_EQ(::fstat(result.writtenFile()->descriptor(), &written), 0);
    EXPECT_EQ(written.st_ino, before.st_ino);
}

// Where the file can only be written in place and cannot be written at all, the write says so
// before it writes anything, and nothing changes.
TEST(WriteFrame, AFileThatCanOnlyBeWrittenInPlaceButCannotBeIsLeftAsItWas) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    struct Case {
        const char* name;
        FileWriter::InPlaceCause cause;
        std::function<void(const TempDir&, const std::string&)> make;
    };
    const Case cases[] = {
        {"a second link", FileWriter::InPlaceCause::links,
         [](const TempDir& dir, const std::string& file) { EXPECT_EQ(::link(file.c_str(), dir.file("other.txt").c_str()), 0); }},
        {"a read-only folder", FileWriter::InPlaceCause::folder,
         [](const TempDir& dir, const std::string&) { ::chmod(dir.path().c_str(), 0555); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempDir dir;
        const std::string destination = dir.write("doc.txt", "old\n");
        ASSERT_EQ(::chmod(destination.c_str(), 0444), 0);
        each.make(dir, destination);
        const std::vector<std::string> names = entries(dir.path());
        bool streamed = false;
        const FileWriter::WriteResult result = FileWriter::performWrite(destination, [&](int descriptor) {
            streamed = true;
            return FileWriter::writeBytes(descriptor, byteView("new\n"));
        });
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), WriteError::cannotWriteInPlace(EACCES, each.cause).writing(destination));
        EXPECT_FALSE(streamed);
        EXPECT_EQ(TempDir::read(destination), "old\n");
        EXPECT_EQ(entries(dir.path()), names);
        if (each.cause == FileWriter::InPlaceCause::links) {
            EXPECT_EQ(result.error().description(),
                      "Could not write " + destination + " in place: Permission denied. It has other hard links, "
                      "which a new file in its place would not share, so it can only be written in place. Nothing "
                      "was changed.");
        }
    }
}

// An in-place write that fails part-way (a full disk; here the file-size limit) leaves the whole
// text under a kept name beside the file, and says where.
TEST(WriteFrame, AnInPlaceWriteThatFailsPartWayKeepsTheWholeTextAndSaysWhere) {
    TempDir dir;
    const std::string destination = dir.write("doc.txt", "short\n");
    ASSERT_EQ(::link(destination.c_str(), dir.file("other.txt").c_str()), 0);
    const std::string whole(256 << 10, 'y');
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    FileWriter::setWriteStepHook([&](const std::string&, FileWriter::WriteStep step) {
        if (step != FileWriter::WriteStep::rename) return;
        struct rlimit limited = previous;
        limited.rlim_cur = 64 << 10;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    });
    const FileWriter::WriteResult result = writeText(destination, whole);
    FileWriter::setWriteStepHook({});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind, WriteError::Kind::inPlaceFailed);
    EXPECT_FALSE(result.placed());
    const std::string kept = result.error().kept;
    EXPECT_TRUE(fs::path(kept).filename().string().starts_with("doc.txt.quorvex-new.")) << kept;
    EXPECT_TRUE(TempDir::read(kept) == whole);
    EXPECT_EQ(result.error().description(), "Could not write " + destination + " in place: " + std::strerror(EFBIG) +
                                                ". The file may hold part of the new text; the whole text is kept in " +
                                                kept + ".");
}

// The child side of the signal tests: started by them as a separate process, it writes part of a
// file and waits to be stopped by a signal.
TEST(WriteFrameSignalChild, DISABLED_WritesUntilASignalArrives) {
    const char* destination = std::getenv("QUORVEX_SIGNAL_CHILD_DESTINATION");
    const char* ready = std::getenv("QUORVEX_SIGNAL_CHILD_READY");
    if (!destination || !ready) GTEST_SKIP() << "started by the signal tests";
    TemporaryFileCleanup::installSignalHandlers();
    if (std::getenv("QUORVEX_SIGNAL_CHILD_NAMED")) FileWriter::simulateFileSystemLimits({.noUnnamedFiles = true});
    const int readyDescriptor = std::atoi(ready);
    FileWriter::performWrite(destination, [&](int descriptor) {
        FileWriter::writeBytes(descriptor, byteView(std::string(1 << 20, 'p')));
        (void)!::write(readyDescriptor, "r", 1);
        for (;;) ::pause();
        return FileWriter::WriteResult();
    });
    ADD_FAILURE() << "the write should never end";
}

// A run stopped mid-write leaves nothing beside the destination: the staged file has no name, and
// where the file system has no unnamed files a terminating signal removes the named one (SIGKILL
// cannot be caught: that leftover is the next write's to sweep).
TEST(WriteFrame, AWriteStoppedBySignalLeavesNothingBeside) {
    struct Case {
        int signal;
        bool named; // staged under a name, as where the file system has no unnamed files
    };
    for (const Case& each : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGKILL, false},
                             Case{SIGTERM, false}}) {
        SCOPED_TRACE(std::string(strsignal(each.signal)) + (each.named ? ", named" : ", unnamed"));
        TempDir dir;
        const std::string destination = dir.write("doc.txt", "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0); // inherited by the child: no close-on-exec
        // Everything the child needs is prepared here: after fork it only closes and executes.
        std::vector<std::string> variables = {"QUORVEX_SIGNAL_CHILD_DESTINATION=" + destination,
                                              "QUORVEX_SIGNAL_CHILD_READY=" + std::to_string(ready[1])};
        if (each.named) variables.push_back("QUORVEX_SIGNAL_CHILD_NAMED=1");
        for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        char program[] = "/proc/self/exe", filter[] = "--gtest_filter=WriteFrameSignalChild.*",
             disabled[] = "--gtest_also_run_disabled_tests";
        char* arguments[] = {program, filter, disabled, nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::execve(program, arguments, environment.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        ASSERT_GT(child, 0);
        pollfd waiting{ready[0], POLLIN, 0};
        char byte = 0;
        const bool started = ::poll(&waiting, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        EXPECT_TRUE(started) << "the child never began its write";
        EXPECT_EQ(entries(dir.path()).size(), each.named ? 2u : 1u) << "a staged file is named only where it must be";
        ::kill(child, each.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == each.signal) << status;
        EXPECT_THAT(entries(dir.path()), ElementsAre("doc.txt"));
        EXPECT_EQ(TempDir::read(destination), "old");
    }
}

} // namespace
} // namespace quorvex::testing
