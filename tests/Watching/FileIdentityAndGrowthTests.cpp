/*
 * Exercises file identity, growth detection and iCloud placeholders against real files in a
 * temporary directory. The growth cases run in sequence on one path and compare it with a mapping
 * opened at the start, so each step relies on the bytes, size and modification time left by the
 * step before.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Engine/FileGrowth.hpp"
#include "Engine/FileIdentity.hpp"
#include "Engine/UbiquitousFile.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

void append(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file when
    // the caller next looks at it.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Rewrites the file's bytes in place (same inode) and sets its modification time.
void overwrite(const std::string& path, const std::string& bytes, timespec modified) {
    // Opened without O_TRUNC, so ten bytes written over ten keep the size at 10; a shorter string
    // would leave the old tail in place.
    int descriptor = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    timespec times[2] = {modified, modified};
    // Must follow the write, which itself moves the modification time.
    ASSERT_EQ(::futimens(descriptor, times), 0);
    ::close(descriptor);
}

TEST(FileIdentity, findsTheSameFileThroughLinks) {
    TempDir dir;
    const std::string a = dir.write("a", "x");
    const std::string b = dir.write("b", "y");
    std::filesystem::create_symlink(a, dir.file("symbolic"));
    std::filesystem::create_hard_link(a, dir.file("hard"));
    // The missing candidate is passed over and b is a different file, so the match is a at index
    // 2, ahead of the hard link at 3.
    EXPECT_EQ(FileIdentity::firstIndex(dir.file("symbolic"), {dir.file("missing"), b, a, dir.file("hard")}), 2u);
    EXPECT_EQ(FileIdentity::firstIndex(dir.file("hard"), {b, dir.file("symbolic")}), 1u);
    EXPECT_FALSE(FileIdentity::firstIndex(a, {}));
    EXPECT_FALSE(FileIdentity::firstIndex(dir.file("missing"), {a}));
    EXPECT_FALSE(FileIdentity::firstIndex(a, {b}));
}

TEST(FileGrowth, classifiesWhatHappenedToTheFile) {
    TempDir dir;
    using Kind = FileGrowth::Kind;
    const std::string path = dir.write("log", "0123456789");
    auto mapped = MappedFile::open(path);
    ASSERT_TRUE(mapped);
    // Splits the nanosecond count into whole seconds and a remainder: 1'500'000'000 becomes {1,
    // 500'000'000}.
    const timespec original{mapped->modificationTimeNanoseconds() / 1'000'000'000,
                            long(mapped->modificationTimeNanoseconds() % 1'000'000'000)};

    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::unchanged);
    // Same inode and size: unchanged only while the modification time is the same too.
    overwrite(path, "abcdefghij", original);
    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::unchanged);
    // Puts the mapped bytes back but moves the time by five seconds: the time alone is enough for
    // a replacement.
    overwrite(path, "0123456789", {original.tv_sec + 5, 0});
    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::replaced);

    append(path, "0123456789");
    // Ten mapped bytes plus ten appended give the new size, 20. The later time does not matter
    // once the file is larger.
    EXPECT_EQ(FileGrowth::detect(path, *mapped), (FileGrowth{Kind::grown, 20}));
    // Five bytes is less than the ten mapped, so this cannot be growth.
    ASSERT_EQ(::truncate(path.c_str(), 5), 0);
    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::replaced);

    const std::string other = dir.write("other", "0123456789");
    std::filesystem::rename(other, path); // another inode of the same size
    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::replaced);
    // With nothing left at the path, the answer is still a replacement, not an error.
    std::filesystem::remove(path);
    EXPECT_EQ(FileGrowth::detect(path, *mapped).kind, Kind::replaced);
}

TEST(FileGrowth, appendComparesOnlyTheOldTail) {
    TempDir dir;
    // 140'000 bytes in all, so the 64 KiB (65'536 byte) tail begins at offset 74'464. A change at
    // offset 0 lies before it and goes unnoticed; one at 139'000 lies inside it.
    const std::string old = std::string(70'000, 'a') + std::string(70'000, 'b');
    auto previous = MappedFile::open(dir.write("old", old));
    struct Case {
        std::string grown;
        bool isAppend;
    } cases[] = {
        {old + "more", true},
        {std::string("X").append(old, 1) + "more", true},                // changed before the 64 KiB tail
        {old.substr(0, 139'000) + "X" + old.substr(139'001) + "more", false}, // changed inside it
        {old, false},                                        // not larger
    };
    for (const auto& c : cases) {
        auto grown = MappedFile::open(dir.write("grown", c.grown));
        EXPECT_EQ(FileGrowth::isAppend(*previous, *grown), c.isAppend);
    }
    auto empty = MappedFile::open(dir.write("empty", ""));
    // An empty old file has no tail to compare, so a larger file counts as an append to it.
    EXPECT_TRUE(FileGrowth::isAppend(*empty, *previous));
}

TEST(UbiquitousFile, folderPlaceholdersAndDownloads) {
    TempDir dir;
    const std::string home = dir.path().string();
    EXPECT_FALSE(UbiquitousFile::iCloudDriveFolder(home));
    std::filesystem::create_directories(dir.path() / "Library/Mobile Documents");
    // A plain file under the folder's name must not be taken for the folder. It has to be removed
    // before the directory of that name can be created.
    dir.write("Library/Mobile Documents/com~apple~CloudDocs", "a plain file");
    EXPECT_FALSE(UbiquitousFile::iCloudDriveFolder(home));
    std::filesystem::remove(dir.path() / "Library/Mobile Documents/com~apple~CloudDocs");
    std::filesystem::create_directory(dir.path() / "Library/Mobile Documents/com~apple~CloudDocs");
    auto folder = UbiquitousFile::iCloudDriveFolder(home);
    ASSERT_TRUE(folder);
    // The result ends in a slash, which lets the lines below append file names directly.
    EXPECT_EQ(*folder, home + "/Library/Mobile Documents/com~apple~CloudDocs/");

    // The placeholder for notes.txt is a hidden file with .icloud added to the name. A file that
    // is present, or that has neither contents nor placeholder, needs no download.
    dir.write("Library/Mobile Documents/com~apple~CloudDocs/.notes.txt.icloud", "");
    dir.write("Library/Mobile Documents/com~apple~CloudDocs/here.txt", "text");
    EXPECT_TRUE(UbiquitousFile::needsDownload(*folder + "notes.txt"));
    EXPECT_FALSE(UbiquitousFile::needsDownload(*folder + "here.txt"));
    EXPECT_FALSE(UbiquitousFile::needsDownload(*folder + "missing.txt"));
    try {
        UbiquitousFile::startDownload(*folder + "notes.txt");
        // Reached only if no exception was thrown.
        FAIL();
    } catch (const UbiquitousFile::DownloadError& error) {
        EXPECT_STREQ(error.what(), "The download of \u201Cnotes.txt\u201D from iCloud Drive cannot start on this computer.");
    }
}

} // namespace
} // namespace quorvex::testing
