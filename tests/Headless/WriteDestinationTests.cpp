#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What stands at a path, read without following it: its type and, for a link its target, for a
// file its bytes, for a folder its entries.
std::string describe(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "absent";
    switch (info.st_mode & S_IFMT) {
    case S_IFLNK: return "link to " + fs::read_symlink(path).string();
    case S_IFREG: return "file " + TempDir::read(path);
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "character device " + std::to_string(major(info.st_rdev)) + "," + std::to_string(minor(info.st_rdev));
    case S_IFDIR: {
        std::string entries = "folder";
        for (const auto& entry : fs::directory_iterator(path)) entries += " " + entry.path().filename().string();
        return entries;
    }
    default: return "other";
    }
}

std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".quorvex-tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A writer mode run on the input "abc\nabc\n", and the bytes it writes.
struct Writer {
    std::string name;
    std::function<std::vector<std::string>(const std::string& input, const std::string& output)> arguments;
    std::function<bool(const std::string& written)> wroteItsOutput;
};

const std::string input = "abc\nabc\n";

std::vector<Writer> writers() {
    return {
        {"--replace", [](auto in, auto out) { return std::vector<std::string>{"--replace", "a", "b", in, out}; },
         [](const std::string& written) { return written == "bbc\nbbc\n"; }},
        {"--replace-regex",
         [](auto in, auto out) { return std::vector<std::string>{"--replace-regex", "a(b)", "$1$1", in, out}; },
         [](const std::string& written) { return written == "bbc\nbbc\n"; }},
        {"--process-lines",
         [](auto in, auto out) { return std::vector<std::string>{"--process-lines", "dedupe", in, out}; },
         [](const std::string& written) { return written == "abc\n"; }},
        {"--edit-smoke", [](auto in, auto out) { return std::vector<std::string>{"--edit-smoke", in, out}; },
         [](const std::string& written) { return written.size() == input.size() + 181; }},
    };
}

// A destination made in a scratch folder; absent when this machine cannot make it.
struct Destination {
    std::string name;
    bool accepted;       // a regular file ends up at the resolved path
    std::string written; // the path whose contents the writer replaces, relative to the folder
    std::function<bool(const TempDir&)> make;
};

bool makeSocket(const std::string& path) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (descriptor < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor); // the socket file stays
    return bound;
}

std::vector<Destination> destinations() {
    return {
        {"absent", true, "out", [](const TempDir&) { return true; }},
        {"regular file", true, "out", [](const TempDir& dir) { return !dir.write("out", "old").empty(); }},
        {"link to a regular file", true, "target",
         [](const TempDir& dir) {
             dir.write("target", "old");
             return ::symlink("target", dir.file("out").c_str()) == 0;
         }},
        {"dangling link", true, "target",
         [](const TempDir& dir) { return ::symlink("target", dir.file("out").c_str()) == 0; }},
        {"link loop", false, "",
         [](const TempDir& dir) {
             return ::symlink("out", dir.file("other").c_str()) == 0 && ::symlink("other", dir.file("out").c_str()) == 0;
         }},
        {"FIFO", false, "", [](const TempDir& dir) { return ::mkfifo(dir.file("out").c_str(), 0644) == 0; }},
        {"link to a FIFO", false, "",
         [](const TempDir& dir) {
             return ::mkfifo(dir.file("fifo").c_str(), 0644) == 0 && ::symlink("fifo", dir.file("out").c_str()) == 0;
         }},
        {"socket", false, "", [](const TempDir& dir) { return makeSocket(dir.file("out")); }},
        {"device node", false, "",
         [](const TempDir& dir) { return ::mknod(dir.file("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
        {"folder", false, "",
         [](const TempDir& dir) { return fs::create_directory(dir.file("out")) && !dir.write("out/inside", "x").empty(); }},
    };
}

TEST(WriteDestinations, OnlyAnAbsentOrRegularDestinationIsWrittenAndNothingElseIsTouched) {
    for (const Writer& writer : writers()) {
        for (const Destination& destination : destinations()) {
            SCOPED_TRACE(writer.name + " to a " + destination.name);
            TempDir dir;
            const std::string in = dir.write("input.txt", input);
            if (!destination.make(dir)) {
                // Making a device node needs a privilege a container may not grant.
                if (destination.name != "device node") ADD_FAILURE() << "cannot make the destination here";
                continue;
            }
            const std::string out = dir.file("out");
            const std::string before = describe(out);
            const std::string linkedBefore = describe(dir.file("fifo"));

            HeadlessResult result = runQuorvex(writer.arguments(in, out));
            if (destination.accepted) {
                EXPECT_EQ(result.status, 0) << result.err;
                const std::string written = dir.file(destination.written);
                EXPECT_TRUE(writer.wroteItsOutput(TempDir::read(written))) << describe(written);
                if (destination.written != "out") EXPECT_EQ(describe(out), before) << "the link is kept";
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_THAT(result.err, HasSubstr(out + " is not a regular file"));
                EXPECT_EQ(describe(out), before);
                EXPECT_EQ(describe(dir.file("fifo")), linkedBefore);
            }
            EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
        }
    }
}

TEST(WriteDestinations, AnEmptyOutputPathIsRefusedBeforeAnythingIsWritten) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const std::string in = dir.write("input.txt", input);
        HeadlessResult result = runQuorvex(writer.arguments(in, ""), {.workingDirectory = dir.path()});
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, ::testing::AnyOf(HasSubstr("No destination path was given."), HasSubstr("no output path")));
        EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
    }
}

TEST(WriteDestinations, AWriteBeyondTheFileSizeLimitFailsAndLeavesNothing) {
    TempDir dir;
    const std::string in = dir.write("input.txt", std::string(1 << 20, 'a'));
    const std::string out = dir.file("out");
    HeadlessResult result = runQuorvex({"--replace", "a", "b", in, out}, {.fileSizeLimit = 65536});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Quorvex: save failed: Could not write " + out + ": " + std::strerror(EFBIG) + ".\n");
    EXPECT_EQ(describe(out), "absent");
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
}

// Another program acts on the output in the very moment a mode's written file takes its place,
// held there by the executable's test hook: a line appended, or the file made private. The appended
// line is never lost: the output holds the written text, the file as the other program left it is
// kept beside it and the run fails saying which file holds what. New permission bits stay.
TEST(WriteDestinations, AChangeInTheMomentOfTheRenameIsKeptAndTold) {
    struct Change {
        const char* name;
        std::function<void(const std::string& out)> make;
        bool kept; // whether the other program's file is kept beside the output
    };
    const Change changes[] = {
        {"appended", [](const std::string& out) { std::ofstream(out, std::ios::app) << "OTHER\n"; }, true},
        {"made private", [](const std::string& out) { fs::permissions(out, fs::perms(0600)); }, false},
    };
    for (const Writer& writer : writers())
        for (const Change& change : changes) {
            SCOPED_TRACE(writer.name + ", " + change.name);
            TempDir dir;
            const std::string in = dir.write("input.txt", input);
            const std::string out = dir.write("out", "old\n");
            fs::permissions(out, fs::perms(0644));
            dir.write("out.hold", "");
            auto running = std::async(std::launch::async, [&] {
                return runQuorvex(writer.arguments(in, out), {.environment = {{"QUORVEX_HELD_RENAME", out}}});
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(dir.file("out.holding")) && std::chrono::steady_clock::now() < deadline &&
                   running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {}
            ASSERT_TRUE(fs::exists(dir.file("out.holding"))) << "the write was not held at its rename";
            change.make(out);
            fs::remove(dir.file("out.hold"));
            fs::remove(dir.file("out.holding"));
            const HeadlessResult result = running.get();
            EXPECT_TRUE(writer.wroteItsOutput(TempDir::read(out))) << TempDir::read(out);
            std::vector<std::string> kept;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                if (entry.path().filename().string().starts_with("out.quorvex-")) kept.push_back(entry.path().string());
            if (!change.kept) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(fs::status(out).permissions(), fs::perms(0600));
                EXPECT_THAT(kept, IsEmpty());
                continue;
            }
            EXPECT_EQ(result.status, 1);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(fs::path(kept[0]).filename().string().starts_with("out.quorvex-replaced.")) << kept[0];
            EXPECT_EQ(TempDir::read(kept[0]), "old\nOTHER\n");
            EXPECT_THAT(result.err, HasSubstr("Another program changed the file in the moment it was being replaced. "
                                              "The file now holds the written text; the file as the other program "
                                              "left it is kept in " + kept[0] + "."));
        }
}

} // namespace
} // namespace quorvex::testing
