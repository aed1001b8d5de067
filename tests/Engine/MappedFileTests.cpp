/*
 * Opens small files through MappedFile and checks what comes back: a view of the whole content for
 * a regular file, a false result for a missing name, folder, FIFO or device.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Engine/MappedFile.hpp"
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

    // mmap rejects a length of zero, so an empty file opens successfully with size 0 and null
    // data.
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
