#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "Platform/MappedRegionGuard.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

namespace {

// Maps a file of four pages and truncates it to ten bytes, so that its later pages vanish.
struct ShrunkMapping {
    TempDir dir;
    std::size_t length = std::size_t(::sysconf(_SC_PAGESIZE)) * 4;
    const volatile uint8_t* bytes = nullptr;

    ShrunkMapping() {
        std::string path = dir.write("f", std::string(length, 'y'));
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (base == MAP_FAILED) std::abort();
        bytes = static_cast<const volatile uint8_t*>(base);
        if (::truncate(path.c_str(), 10) != 0) std::abort();
    }
    ~ShrunkMapping() { ::munmap(const_cast<uint8_t*>(bytes), length); }
    const void* start() const { return const_cast<const uint8_t*>(bytes); }
};

} // namespace

TEST(MappedRegionGuard, GuardsOnlyRegisteredRegions) {
    ShrunkMapping guarded;
    std::atomic<bool> vanished{false};
    auto registration = MappedRegionGuard::add(guarded.start(), guarded.length, &vanished);
    ASSERT_NE(registration, MappedRegionGuard::notRegistered);
    EXPECT_EQ(guarded.bytes[guarded.length - 1], 0);
    EXPECT_TRUE(vanished.load());
    MappedRegionGuard::remove(registration);
}

TEST(MappedRegionGuardDeathTest, AnUnregisteredFaultStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::atomic<bool> vanished{false};
    ShrunkMapping other;
    MappedRegionGuard::add(other.start(), 16, &vanished); // installs the handler; covers none of the pages read below
    ShrunkMapping unguarded;
    // The child that dies runs this test up to here with folders of its own, which no destructor
    // removes after the signal: it removes them first (the mappings outlive their files).
    auto readPastTheEnd = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(other.dir.path(), ignored);
        std::filesystem::remove_all(unguarded.dir.path(), ignored);
        (void)unguarded.bytes[unguarded.length - 1];
    };
    EXPECT_EXIT(readPastTheEnd(), ::testing::KilledBySignal(SIGBUS), "");
    // A removed registration no longer guards its region either.
    auto registration = MappedRegionGuard::add(unguarded.start(), unguarded.length, &vanished);
    MappedRegionGuard::remove(registration);
    EXPECT_EXIT(readPastTheEnd(), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_FALSE(vanished.load());
}
