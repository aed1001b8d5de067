/*
 * Checks which folders the program uses and how it creates the private ones. The location tests
 * set HOME and the XDG variables for the length of a scope and compare the paths that come back.
 * The creation tests build small trees in a temporary folder, call createPrivateFolder on them,
 * and judge the outcome from the disk: mode bits read through modeOf, and errors where the chain
 * holds a link, a plain file, a parent step or a folder of another owner.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Paths.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
namespace fs = std::filesystem;
using quorvex::testing::ScopedEnvironment;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. If the call fails, the
// zeroed struct gives mode 0, which fails the 0700 checks below.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a folder with one of
    // those set does not pass as 0700 either.
    return status.st_mode & 07777;
}

} // namespace

TEST(Paths, BaseFoldersFollowTheEnvironmentWithDefaultsUnderHome) {
    ScopedEnvironment home("HOME", "/home/tester");
    // The function pointer lets one loop put the four lookups through the same three situations:
    // unset, relative and absolute.
    struct Case { const char* variable; fs::path (*folder)(); const char* fallback; };
    const Case cases[] = {
        {"XDG_DATA_HOME", Paths::dataHome, "/home/tester/.local/share"},
        {"XDG_STATE_HOME", Paths::stateHome, "/home/tester/.local/state"},
        {"XDG_CACHE_HOME", Paths::cacheHome, "/home/tester/.cache"},
        {"XDG_CONFIG_HOME", Paths::configHome, "/home/tester/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            // Each override sits in its own block so that it ends before the next value for the
            // same variable is set.
            ScopedEnvironment unset(c.variable, std::nullopt);
            EXPECT_EQ(c.folder(), fs::path(c.fallback));
        }
        {
            ScopedEnvironment relative(c.variable, "relative/dir"); // not absolute: ignored
            EXPECT_EQ(c.folder(), fs::path(c.fallback));
        }
        ScopedEnvironment set(c.variable, "/x/y");
        EXPECT_EQ(c.folder(), fs::path("/x/y"));
    }
}

TEST(Paths, ApplicationLocations) {
    // A different root for each variable makes a location built on the wrong one show up in the
    // comparison.
    ScopedEnvironment data("XDG_DATA_HOME", "/d");
    ScopedEnvironment state("XDG_STATE_HOME", "/s");
    ScopedEnvironment cache("XDG_CACHE_HOME", "/c");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/g");
    EXPECT_EQ(Paths::untitledFolder(), fs::path("/d/Quorvex/Untitled"));
    EXPECT_EQ(Paths::savedPatternsFile(), fs::path("/d/Quorvex/Saved Patterns.json"));
    EXPECT_EQ(Paths::journalsFolder(), fs::path("/s/Quorvex/Journals"));
    EXPECT_EQ(Paths::temporaryFolderPath(), fs::path("/c/Quorvex/Temporary"));
    EXPECT_EQ(Paths::defaultsFile(), fs::path("/g/Quorvex/defaults.json"));
}

TEST(Paths, CreatesAPrivateChainAndTightensLooseFolders) {
    TempDir dir;
    // The base is left uncreated, so the call has to make it too, with the same private mode as
    // the folders below it.
    fs::path base = dir.path() / "missing-base";
    fs::path made = Paths::createPrivateFolder(base, "Quorvex/Temporary");
    EXPECT_EQ(made, base / "Quorvex" / "Temporary");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base / "Quorvex"), 0700u);
    EXPECT_EQ(modeOf(made), 0700u);

    ::chmod(made.c_str(), 0755);
    EXPECT_EQ(Paths::createPrivateFolder(base, "Quorvex/Temporary"), made); // existing chain is fine
    EXPECT_EQ(modeOf(made), 0700u);

    ScopedEnvironment cache("XDG_CACHE_HOME", base.string());
    EXPECT_EQ(Paths::temporaryFolder(), made);
}

TEST(Paths, RefusesLinksFilesAndEscapes) {
    TempDir dir;
    fs::create_directory(dir.path() / "elsewhere");
    fs::create_directory(dir.path() / "base");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "base" / "Quorvex");
    EXPECT_THROW(Paths::createPrivateFolder(dir.path() / "base", "Quorvex/Temporary"), PrivateFolderError);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "Temporary")); // nothing made through the link

    fs::create_directory(dir.path() / "other");
    dir.write("other/Quorvex", "a file");
    EXPECT_THROW(Paths::createPrivateFolder(dir.path() / "other", "Quorvex"), PrivateFolderError);
    // The folder elsewhere does exist beside other, so the refusal must come from the parent step
    // and not from a missing target.
    EXPECT_THROW(Paths::createPrivateFolder(dir.path() / "other", "../elsewhere"), PrivateFolderError);

    // A link as the base itself is the user's own choice and is followed.
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked-base");
    EXPECT_NO_THROW(Paths::createPrivateFolder(dir.path() / "linked-base", "Quorvex"));
}

TEST(Paths, RefusesAFolderOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempDir dir;
    fs::create_directory(dir.path() / "Quorvex");
    // Asserted because without the change of owner the folder would still belong to the caller,
    // and the refusal below would have nothing to react to.
    ASSERT_EQ(::chown((dir.path() / "Quorvex").c_str(), 65534, 65534), 0);
    EXPECT_THROW(Paths::createPrivateFolder(dir.path(), "Quorvex/Temporary"), PrivateFolderError);
}
