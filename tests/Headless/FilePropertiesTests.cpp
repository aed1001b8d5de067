#include <gmock/gmock.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"

namespace quorvex::testing {
namespace {

// A mode that rewrites a file over itself ("alpha\n" → "ALPHA\n"), the prefix of its errors.
struct Rewrite {
    std::vector<std::string> arguments;
    std::string errorPrefix;
};

std::vector<Rewrite> rewritesOf(const std::string& path) {
    return {
        {{"--replace", "alpha", "ALPHA", path, path}, "Quorvex: "},
        {{"--replace-regex", "alph(a)", "ALPHA", path, path}, "Quorvex: "},
        {{"--process-lines", "regex", path, path, "alpha", "ALPHA"}, "error: "},
    };
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The file's mode bits survive a rewrite that puts a new file in its place, for root and for the
// file's owner alike (a write by anyone but root takes the set-user-ID bits away from a file).
void expectSpecialBitsKept() {
    for (mode_t mode : {mode_t(06755), mode_t(01644), mode_t(04700)}) {
        TempDir dir;
        const std::string path = dir.write("s.txt", "alpha\n");
        for (const Rewrite& rewrite : rewritesOf(path)) {
            SCOPED_TRACE(rewrite.arguments[0] + " " + std::to_string(mode));
            dir.write("s.txt", "alpha\n");
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            auto result = runQuorvex(rewrite.arguments);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(TempDir::read(path), "ALPHA\n");
            EXPECT_EQ(modeOf(path), mode);
        }
    }
}

TEST(FileProperties, SetUserAndGroupIDAndStickyBitsAreKept) { expectSpecialBitsKept(); }

TEST(FileProperties, SetUserAndGroupIDAndStickyBitsAreKeptForTheOwner) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    expectSpecialBitsKept();
}

// Written in place (it has another name), the file loses its set-user-ID and set-group-ID bits to
// the system when its owner writes it: the run says so instead of succeeding without a word.
TEST(FileProperties, BitsTheSystemTakesFromAFileWrittenInPlaceAreTold) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    TempDir dir;
    const std::string path = dir.write("s.txt", "alpha\n");
    const std::string other = dir.file("other.txt");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    for (const Rewrite& rewrite : rewritesOf(path)) {
        SCOPED_TRACE(rewrite.arguments[0]);
        dir.write("s.txt", "alpha\n");
        ASSERT_EQ(::chmod(path.c_str(), 06755), 0);
        auto result = runQuorvex(rewrite.arguments);
        EXPECT_EQ(result.err, rewrite.errorPrefix + path +
                                  " was written, but it lost its set-user-ID bit and its set-group-ID bit: the system "
                                  "takes them away from a file that is written in place.\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(TempDir::read(other), "ALPHA\n");
        EXPECT_EQ(modeOf(path), 0755u);
    }
}

// File capabilities go with every write into the file, root's included.
TEST(FileProperties, AFileCapabilityTheSystemTakesFromAFileWrittenInPlaceIsNamed) {
    TempDir dir;
    const std::string path = dir.write("tool", "alpha\n");
    const std::string other = dir.file("tool-link");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    // Revision 2 of the capability value: the permitted set holds CAP_NET_RAW (13).
    const uint32_t capability[5] = {0x02000000, 1u << 13, 0, 0, 0};
    if (::setxattr(path.c_str(), "security.capability", capability, sizeof capability, 0) != 0)
        GTEST_SKIP() << "file capabilities cannot be set here";
    auto result = runQuorvex({"--replace", "alpha", "ALPHA", path, path});
    EXPECT_EQ(result.err, "Quorvex: " + path +
                              " was written, but it lost its attribute security.capability: the system takes them "
                              "away from a file that is written in place.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(TempDir::read(other), "ALPHA\n");
}

// A headless run reads nothing of the old text once it is written, so a write in place needs room
// for the new text only, not for a copy of the old one as well.
TEST(FileProperties, AWriteInPlaceNeedsNoRoomForACopyOfTheOldText) {
    TempDir dir;
    const std::filesystem::path small = dir.path() / "small";
    std::filesystem::create_directory(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no small file system can be made here";
    const std::string text(400 << 10, 'a');
    const std::string path = dir.write("small/big.txt", text);
    ASSERT_EQ(::link(path.c_str(), (small / "other.txt").c_str()), 0);
    auto result = runQuorvex({"--replace", "a", "b", path, path});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(TempDir::read((small / "other.txt").string()), std::string(text.size(), 'b'));
    ::umount2(small.c_str(), MNT_DETACH);
}

// On an overlay, a hard-linked file of the lower layer is copied up, links split, as it is opened
// for writing in place: the run says so instead of claiming that nothing changed, and a second run
// writes the copy, the other name keeping the old text.
TEST(FileProperties, AnOverlaysCopyOfAHardLinkedFileIsTold) {
    TempDir dir;
    for (const char* folder : {"lower", "upper", "work", "merged"}) std::filesystem::create_directory(dir.path() / folder);
    dir.write("lower/a.txt", "alpha\n");
    ASSERT_EQ(::link(dir.file("lower/a.txt").c_str(), dir.file("lower/b.txt").c_str()), 0);
    const std::string layers = "lowerdir=" + dir.file("lower") + ",upperdir=" + dir.file("upper") + ",workdir=" + dir.file("work");
    if (::geteuid() != 0 || ::mount("overlay", dir.file("merged").c_str(), "overlay", 0, layers.c_str()) != 0)
        GTEST_SKIP() << "no overlay file system can be made here";
    const std::string path = dir.file("merged/a.txt");
    auto first = runQuorvex({"--replace", "alpha", "ALPHA", path, path});
    EXPECT_EQ(first.err, "Quorvex: save failed: Could not write " + path +
                             " in place: opening it for writing made its file system copy it (an overlay file system "
                             "copies a file up from its lower layer), so its other names are no longer the same file "
                             "and keep the old text. Its own text is unchanged.\n");
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(TempDir::read(path), "alpha\n");
    auto second = runQuorvex({"--replace", "alpha", "ALPHA", path, path});
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(TempDir::read(path), "ALPHA\n");
    EXPECT_EQ(TempDir::read(dir.file("merged/b.txt")), "alpha\n");
    ::umount2(dir.file("merged").c_str(), MNT_DETACH);
}

// A pipe, a device or "-" cannot be mapped: every mode says that its input must be a file that
// can, in its own prefix, instead of a sentence that blames the rule or the file.
TEST(FileProperties, AnInputThatCannotBeMappedIsNamedAsSuch) {
    TempDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string output = dir.file("out.txt");
    const std::string tail = ": the input must be a file that can be mapped.\n";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--stats", pipe}, "Quorvex: " + pipe + " is a pipe" + tail},
        {{"--replace", "a", "b", pipe, output}, "Quorvex: " + pipe + " is a pipe" + tail},
        {{"--search", "a", "/dev/stdin"}, "Quorvex: /dev/stdin is a character device" + tail}, // /dev/null here
        {{"--index", "-"}, "Quorvex: - names no file (standard input is never read)" + tail},
        {{"--process-lines", "sort", pipe, output}, "error: " + pipe + " is a pipe" + tail},
        {{"--csv", "-"}, "error: - names no file (standard input is never read)" + tail},
    };
    for (const auto& [arguments, sentence] : runs) {
        auto result = runQuorvex(arguments, {.workingDirectory = dir.path()});
        EXPECT_EQ(result.err, sentence);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(output));
}

} // namespace
} // namespace quorvex::testing
