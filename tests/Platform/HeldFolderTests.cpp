/*
 * Builds a parent folder with one entry for each kind of thing the sweep has to judge, sweeps it
 * once and compares what is left. An entry goes only if it is a real folder, carries the prefix,
 * is older than the limit and is held by nobody; each surviving case breaks one of these
 * conditions. A second sweep, after the hold is dropped, shows that the hold was what kept the
 * live folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "Platform/HeldFolder.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// Sets a path's modification time (not following a link).
void age(const fs::path& path, Clock::time_point when) {
    // Cuts to whole seconds, so an entry can look up to a second older than asked; the ages used
    // here are far enough from the 60-second limit for that not to matter.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// What dead and live processes leave in the temporary folder: only the abandoned folders go.
TEST(HeldFolder, TheSweepRemovesOnlyOldFoldersNobodyHolds) {
    TempDir temp;
    const fs::path parent = temp.path() / "Temporary";
    fs::create_directories(parent);
    // One clock reading serves both the ages and the sweeps, so a slow run cannot push the
    // 5-second-old folder over the limit.
    const Clock::time_point now = Clock::now();
    const Clock::time_point old = now - std::chrono::minutes(10);
    auto pageFolder = [&](const std::string& name, Clock::time_point when) {
        fs::create_directories(parent / name);
        std::ofstream(parent / name / "page.html") << std::string(1 << 20, 'x');
        // Must come last: creating the page updates the folder's modification time and would make
        // it look new.
        age(parent / name, when);
    };
    // Lives outside the case that fills it, so that the hold lasts through the first sweep.
    std::optional<HeldFolder> live;
    struct Case {
        const char* name;
        std::function<void()> make;
        bool removed;
    };
    const Case cases[] = {
        {"Preview-killed", [&] { pageFolder("Preview-killed", old); }, true},
        {"Preview-live",
         [&] {
             pageFolder("Preview-live", old);
             live = HeldFolder::hold(parent / "Preview-live");
             ASSERT_TRUE(live);
         },
         false},
        {"Preview-young", [&] { pageFolder("Preview-young", now - std::chrono::seconds(5)); }, false},
        {"Other-folder", [&] { pageFolder("Other-folder", old); }, false},
        {"Preview-file",
         [&] {
             std::ofstream(parent / "Preview-file") << "a file";
             age(parent / "Preview-file", old);
         },
         false},
        {"Preview-link",
         [&] {
             // Old as well, but without the prefix: only following the link could lead the sweep
             // to delete it.
             pageFolder("target", old);
             fs::create_directory_symlink(parent / "target", parent / "Preview-link");
             age(parent / "Preview-link", old);
         },
         false},
    };
    for (const Case& c : cases) c.make();
    HeldFolder::removeAbandoned(parent, "Preview-", std::chrono::seconds(60), now);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status looks at the link itself; plain exists would follow it and report on the
        // target instead.
        EXPECT_EQ(fs::exists(fs::symlink_status(parent / c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::exists(parent / "target" / "page.html")) << "nothing removed through a link";

    // Its process gone, the live one is abandoned too; a second holder is refused meanwhile.
    EXPECT_FALSE(HeldFolder::hold(parent / "Preview-live"));
    live.reset();
    HeldFolder::removeAbandoned(parent, "Preview-", std::chrono::seconds(60), now);
    EXPECT_FALSE(fs::exists(parent / "Preview-live"));
}

} // namespace
