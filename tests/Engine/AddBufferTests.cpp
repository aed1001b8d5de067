/*
 * Exercises the append-only AddBuffer, which keeps bytes in memory up to a threshold and then
 * moves them to a spill file, and SpillFile's sweep of old files. Most tests append through
 * Filled, which keeps a second copy of the contents, so any range read back can be compared byte
 * for byte. Faults stands between the buffer and the real system calls and is switched while the
 * buffer is in use, so a failure can be placed just before a chosen append or read. The other
 * tests work on real files in a temporary folder, covering folder privacy, links, the page cache
 * and readers on other threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Engine/AddBuffer.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Each value depends only on i + seed, so pattern(n, k) equals bytes k to k + n of one endless
// sequence. Chunks seeded with their offset therefore join seamlessly, and any range can be
// rebuilt without keeping the whole. The sequence repeats every 251 bytes, a prime, so data
// misplaced by a power of two does not match by accident.
Bytes pattern(int64_t length, int64_t seed = 0) {
    Bytes bytes(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((i + seed) * 131 % 251);
    return bytes;
}

bool folderIsEmpty(const fs::path& folder) { return fs::is_empty(folder); }

// System calls that fail, interrupt or come up short on demand.
struct Faults {
    std::atomic<int> writesToFail{0};   // pwrite calls to fail with EIO (-1 = all)
    std::atomic<int> readsToFail{0};    // pread calls to fail with EIO (-1 = all)
    std::atomic<bool> interrupt{false}; // every other call fails with EINTR and the rest move 3 bytes at most
    std::atomic<bool> noUnnamedFiles{false};
    // Counts attempts, including those that then fail, so an unchanged value proves that no write
    // was even tried.
    std::atomic<int> writeCalls{0};
    // Shared by reads and writes: odd calls are interrupted, even ones go through.
    std::atomic<int> toggle{0};

    // Fails (n > 0: the next n calls, -1: every call), interrupts or shortens one call.
    template <typename Call>
    ssize_t perform(std::atomic<int>& failures, size_t count, Call call) {
        // Injected failures come before interruptions, so a failing call does not advance the
        // toggle. A positive count runs down to 0 and the calls work again; -1 is never
        // decremented and lasts until a test resets it.
        if (failures != 0) {
            if (failures > 0) --failures;
            errno = EIO;
            return -1;
        }
        // With interrupt set, a 7-byte transfer starting on an odd call runs EINTR, 3 bytes,
        // EINTR, 3 bytes, EINTR, 1 byte. The caller finishes only if it repeats after EINTR and
        // continues after a short count.
        if (interrupt && (++toggle % 2)) {
            errno = EINTR;
            return -1;
        }
        return call(interrupt ? std::min<size_t>(count, 3) : count);
    }

    // The read, write and open functions capture this, so the Faults object must outlive every
    // buffer given them; the tests declare it before the buffer for that reason. The flags are
    // looked up on each call, so changes made later still take effect.
    std::shared_ptr<const SpillFile::SystemCalls> calls() {
        auto standard = SpillFile::SystemCalls::standard();
        return std::make_shared<const SpillFile::SystemCalls>(SpillFile::SystemCalls{
            [this, standard](int fd, const void* data, size_t count, off_t offset) {
                ++writeCalls;
                return perform(writesToFail, count, [&](size_t n) { return standard->pwrite(fd, data, n, offset); });
            },
            [this, standard](int fd, void* data, size_t count, off_t offset) {
                return perform(readsToFail, count, [&](size_t n) { return standard->pread(fd, data, n, offset); });
            },
            [this, standard](int folder) -> int {
                // Reports unnamed files as unsupported, leaving the spill to manage some other
                // way.
                if (noUnnamedFiles) {
                    errno = EOPNOTSUPP;
                    return -1;
                }
                return standard->openUnnamed(folder);
            },
        });
    }
};

// Appends chunks of pattern bytes and keeps the expected contents beside the buffer.
struct Filled {
    AddBuffer& buffer;
    Bytes expected;
    // Seeds the chunk with the current length, so the contents always equal one unbroken pattern
    // from offset 0. Every non-empty append to the buffer has to go through here, or the expected
    // range and contents drift apart.
    ByteRange add(int64_t length) {
        Bytes bytes = pattern(length, static_cast<int64_t>(expected.size()));
        ByteRange range = buffer.append(bytes);
        EXPECT_EQ(range, (ByteRange{static_cast<int64_t>(expected.size()), static_cast<int64_t>(expected.size()) + length}));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        return range;
    }
    void expectAllBytes() {
        EXPECT_EQ(buffer.count(), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(buffer.bytes({0, buffer.count()}), expected);
    }
};

} // namespace

TEST(AddBuffer, HoldsExactlyTheThresholdInMemoryAndSpillsOnTheNextByte) {
    TempDir dir;
    fs::path folder = dir.path() / "Spill";
    AddBuffer buffer(AddBuffer::defaultSpillThreshold, folder);
    Filled filled{buffer, {}};
    // 8,388,600 + 8 is exactly the default threshold of 8,388,608, so the limit itself still
    // counts as fitting.
    filled.add(8'388'600);
    filled.add(8);
    EXPECT_FALSE(buffer.isSpilled());
    EXPECT_EQ(buffer.memoryCount(), 8'388'608);

    filled.add(1);
    EXPECT_TRUE(buffer.isSpilled());
    EXPECT_EQ(buffer.memoryCount(), 0);
    filled.expectAllBytes();
    // Straddles the old limit: the first byte was moved out of memory, the second is the one that
    // caused the spill.
    EXPECT_EQ(buffer.bytes({8'388'607, 8'388'609}), (Bytes{filled.expected[8'388'607], filled.expected[8'388'608]}));
    // The spill file never has a name in its folder, and the folder is private.
    EXPECT_TRUE(folderIsEmpty(folder));
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // Masks off the file type bits, leaving the permissions: full access for the owner and none
    // for others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(AddBuffer, SpillsAnOversizedFirstAppendAndIgnoresEmptyAppends) {
    TempDir dir;
    AddBuffer buffer(16, dir.path() / "Spill");
    // An empty append returns an empty range at the current end: {0, 0} here, {17, 17} once 17
    // bytes are in.
    EXPECT_EQ(buffer.append({}), (ByteRange{0, 0}));
    EXPECT_FALSE(buffer.isSpilled());

    Filled filled{buffer, {}};
    filled.add(17);
    EXPECT_TRUE(buffer.isSpilled());
    EXPECT_EQ(buffer.append({}), (ByteRange{17, 17}));
    filled.add(5);
    filled.expectAllBytes();
    EXPECT_EQ(buffer.bytes({3, 3}), Bytes{});
}

TEST(AddBuffer, WorksWithoutUnnamedFilesAndLeavesNoName) {
    TempDir dir;
    Faults faults;
    faults.noUnnamedFiles = true;
    AddBuffer buffer(4, dir.path() / "Spill", faults.calls());
    Filled filled{buffer, {}};
    filled.add(10);
    EXPECT_TRUE(buffer.isSpilled());
    EXPECT_TRUE(folderIsEmpty(dir.path() / "Spill"));
    filled.expectAllBytes();
}

TEST(AddBuffer, StaysInMemoryForGoodWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the folder below it must
    // fail whatever the user's permissions.
    std::string blocker = dir.write("blocker", "x");
    AddBuffer buffer(4, fs::path(blocker) / "Spill");
    Filled filled{buffer, {}};
    filled.add(10);
    EXPECT_FALSE(buffer.isSpilled());
    EXPECT_FALSE(buffer.maySpill());

    fs::remove(blocker); // the folder could now be made, but the buffer never tries again
    filled.add(10);
    EXPECT_FALSE(buffer.isSpilled());
    EXPECT_FALSE(fs::exists(fs::path(blocker) / "Spill"));
    filled.expectAllBytes();
}

TEST(AddBuffer, SpillsIntoThePrivateCacheFolderNeverThroughALink) {
    TempDir dir;
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    fs::path folder = AddBuffer::defaultSpillDirectory();
    EXPECT_EQ(folder, dir.path() / "Quorvex/Temporary/Quorvex Add Buffers");
    AddBuffer buffer(4, folder);
    Filled filled{buffer, {}};
    filled.add(10);
    EXPECT_TRUE(buffer.isSpilled());
    EXPECT_TRUE(folderIsEmpty(folder));
    EXPECT_EQ(fs::status(dir.path() / "Quorvex/Temporary").permissions() & fs::perms::all, fs::perms::owner_all);

    // A link anywhere below the cache home keeps the bytes in memory.
    fs::remove_all(dir.path() / "Quorvex");
    // The link's target already holds a folder of the right name, so following the link would
    // work. Only refusing it keeps the bytes in memory.
    fs::create_directories(dir.path() / "elsewhere/Quorvex Add Buffers");
    fs::create_directories(dir.path() / "Quorvex");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "Quorvex/Temporary");
    AddBuffer linked(4, folder);
    Filled refused{linked, {}};
    refused.add(10);
    EXPECT_FALSE(linked.isSpilled());
    refused.expectAllBytes();
    ::unsetenv("XDG_CACHE_HOME");
}

// Every injected failure leaves every byte readable at its offset.
TEST(AddBuffer, InjectedSpillFailuresLoseNoByte) {
    struct Case {
        const char* name;
        int failWrites;      // failing pwrite calls, injected before the step below
        bool beforeSpill;    // inject before the append that spills, else after spilling
        int failReads;       // failing pread calls at the read-back
        bool spilledAfter;   // whether the buffer still writes to the file afterwards
    };
    const Case cases[] = {
        {"spill write fails", 1, true, 0, false},
        {"later write fails, read-back works", 1, false, 0, false},
        {"later write fails, read-back fails once", 1, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Faults faults;
        AddBuffer buffer(8, dir.path() / "Spill", faults.calls());
        Filled filled{buffer, {}};
        filled.add(6);
        if (!c.beforeSpill) {
            filled.add(70'000); // spills
            ASSERT_TRUE(buffer.isSpilled());
        }
        // The 5-byte append below meets the failure. In the first case it brings 6 bytes to 11,
        // over the threshold of 8, so the spilling write itself fails; in the others it is a
        // further write to a file already holding 70,006 bytes.
        faults.writesToFail = c.failWrites;
        faults.readsToFail = c.failReads;
        filled.add(5);
        EXPECT_EQ(buffer.isSpilled(), c.spilledAfter);
        EXPECT_FALSE(buffer.maySpill());
        // Clears any read failure not yet used up, so the checks below test what was kept rather
        // than a fresh fault.
        faults.readsToFail = 0;

        int writesBefore = faults.writeCalls;
        filled.add(100'000); // in memory for good: no further spill attempt
        EXPECT_EQ(faults.writeCalls, writesBefore);
        filled.expectAllBytes();
        EXPECT_EQ(buffer.bytes({65'530, 65'545}),
                  Bytes(filled.expected.begin() + 65'530, filled.expected.begin() + 65'545));
    }
}

TEST(AddBuffer, AFailedReadIsAnErrorNeverFewerBytes) {
    TempDir dir;
    Faults faults;
    AddBuffer buffer(8, dir.path() / "Spill", faults.calls());
    Filled filled{buffer, {}};
    filled.add(300'000);
    ASSERT_TRUE(buffer.isSpilled());
    faults.readsToFail = -1;
    EXPECT_THROW(buffer.bytes({0, 10}), AddedBytesReadError);                     // through the cache
    EXPECT_THROW(buffer.bytes({0, AddBuffer::directReadLength}), AddedBytesReadError); // direct
    EXPECT_THROW(buffer.forEachChunk({0, 300'000}, 4096, [](const Bytes&) {}), AddedBytesReadError);

    // A write failure whose read-back fails keeps the file as the home of its bytes.
    faults.writesToFail = 1;
    // Reads still fail here, so the 300,000 bytes cannot be brought back and stay in the file,
    // while the 3 new ones are held in memory.
    filled.add(3);
    EXPECT_FALSE(buffer.maySpill());
    EXPECT_EQ(buffer.count(), 300'003);
    // Lies wholly in the memory part, so it succeeds although every file read fails. The next
    // range takes one byte from each side and must throw rather than return the one it has.
    EXPECT_EQ(buffer.bytes({300'000, 300'003}), Bytes(filled.expected.end() - 3, filled.expected.end()));
    EXPECT_THROW(buffer.bytes({299'999, 300'001}), AddedBytesReadError);
    faults.readsToFail = 0;
    filled.expectAllBytes();
}

TEST(AddBuffer, RepeatsInterruptedAndShortSystemCalls) {
    TempDir dir;
    Faults faults;
    faults.interrupt = true;
    AddBuffer buffer(8, dir.path() / "Spill", faults.calls());
    Filled filled{buffer, {}};
    // 7 bytes fit under the threshold of 8; the next 20 force the spill, and the last byte is
    // written to the existing file.
    filled.add(7);
    filled.add(20);
    filled.add(1);
    EXPECT_TRUE(buffer.isSpilled());
    filled.expectAllBytes();
    EXPECT_EQ(buffer.bytes({5, 9}), Bytes(filled.expected.begin() + 5, filled.expected.begin() + 9));
}

TEST(AddBuffer, PageCacheKeepsRecentFullPagesOnly) {
    TempDir dir;
    AddBuffer buffer(8, dir.path() / "Spill");
    Filled filled{buffer, {}};
    const int64_t page = SpillFile::pageSize;
    filled.add(70 * page + 100);
    ASSERT_TRUE(buffer.isSpilled());

    // Reads of 262,144 bytes or more neither use nor fill the cache.
    buffer.bytes({0, AddBuffer::directReadLength});
    EXPECT_FALSE(buffer.isPageCached(0));
    // One byte below the direct limit goes through the cache and leaves pages 0 to 3 in it.
    buffer.bytes({0, AddBuffer::directReadLength - 1});
    for (int64_t i = 0; i < 4; ++i) EXPECT_TRUE(buffer.isPageCached(i));

    // The partial last page is read but never cached, so later bytes show up.
    ByteRange tail{70 * page, 70 * page + 100};
    EXPECT_EQ(buffer.bytes(tail), Bytes(filled.expected.begin() + tail.lowerBound, filled.expected.end()));
    EXPECT_FALSE(buffer.isPageCached(70));
    // Extends the partial page 70 from 100 to 150 bytes. A cached copy from the read above would
    // lack the new 50.
    filled.add(50);
    EXPECT_EQ(buffer.bytes({tail.lowerBound, tail.upperBound + 50}),
              Bytes(filled.expected.begin() + tail.lowerBound, filled.expected.end()));

    // Least recently used pages go first; touching a page keeps it.
    for (int64_t i = 4; i < 64; ++i) buffer.bytes({i * page, i * page + 1});
    buffer.bytes({0, 1});              // page 0 becomes the most recent
    buffer.bytes({64 * page, 64 * page + 1}); // 65th page evicts page 1
    EXPECT_TRUE(buffer.isPageCached(0));
    EXPECT_FALSE(buffer.isPageCached(1));
    EXPECT_TRUE(buffer.isPageCached(64));
    filled.expectAllBytes();
}

TEST(AddBuffer, ReadersSeeStableBytesWhileTheMainThreadAppends) {
    TempDir dir;
    AddBuffer buffer(1000, dir.path() / "Spill");
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    auto reader = [&] {
        while (!done) {
            // The count is taken before the read: bytes below it never change, so the range stays
            // valid however much is appended meanwhile. Starting at a third of the count takes in
            // both older bytes and the newest.
            int64_t count = buffer.count();
            if (count < 2) continue;
            ByteRange range{count / 3, count};
            if (buffer.bytes(range) != pattern(range.count(), range.lowerBound)) ++mismatches;
        }
    };
    std::thread first(reader), second(reader);
    for (int64_t written = 0; written < 400'000;) {
        // Lengths vary from 1 to 997. The total first runs 1, 3, 7, 15 and so on to 511 and 1,023,
        // so the tenth append crosses the threshold of 1,000 while the readers are running.
        int64_t length = 1 + written % 997;
        buffer.append(pattern(length, written));
        written += length;
    }
    // Must come before the joins, since the readers loop until it is set.
    done = true;
    first.join();
    second.join();
    EXPECT_TRUE(buffer.isSpilled());
    EXPECT_EQ(mismatches, 0);
}

TEST(SpillFile, LaunchSweepRemovesOnlyOldRegularFiles) {
    TempDir dir;
    fs::path folder = dir.path() / "Spill";
    fs::create_directory(folder);
    auto now = std::chrono::system_clock::now();
    auto age = [&](const fs::path& path, int seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    std::string young = dir.write("Spill/young", "y");
    std::string old = dir.write("Spill/old", "o");
    std::string hidden = dir.write("Spill/.hidden", "h");
    std::string outside = dir.write("outside", "keep");
    // 59 and 61 seconds lie on either side of the 60-second limit passed to the sweep.
    age(young, 59);
    age(old, 61);
    age(hidden, 3600);
    age(outside, 3600);
    // The link leads to an hour-old file outside the folder, so the sweep must neither remove the
    // link nor reach through it.
    fs::create_symlink(outside, folder / "link");
    fs::create_directory(folder / "sub");
    age(folder / "sub", 3600);

    SpillFile::removeLeftovers(folder, 60, now);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(TempDir::read(outside), "keep");
    EXPECT_TRUE(fs::is_directory(folder / "sub"));

    // A missing folder is not an error, and a folder reached through a link is not swept.
    SpillFile::removeLeftovers(dir.path() / "missing", 60, now);
    fs::create_directory_symlink(folder, dir.path() / "linked");
    // With no minimum age and the clock an hour ahead, every file in the folder counts as old, so
    // the young file can survive only because the link is refused.
    SpillFile::removeLeftovers(dir.path() / "linked", 0, now + std::chrono::hours(1));
    EXPECT_TRUE(fs::exists(young));
}
