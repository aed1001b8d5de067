/*
 * Exercises the settings store against real files: what it reads back, when it writes, and what it
 * does when the file or its folder cannot be used. Most tests change values through one store and
 * then open a second one on the same path, because only that shows what reached the disk rather
 * than what is held in memory. Messages meant for the user are collected in a Reports object, so
 * their number and wording can be checked. The round trip of types goes further and writes from a
 * separate process, started from this same binary, with the file's path handed over in an
 * environment variable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Settings/UserDefaults.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
using Value = UserDefaults::Value;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. It is passed on when the child is started, so the
// child sees the variable set just before.
extern char** environ;

namespace {

// Collects what a store reports instead of printing it.
struct Reports {
    std::vector<std::string> sentences;
    // The returned function holds a pointer to this object, which therefore has to stay alive and
    // in place for as long as a store may call it.
    UserDefaults::Reporter reporter() {
        return [this](const std::string& sentence) { sentences.push_back(sentence); };
    }
};

const char* childFileVariable = "QUORVEX_TEST_DEFAULTS_CHILD_FILE";

// Keys that must stay whole: a path ("/" is no group) and text beyond ASCII.
const std::string pathKey = "/home/someone/Documents/a b.txt";
const std::string textKey = "Schl\u00FCssel \u30AD\u30FC";

// Runs one test of this binary in a separate process with the environment variable set.
int runChild(const std::string& testName, const std::string& file) {
    // The filter names a single test, and since that test is disabled in ordinary runs, the extra
    // flag is needed for the child to run it at all.
    const std::string filter = "--gtest_filter=" + testName;
    // The link leads to the binary now running, wherever it was started from.
    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> arguments = {executable, filter, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    // argv holds pointers into the strings of arguments, so that vector must not change until the
    // child is started. The list has to end with a null pointer.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::setenv(childFileVariable, file.c_str(), 1);
    // The child's own test report would only clutter this one's.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno. The child has its own copy of
    // the environment by then, so unsetting the variable afterwards does not reach it.
    const int spawned = ::posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::unsetenv(childFileVariable);
    // -1 stands for a child that could not be started or was ended by a signal. It cannot be
    // confused with a real exit status, which lies between 0 and 255.
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Run only by UserDefaults.TypesRoundTripAcrossProcesses, in a process of its own.
TEST(UserDefaultsChild, DISABLED_WritesEveryType) {
    const char* file = std::getenv(childFileVariable);
    // Started by hand without the variable, the test stops here before it touches any file.
    ASSERT_NE(file, nullptr);
    UserDefaults defaults(file);
    defaults.setBool("bool", true);
    defaults.setInteger("integer", -42);
    // A whole number stored as a double must still be a double when read back; the parent checks
    // that 3.0 does not become the integer 3.
    defaults.setDouble("whole double", 3.0);
    defaults.setDouble("double", 2.5);
    defaults.setString("string", "text");
    defaults.setObject("array", Value::array({1, "two", false}));
    defaults.setObject("dictionary", Value{{"inner/key", 1.5}, {"list", Value::array()}});
    defaults.setString(pathKey, "path value");
    defaults.setInteger(textKey, 7);
    defaults.setString("removed", "gone");
    defaults.remove("removed");
    // A failure here makes the test program exit with a non-zero status, which runChild() hands to
    // the parent.
    ASSERT_TRUE(defaults.isSaved());
}

TEST(UserDefaults, TypesRoundTripAcrossProcesses) {
    TempDir folder;
    // Neither "config" nor "Quorvex" exists yet, so the store in the child has to create both
    // before it can write.
    const fs::path file = folder.path() / "config" / "Quorvex" / "defaults.json";
    ASSERT_EQ(runChild("UserDefaultsChild.DISABLED_WritesEveryType", file.string()), 0);

    // The missing folders were made private.
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: everything for the
    // owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Reports reports;
    UserDefaults defaults(file, reports.reporter());
    EXPECT_TRUE(reports.sentences.empty());
    EXPECT_TRUE(defaults.object("bool")->is_boolean());
    EXPECT_EQ(defaults.boolValue("bool"), true);
    EXPECT_TRUE(defaults.object("integer")->is_number_integer());
    EXPECT_EQ(defaults.integerValue("integer"), -42);
    EXPECT_TRUE(defaults.object("whole double")->is_number_float());
    // The strict integer reading refuses 3.0 because it is stored as a floating-point number, even
    // though no digits would be lost.
    EXPECT_EQ(defaults.integerValue("whole double"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("whole double"), 3.0);
    EXPECT_EQ(defaults.doubleValue("double"), 2.5);
    EXPECT_EQ(defaults.stringValue("string"), "text");
    EXPECT_EQ(defaults.arrayValue("array"), Value::array({1, "two", false}));
    EXPECT_EQ(defaults.dictionaryValue("dictionary"), (Value{{"inner/key", 1.5}, {"list", Value::array()}}));
    EXPECT_EQ(defaults.stringValue(pathKey), "path value");
    EXPECT_EQ(defaults.integerValue(textKey), 7);
    EXPECT_FALSE(defaults.contains("removed"));

    // Strict readings refuse other types.
    EXPECT_EQ(defaults.boolValue("integer"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("bool"), std::nullopt);
    EXPECT_EQ(defaults.arrayValue("dictionary"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("string"), std::nullopt);

    // On disk the keys stand whole at the top level.
    const Value onDisk = Value::parse(TempDir::read(file.string()));
    // Nine keys remain: seven with plain names, the path and the text beyond ASCII. "removed" was
    // deleted before the child ended.
    EXPECT_EQ(onDisk.size(), 9u);
    EXPECT_TRUE(onDisk.contains(pathKey));
    // A top-level "home" would mean that the path had been split at its slashes into nested
    // groups.
    EXPECT_FALSE(onDisk.contains("home"));
}

TEST(UserDefaults, LenientReadingsConvertNumbersAndText) {
    TempDir folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    struct Case { Value stored; bool asBool; int64_t asInteger; double asDouble; };
    // Fractions are cut off, so 12.7 reads as 12 and the text "14.5" as 14. Text has to be a
    // number as a whole: "14pt" gives 0, not 14. "YES" and "true" are true yet count as 0 when
    // read as numbers. 1e300 does not fit into 64 bits and gives the integer 0, while it stays
    // true as a bool and unchanged as a double. An array reads as false and zero.
    const Case cases[] = {
        {Value(), false, 0, 0},
        {Value(true), true, 1, 1},
        {Value(0), false, 0, 0},
        {Value(-3), true, -3, -3},
        {Value(12.7), true, 12, 12.7},
        {Value("YES"), true, 0, 0},
        {Value("true"), true, 0, 0},
        {Value("no"), false, 0, 0},
        {Value("14.5"), true, 14, 14.5},
        {Value("14pt"), false, 0, 0},
        {Value(1e300), true, 0, 1e300},
        {Value::array({1}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        defaults.setObject("key", c.stored);
        EXPECT_EQ(defaults.boolForKey("key"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("key"), c.asInteger);
        EXPECT_EQ(defaults.doubleForKey("key"), c.asDouble);
    }
}

TEST(UserDefaults, ObserversAreToldEachChangedKeyUntilRemoved) {
    TempDir folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    std::vector<std::string> told;
    // The observer reads the store from inside the notification, so the store has to allow that
    // while it is telling its observers.
    const auto identifier = defaults.addObserver([&](const std::string& key) {
        // The change is in place when observers hear of it.
        told.push_back(key + "=" + (defaults.object(key) ? defaults.object(key)->dump() : "none"));
    });
    defaults.setInteger("a", 1);
    defaults.setInteger("a", 1);
    defaults.remove("a");
    defaults.removeObserver(identifier);
    defaults.setBool("b", true);
    // Setting "a" to 1 a second time is told again although the value is the same. The change to
    // "b" is missing because the observer was removed before it.
    EXPECT_EQ(told, (std::vector<std::string>{"a=1", "a=1", "a=none"}));
}

// A value set to what is stored already writes nothing (the file is rewritten by renaming a new one
// over it, so a write gives it another inode), and a batch of changes is written once.
TEST(UserDefaults, WritesOnlyChangesAndABatchOnce) {
    TempDir folder;
    const fs::path file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    // Gives 0 when the file does not exist, which lets the first check below tell a file that was
    // written from one that was not.
    auto inode = [&] {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    defaults.setObjects({{"rows", Value::array({1.5, 0})}, {"path", "/a b"}});
    const auto written = inode();
    ASSERT_NE(written, 0u);
    // A null value asks for the key to be removed. "gone" was never stored, so this changes
    // nothing and must not cause a write.
    defaults.setObjects({{"rows", Value::array({1.5, 0})}, {"path", "/a b"}, {"gone", nullptr}});
    defaults.setString("path", "/a b");
    EXPECT_EQ(inode(), written);
    // One differing value among several is enough for a new file.
    defaults.setObjects({{"rows", Value::array({1.5, 0})}, {"path", "/c"}});
    EXPECT_NE(inode(), written);
    EXPECT_EQ(UserDefaults(file).stringValue("path"), "/c");

    // Changes in a batch are there at once and written once, when the batch ends.
    const auto beforeBatch = inode();
    {
        // The batch ends with this block, when its destructor runs. Until then readings give the
        // new values, isSaved() is false and the file on disk is still the old one.
        UserDefaults::Batch batch(defaults);
        defaults.setString("recent", "/d");
        defaults.setObjects({{"path", "/d"}});
        EXPECT_EQ(defaults.stringValue("path"), "/d");
        EXPECT_FALSE(defaults.isSaved());
        EXPECT_EQ(inode(), beforeBatch);
    }
    EXPECT_TRUE(defaults.isSaved());
    EXPECT_EQ(UserDefaults(file).stringValue("recent"), "/d");
}

// Valid JSON is not enough: the top level has to be an object, so an array or a string is set
// aside like broken text. Nothing is rescued from a damaged file either; the 14 in the first case
// is readable, yet the key is absent afterwards.
TEST(UserDefaults, AFileThatCannotBeUsedIsKeptAsideAndTheStoreStartsEmpty) {
    struct Case { const char* name; std::string contents; };
    const Case cases[] = {
        {"not JSON", "{\"QuorvexFontSize\": 14,"},
        {"an array", "[1, 2, 3]"},
        {"a string", "\"settings\""},
        {"empty", ""},
        {"not UTF-8", "{\"key\": \"\xFF\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string file = folder.write("defaults.json", c.contents);
        // An earlier backup is never replaced.
        folder.write("defaults.json.bak", "older backup");

        Reports reports;
        UserDefaults defaults(file, reports.reporter());
        EXPECT_EQ(defaults.object("QuorvexFontSize"), std::nullopt);
        ASSERT_EQ(reports.sentences.size(), 1u);
        // "defaults.json.bak" is taken, so the damaged file gets the next free name, ending in
        // ".1", and the report has to mention that name.
        EXPECT_NE(reports.sentences[0].find("defaults.json.bak.1"), std::string::npos) << reports.sentences[0];
        // The file was moved, not copied. Nothing stands at its name until the first change is
        // saved.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(TempDir::read(folder.file("defaults.json.bak.1")), c.contents);
        EXPECT_EQ(TempDir::read(folder.file("defaults.json.bak")), "older backup");

        defaults.setInteger("QuorvexFontSize", 15);
        EXPECT_TRUE(defaults.isSaved());
        EXPECT_EQ(UserDefaults(file).integerValue("QuorvexFontSize"), 15);
        // Saving new settings leaves the backup as it was.
        EXPECT_EQ(TempDir::read(folder.file("defaults.json.bak.1")), c.contents);
    }
}

// The folder goes to the backup name together with what is inside, which frees its name for a
// regular file at the next save.
TEST(UserDefaults, AFolderInPlaceOfTheFileIsMovedAsideWhole) {
    TempDir folder;
    const fs::path file = folder.path() / "defaults.json";
    fs::create_directory(file);
    folder.write("defaults.json/inside", "kept");
    Reports reports;
    UserDefaults defaults(file, reports.reporter());
    EXPECT_EQ(reports.sentences.size(), 1u);
    EXPECT_EQ(TempDir::read(folder.file("defaults.json.bak/inside")), "kept");
    defaults.setBool("b", true);
    EXPECT_EQ(UserDefaults(file).boolValue("b"), true);
}

// A FIFO, a link (to a device or to another of the user's files) or a file of gigabytes at the
// settings' name: the store starts at once, says so in one sentence naming the file and what
// goes with it, and the next write never goes through the link.
TEST(UserDefaults, AnythingButARegularFileOfSettingsSizeIsSetAsideAndTold) {
    TempDir folder;
    const std::string other = folder.write("notes.txt", "the user's own text");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* problem;
    };
    // These have to be recognised before any reading starts. Opening a FIFO to read normally waits
    // for a writer, and /dev/zero never comes to an end.
    const Case cases[] = {
        {"FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, "it is not a regular file"},
        {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "it is a symbolic link"},
        {"link to another file", [&](const fs::path& at) { fs::create_symlink(other, at); }, "it is a symbolic link"},
        {"oversized",
         [](const fs::path& at) {
             // Creates an empty file and closes it at once; resize_file then extends it to
             // 1,073,741,824 bytes without writing any data, well above the 16.8 MB in the
             // message.
             std::ofstream{at};
             fs::resize_file(at, int64_t(1) << 30);
         },
         "it is larger than 16.8 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's position in the array gives each one a file name of its own, so no case meets
        // what an earlier one left in the shared folder.
        const fs::path file = folder.path() / ("defaults-" + std::to_string(&c - cases) + ".json");
        c.plant(file);
        Reports reports;
        UserDefaults defaults(file, reports.reporter());
        ASSERT_EQ(reports.sentences.size(), 1u);
        ASSERT_TRUE(defaults.setAsideNotice());
        // The sentence can also be asked for later, by code that was not listening when the store
        // was opened.
        EXPECT_EQ(*defaults.setAsideNotice(), reports.sentences[0]);
        EXPECT_NE(reports.sentences[0].find("\u201C" + file.string() + "\u201D could not be used: " + c.problem),
                  std::string::npos)
            << reports.sentences[0];
        EXPECT_NE(reports.sentences[0].find("the documents of the last session and the recent documents start empty"),
                  std::string::npos);
        defaults.setBool("b", true);
        EXPECT_TRUE(defaults.isSaved());
        // symlink_status looks at the name itself and does not follow a link. A link still in
        // place would fail here even if it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(UserDefaults(file).boolValue("b"), true);
    }
    // Checked after all cases: neither setting the link aside nor saving afterwards changed the
    // file it led to.
    EXPECT_EQ(TempDir::read(other), "the user's own text");
}

TEST(UserDefaults, AFailedWriteKeepsTheChangeInMemoryAndIsReportedOnce) {
    TempDir folder;
    // A file where the folder should be makes every write fail, also for the superuser.
    const std::string blocker = folder.write("config", "not a folder");
    const fs::path file = fs::path(blocker) / "defaults.json";
    Reports reports;
    UserDefaults defaults(file, reports.reporter());
    // Both changes fail to reach the disk, but the second failure adds no second sentence.
    defaults.setInteger("first", 1);
    defaults.setString("second", "two");
    EXPECT_FALSE(defaults.isSaved());
    ASSERT_EQ(reports.sentences.size(), 1u);
    EXPECT_NE(reports.sentences[0].find("could not be saved"), std::string::npos);
    EXPECT_EQ(defaults.integerValue("first"), 1);
    EXPECT_EQ(defaults.stringValue("second"), "two");
    EXPECT_EQ(TempDir::read(blocker), "not a folder");

    // Once writing works again, the next change saves everything kept so far.
    fs::remove(blocker);
    // A save writes the whole store, so this one change also brings "first" and "second" to the
    // disk.
    defaults.setBool("third", true);
    EXPECT_TRUE(defaults.isSaved());
    UserDefaults reread(file);
    EXPECT_EQ(reread.integerValue("first"), 1);
    EXPECT_EQ(reread.stringValue("second"), "two");
    EXPECT_EQ(reread.boolValue("third"), true);
    // The save that works again is not reported.
    EXPECT_EQ(reports.sentences.size(), 1u);
}

TEST(UserDefaults, AReadOnlyFolderLeavesTheFileAsItWas) {
    // The superuser may write regardless of permissions, so the test needs an ordinary user for
    // the read-only folder to have an effect.
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    TempDir folder;
    const std::string file = folder.write("defaults.json", "{\"kept\": true}");
    ::chmod(folder.path().c_str(), 0500);
    Reports reports;
    {
        // With mode 0500 the file can be read but no new file can be created beside it, so the
        // save that would replace it fails. The store's whole life falls into this period; the
        // folder becomes writable again only after the block.
        UserDefaults defaults(file, reports.reporter());
        defaults.setBool("kept", false);
        // The same value again, while the first save is still outstanding: the change stays in
        // memory and the failure is not told twice.
        defaults.setBool("kept", false);
        EXPECT_EQ(defaults.boolValue("kept"), false);
        EXPECT_FALSE(defaults.isSaved());
    }
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(reports.sentences.size(), 1u);
    EXPECT_EQ(TempDir::read(file), "{\"kept\": true}");
}

// A settings folder that is a symbolic link is used neither way: the settings behind it stay as
// they are, nothing is written through it, and one sentence says so.
TEST(UserDefaults, ASettingsFolderThatIsALinkIsNeitherReadNorWritten) {
    TempDir folder;
    fs::create_directories(folder.path() / "elsewhere");
    const std::string behind = folder.write("elsewhere/defaults.json", "{\"QuorvexFontSize\": 20}");
    fs::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "config");
    Reports reports;
    UserDefaults defaults(folder.path() / "config" / "defaults.json", reports.reporter());
    // The 20 behind the link is not picked up, so the store starts without the key.
    EXPECT_FALSE(defaults.contains("QuorvexFontSize"));
    ASSERT_TRUE(defaults.setAsideNotice());
    EXPECT_NE(defaults.setAsideNotice()->find("is a symbolic link"), std::string::npos) << *defaults.setAsideNotice();
    defaults.setInteger("QuorvexFontSize", 14);
    defaults.setBool("QuorvexShowsInvisibles", true);
    EXPECT_EQ(defaults.integerValue("QuorvexFontSize"), 14);
    EXPECT_FALSE(defaults.isSaved());
    EXPECT_EQ(TempDir::read(behind), "{\"QuorvexFontSize\": 20}");
    // The folder behind the link still has its single entry, so no backup or half-written file was
    // put there.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "elsewhere"), fs::directory_iterator()), 1);
    // Opening the store produced the one sentence. The two changes that could not be saved
    // afterwards added none.
    EXPECT_EQ(reports.sentences, std::vector<std::string>{*defaults.setAsideNotice()});
}

// The window listens only once it is up: a save that failed before is told to it then, once.
TEST(UserDefaults, AFailedSaveIsToldToAReporterSetLater) {
    TempDir folder;
    const std::string blocker = folder.write("config", "not a folder");
    Reports early, window;
    UserDefaults defaults(fs::path(blocker) / "defaults.json", early.reporter());
    // This save fails while only the first reporter is listening.
    defaults.setInteger("first", 1);
    // Setting a reporter while a failure is outstanding tells it at once. The failing change that
    // follows adds nothing, so the window has exactly one sentence, the same one the first
    // reporter received.
    defaults.setReporter(window.reporter());
    defaults.setInteger("second", 2);
    ASSERT_EQ(window.sentences.size(), 1u);
    EXPECT_EQ(window.sentences, early.sentences);
    // Saved again, nothing is left to tell a later listener.
    fs::remove(blocker);
    // A successful save clears the outstanding failure, so the reporter set after it hears
    // nothing.
    defaults.setInteger("third", 3);
    Reports later;
    defaults.setReporter(later.reporter());
    EXPECT_TRUE(later.sentences.empty());
}
