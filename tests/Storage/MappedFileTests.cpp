/*
 * Opens real files from a temporary directory and checks what a mapping reports for a plain file,
 * an empty one, paths that are not regular files, and a file truncated after it was opened. A
 * refused path gives a result that tests false.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

TEST(MappedFile, MapsAWholeFileAndAnEmptyFileWithoutMapping) {
    TempDir dir;
    auto file = MappedFile::open(dir.write("a.txt", "hello\n"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 6);
    EXPECT_EQ(stringView(file->bytes()), "hello\n");
    EXPECT_NE(file->inode(), 0u);

    auto empty = MappedFile::open(dir.write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0);
    EXPECT_EQ(empty->data(), nullptr);
}

TEST(MappedFile, RefusesAnythingButARegularFile) {
    TempDir dir;
    EXPECT_FALSE(MappedFile::open(dir.file("missing")));
    EXPECT_FALSE(MappedFile::open(dir.path().string()));
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(MappedFile::open(fifo)); // must not block waiting for a writer
    EXPECT_FALSE(MappedFile::open("/dev/null"));
}

TEST(MappedFile, ReadsPastATruncatedEndSeeZerosAndFlagTheFile) {
    TempDir dir;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::string contents(std::size_t(page * 4 + 100), 'x');
    std::string path = dir.write("log", contents);
    auto file = MappedFile::open(path);
    ASSERT_TRUE(file);
    // The same contents under another path, never truncated: replaced pages and the shrunk flag
    // must stay with the file they belong to.
    auto untouched = MappedFile::open(dir.write("other", contents));
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(file->fileShrank());

    ASSERT_EQ(::truncate(path.c_str(), 10), 0); // as a copy-and-truncate log rotation does
    // Volatile makes the compiler perform each read where it stands. Otherwise a read could be
    // moved past the fileShrank() check that depends on it.
    const volatile uint8_t* bytes = file->data();
    EXPECT_EQ(bytes[5], 'x');                   // still backed by the file
    EXPECT_EQ(bytes[page * 2 + 7], 0);          // vanished page: zero, no crash
    EXPECT_TRUE(file->fileShrank());
    // The last byte of the original contents, in the partly filled fifth page.
    EXPECT_EQ(bytes[page * 4 + 99], 0);         // every later page was replaced at once
    EXPECT_EQ(bytes[page * 3], 0);
    EXPECT_FALSE(untouched->fileShrank());
    EXPECT_EQ(untouched->bytes()[std::size_t(page * 4 + 99)], 'x');
}
