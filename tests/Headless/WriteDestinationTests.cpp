#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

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

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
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
        {"socket", false, "", [](const TempDir& dir) { return makeSocket(dir.file("out")); }},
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
            ASSERT_TRUE(destination.make(dir)) << "cannot make the destination here";
            const std::string out = dir.file("out");
            const std::string before = describe(out);

            HeadlessResult result = runQuorvex(writer.arguments(in, out));
            if (destination.accepted) {
                EXPECT_EQ(result.status, 0) << result.err;
                const std::string written = dir.file(destination.written);
                EXPECT_TRUE(writer.wroteItsOutput(TempDir::read(written))) << describe(written);
                if (destination.written != "out") { EXPECT_EQ(describe(out), before) << "the link is kept"; }
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_THAT(result.err, HasSubstr(out + " is not a regular file"));
                EXPECT_EQ(describe(out), before);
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

// An output path that names a descriptor, a FIFO or a character device takes the result as a
// stream, as it does for other command-line tools: standard output sent to the end of a log gets
// the result after the log's earlier lines (the report then goes to standard error), and no file
// is ever renamed over what the descriptor stands for.
TEST(WriteDestinations, AnOutputThatNamesAStreamTakesTheResultAndNoFileIsReplaced) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        for (const std::string output : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
            SCOPED_TRACE(output);
            TempDir dir;
            const std::string in = dir.write("input.txt", input);
            const std::string log = dir.write("log.txt", "earlier line\n");
            const HeadlessResult result =
                runQuorvex(writer.arguments(in, output), {.standardOutput = log, .appendsStandardOutput = true});
            EXPECT_EQ(result.status, 0) << result.err;
            const std::string logged = TempDir::read(log);
            ASSERT_TRUE(logged.starts_with("earlier line\n")) << logged;
            EXPECT_TRUE(writer.wroteItsOutput(logged.substr(13))) << logged;
            EXPECT_THAT(result.err, Not(IsEmpty())) << "the report";
            EXPECT_THAT(namesIn(dir.path()), UnorderedElementsAre("input.txt", "log.txt"));
        }
        TempDir dir;
        const std::string in = dir.write("input.txt", input);
        // Standard error takes the result; the report stays on standard output.
        HeadlessResult result = runQuorvex(writer.arguments(in, "/dev/stderr"));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(writer.wroteItsOutput(result.err)) << result.err;
        EXPECT_THAT(result.out, Not(IsEmpty()));
        // A FIFO another program reads, named or through a link.
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        ASSERT_EQ(::symlink("fifo", dir.file("link").c_str()), 0);
        for (const std::string name : {"fifo", "link"}) {
            SCOPED_TRACE(name);
            auto reader = std::async(std::launch::async, [&] {
                std::ifstream fifo(dir.file("fifo"), std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(fifo), {});
            });
            result = runQuorvex(writer.arguments(in, dir.file(name)));
            EXPECT_EQ(result.status, 0) << result.err;
            const std::string read = reader.get();
            EXPECT_TRUE(writer.wroteItsOutput(read)) << read;
        }
        // A character device.
        result = runQuorvex(writer.arguments(in, "/dev/null"));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(describe(dir.file("fifo")), "fifo");
        EXPECT_EQ(describe(dir.file("link")), "link to fifo");
        EXPECT_THAT(namesIn(dir.path()), UnorderedElementsAre("input.txt", "fifo", "link"));
    }
}

// A run killed (SIGKILL: nothing can tidy up after it) once it has written everything, in the
// moment before its output takes its place, leaves nothing beside the output: the written text
// has no name yet.
TEST(WriteDestinations, ARunKilledBeforeItsOutputTakesItsPlaceLeavesNoFileBeside) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const std::string in = dir.write("input.txt", input);
        const std::string out = dir.write("out", "old\n");
        dir.write("out.hold", "");
        const pid_t child = startQuorvex(writer.arguments(in, out), {{"QUORVEX_HELD_RENAME", out}});
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (!fs::exists(dir.file("out.holding")) && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(child, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(dir.file("out.holding"))) << "the write was not held before its output took its place";
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        fs::remove(dir.file("out.hold"));
        fs::remove(dir.file("out.holding"));
        EXPECT_THAT(namesIn(dir.path()), UnorderedElementsAre("input.txt", "out"));
        EXPECT_EQ(TempDir::read(out), "old\n");
    }
}

} // namespace
} // namespace quorvex::testing
