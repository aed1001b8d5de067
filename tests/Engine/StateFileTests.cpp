#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Engine/StateFile.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
namespace fs = std::filesystem;
using State = StateFile::Contents::State;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

// Whatever stands at the name, reading returns at once with the file's bytes or a reason, never
// blocking on a FIFO, never reading a device or another file through a link, never reading more
// than the limit.
TEST(StateFile, ReadsOnlyRegularFilesWithinTheLimit) {
    TempDir temp;
    const std::string other = temp.write("other user file", "private text");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        State state;
        const char* problem;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, State::missing, ""},
        {"missing folder", [](const fs::path&) {}, State::missing, ""},
        {"regular", [&](const fs::path& at) { temp.write(at.filename().string(), "{}"); }, State::read, ""},
        {"folder", [](const fs::path& at) { fs::create_directory(at); }, State::refused, "is a folder"},
        {"FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, State::refused, "is not a regular file"},
        {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, State::refused, "is a symbolic link"},
        {"link to another file", [&](const fs::path& at) { fs::create_symlink(other, at); }, State::refused, "is a symbolic link"},
        {"dangling link", [&](const fs::path& at) { fs::create_symlink(temp.path() / "nowhere", at); }, State::refused, "is a symbolic link"},
        // Sparse: a gibibyte that costs nothing to make, refused before a byte is read.
        {"oversized",
         [](const fs::path& at) {
             std::ofstream{at};
             fs::resize_file(at, 1 << 30);
         },
         State::refused, "is larger than 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = std::string(c.name) == "missing folder"
                                ? temp.path() / "absent/state.json"
                                : temp.path() / ("state-" + std::to_string(&c - cases) + ".json");
        c.plant(at);
        const auto started = std::chrono::steady_clock::now();
        const StateFile::Contents contents = StateFile::read(at, 1'000'000);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(contents.state, c.state);
        EXPECT_EQ(contents.problem, c.problem);
        if (c.state == State::read) EXPECT_EQ(contents.bytes, "{}");
        else EXPECT_EQ(contents.bytes, "");
    }
    EXPECT_EQ(TempDir::read(other), "private text");
}

// Mode 000 does not stop the superuser, so the unreadable file is read by a child that gave up
// its privileges, in a folder that child can enter.
TEST(StateFile, AFileTheUserMayNotReadIsRefusedWithTheReason) {
    TempDir temp{quorvex::testing::folderOpenToUnprivilegedUser()};
    const std::string file = temp.write("settings.json", "{}");
    ::chmod(file.c_str(), 0);
    ::chmod(temp.path().c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const StateFile::Contents contents = StateFile::read(file, 1024);
        ::_exit(contents.isRefused() && contents.problem == "cannot be opened (Permission denied)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A link at the name is set aside, never written through; its target keeps its content. A new
// file is the user's alone; an existing one keeps its bits.
TEST(StateFile, WritingMovesALinkAsideAndNeverFollowsIt) {
    TempDir temp;
    const std::string target = temp.write("bashrc", "export PATH=/usr/bin\n");
    ::chmod(target.c_str(), 0644);
    const fs::path file = temp.path() / "Saved Patterns.json";
    fs::create_symlink(target, file);

    ASSERT_TRUE(StateFile::write(file, byteView("[]")));
    EXPECT_EQ(TempDir::read(target), "export PATH=/usr/bin\n");
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(TempDir::read(file.string()), "[]");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp.path() / "Saved Patterns.json.bak")));
    EXPECT_EQ(fs::read_symlink(temp.path() / "Saved Patterns.json.bak"), target);

    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(StateFile::write(file, byteView("[1]")));
    EXPECT_EQ(modeOf(file), 0640u);

    // A folder at the name is not written over.
    const fs::path folder = temp.path() / "defaults.json";
    fs::create_directory(folder);
    const FileWriter::WriteResult result = StateFile::write(folder, byteView("{}"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FileWriter::WriteError::Kind::notRegularFile);
    EXPECT_TRUE(fs::is_directory(folder));
}

// Setting aside moves the thing itself: its bits and content stay, an older backup is never
// replaced.
TEST(StateFile, SetAsideKeepsTheBitsAndNeverReplacesAnOlderBackup) {
    TempDir temp;
    const std::string file = temp.write("defaults.json", "{broken");
    ::chmod(file.c_str(), 0600);
    temp.write("defaults.json.bak", "older");
    const auto backup = StateFile::setAside(file);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->filename(), "defaults.json.bak.1");
    EXPECT_EQ(modeOf(*backup), 0600u);
    EXPECT_EQ(TempDir::read(backup->string()), "{broken");
    EXPECT_EQ(TempDir::read(temp.file("defaults.json.bak")), "older");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

    ::mkfifo(file.c_str(), 0600);
    const auto fifo = StateFile::setAside(file);
    ASSERT_TRUE(fifo);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(*fifo)));
}
