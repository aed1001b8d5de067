/*
 * Exercises the saved pattern list against real files in temporary folders: each change goes to
 * memory, then to the file, then out as a notification. Most tests change one library and open a
 * second one on the same path, so that what is compared was really read back from disk. Damaged or
 * unusable files are planted under the library's file name to show what is kept, what is moved
 * aside and when. Notifications and the location defaults are shared by all libraries of the
 * process, so the helpers filter by sender and the last test puts neutral defaults back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "Patterns/PatternLibrary.hpp"
#include "Support/TempDir.hpp"

namespace quorvex {
namespace {

using quorvex::testing::TempDir;
namespace fs = std::filesystem;

// Each call draws a new random id, so two records with the same name are still different records,
// and updating a freshly made one addresses nothing in the list.
SavedPattern named(std::string name, std::string pattern = "p") {
    return {UUID::random(), std::move(name), std::move(pattern), "", true, false, ""};
}

// Points the home and data folders into a fresh folder for one test.
class Environment {
public:
    Environment() {
        // Only variables that were set are stored, which lets the destructor tell an unset
        // variable from an empty one.
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        ::setenv("HOME", (temp.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        // Only the home folder is made; the data folder is left for the library to create on its
        // first write.
        fs::create_directories(temp.path() / "home");
    }
    // The body runs before the members are destroyed, so the variables stop pointing into temp
    // before temp itself goes.
    ~Environment() {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            auto found = saved_.find(name);
            if (found == saved_.end()) ::unsetenv(name);
            else ::setenv(name, found->second.c_str(), 1);
        }
    }
    // Kept apart from the constructor because the existence of this folder decides whether the
    // library can move there; a test can thus try the move without it first.
    fs::path makeICloudDrive() const {
        fs::path drive = temp.path() / "home/Library/Mobile Documents/com~apple~CloudDocs";
        fs::create_directories(drive);
        return drive;
    }

    TempDir temp;

private:
    std::map<std::string, std::string> saved_;
};

// Counts the notifications of one library.
struct NotificationCount {
    // observe is static and reports the changes of every library, so the sender's address picks
    // out the one counted. The callback holds this and a reference to the library: the object must
    // stay where it was built, and the library must outlive it.
    explicit NotificationCount(const PatternLibrary& library)
        : observation(PatternLibrary::observe([this, &library](PatternLibrary& sender) {
              if (&sender == &library) ++count;
          })) {}
    int count = 0;
    // Declared after count, so count is already zero when the callback is registered.
    PatternLibrary::Observation observation;
};

// Gives the names in list order, so comparisons with it check the order as well as the contents.
std::vector<std::string> names(const PatternLibrary& library) {
    std::vector<std::string> out;
    for (const auto& record : library.patterns()) out.push_back(record.name);
    return out;
}

TEST(PatternLibrary, ChangesAreWrittenInOrderAndReadBack) {
    TempDir temp;
    fs::path file = temp.path() / "Quorvex/Saved Patterns.json";
    PatternLibrary library(file);
    EXPECT_TRUE(library.patterns().empty());
    // Opening a library on a missing path creates nothing; the file and its folder appear with the
    // first change.
    EXPECT_FALSE(fs::exists(file));

    SavedPattern first = named("first", "a/b");
    SavedPattern second = named("second");
    // The result is an optional error, so EXPECT_FALSE means that the write succeeded.
    EXPECT_FALSE(library.add(first));
    EXPECT_FALSE(library.add(second));
    EXPECT_FALSE(library.add(named("third")));
    first.note = "edited";
    // The record is found by its id, and it keeps its place: "first" is still ahead of "third"
    // below.
    EXPECT_FALSE(library.update(first));
    EXPECT_FALSE(library.remove(second.id));

    EXPECT_EQ(TempDir::read(file.string()), SavedPatternFile::encode(library.patterns()));
    PatternLibrary reread(file);
    EXPECT_EQ(reread.patterns(), library.patterns());
    EXPECT_EQ(names(reread), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(reread.patterns()[0].note, "edited");
}

TEST(PatternLibrary, EveryLoadAndChangeNotifiesOnceAndAnUnknownUpdateNotAtAll) {
    TempDir temp;
    fs::path file = temp.path() / "Saved Patterns.json";
    int constructed = 0;
    // Registered before the library exists, to catch the notification sent by its constructor.
    // There is no address to compare yet, so the sender is recognised by its file.
    auto early = PatternLibrary::observe([&](PatternLibrary& sender) {
        if (sender.fileURL() == file) ++constructed;
    });
    PatternLibrary library(file);
    EXPECT_EQ(constructed, 1);

    // Created after the constructor's notification, so the count covers the three changes alone:
    // add, update and remove.
    NotificationCount notifications(library);
    SavedPattern record = named("x");
    library.add(record);
    library.update(record);
    library.remove(record.id);
    EXPECT_EQ(notifications.count, 3);

    // An unchanged time stamp shows that updating an unknown record doesn't rewrite the file, not
    // even with the same contents.
    auto stamp = fs::last_write_time(file);
    EXPECT_FALSE(library.update(named("unknown")));
    EXPECT_EQ(notifications.count, 3);
    EXPECT_EQ(fs::last_write_time(file), stamp);

    library.reloadIfChangedOnDisk();
    EXPECT_EQ(notifications.count, 3) << "nothing changed on disk";
}

TEST(PatternLibrary, AFailedWriteKeepsTheChangeInMemoryAndStillNotifies) {
    TempDir temp;
    temp.write("blocker", "a file where a folder should be");
    // No folder can be created below a regular file, whatever the user's rights, so this write
    // fails reliably even when the tests run as root.
    PatternLibrary library(temp.path() / "blocker/Quorvex/Saved Patterns.json");
    NotificationCount notifications(library);
    std::optional<PatternLibraryError> error = library.add(named("kept"));
    ASSERT_TRUE(error);
    EXPECT_NE(std::string(error->what()).find("could not be created"), std::string::npos) << error->what();
    EXPECT_EQ(names(library), std::vector<std::string>{"kept"});
    EXPECT_EQ(notifications.count, 1);
}

TEST(PatternLibrary, ADamagedFileKeepsTheListAndIsBackedUpBeforeItIsReplaced) {
    // Each text is well-formed JSON with one defect, so it is refused for its shape and not by the
    // parser. The first lacks "note", the second has null for a string.
    const std::pair<const char*, std::string> damaged[] = {
        {"missing key", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","pattern":"b",)"
                        R"("replacement":"","isRegularExpression":false,"isCaseSensitive":true}])"},
        {"null", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":null,"pattern":"b",)"
                 R"("replacement":"","isRegularExpression":false,"isCaseSensitive":true,"note":""}])"},
        {"bad UUID", R"([{"id":"not-a-uuid","name":"a","pattern":"b","replacement":"",)"
                     R"("isRegularExpression":false,"isCaseSensitive":true,"note":""}])"},
        {"not an array", R"({"patterns":[]})"},
    };
    for (const auto& [what, content] : damaged) {
        SCOPED_TRACE(what);
        TempDir temp;
        fs::path file = temp.path() / "Saved Patterns.json";
        fs::path olderBackup = temp.path() / "Saved Patterns.json.bak";
        fs::path backup = temp.path() / "Saved Patterns.json.bak.1";
        // Occupies the plain backup name, which forces the next backup to the numbered name
        // ".bak.1".
        temp.write("Saved Patterns.json.bak", "an older backup");
        PatternLibrary library(file);
        library.add(named("one"));
        library.add(named("two"));

        temp.write("Saved Patterns.json", content);
        // A failed reload leaves the two records in memory and only raises the unreadable flag;
        // the damaged bytes stay on disk until the next change.
        library.reload();
        EXPECT_EQ(names(library), (std::vector<std::string>{"one", "two"}));
        EXPECT_TRUE(library.isFileUnreadable());
        EXPECT_EQ(TempDir::read(file.string()), content) << "loading never writes";

        // This change first moves the damaged file aside, then writes the last good list plus the
        // new record, and so clears the flag.
        EXPECT_FALSE(library.add(named("three")));
        EXPECT_EQ(TempDir::read(backup.string()), content);
        EXPECT_EQ(TempDir::read(olderBackup.string()), "an older backup") << "an older backup is never replaced";
        EXPECT_FALSE(library.isFileUnreadable());
        EXPECT_EQ(names(PatternLibrary(file)), (std::vector<std::string>{"one", "two", "three"}));

        // The file is readable again by now, so this change has nothing to set aside and the
        // backup must keep the damaged contents.
        library.add(named("four"));
        EXPECT_EQ(TempDir::read(backup.string()), content) << "only the unreadable file is kept";
    }
}

// Unlike a reload, a first load has no earlier list to fall back on, so the add writes a single
// record. The old contents survive in ".bak", which is free here and needs no number.
TEST(PatternLibrary, ADamagedFileAtLaunchGivesAnEmptyListAndTheNextAddKeepsOnlyThatRecord) {
    TempDir temp;
    const std::string content = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a"}])";
    fs::path file = temp.write("Saved Patterns.json", content);
    PatternLibrary library(file);
    EXPECT_TRUE(library.patterns().empty());
    EXPECT_TRUE(library.isFileUnreadable());
    library.add(named("only"));
    EXPECT_EQ(names(PatternLibrary(file)), std::vector<std::string>{"only"});
    EXPECT_EQ(TempDir::read(file.string() + ".bak"), content);
}

// Whatever stands at the file's name, the library loads at once with an empty list and a sentence
// naming the file; the next change moves that thing aside whole (a link's target is never
// written) and writes a private file of its own.
TEST(PatternLibrary, AnUnusableFileIsToldAndSetAsideWithoutTouchingWhatItPointsTo) {
    struct Case {
        const char* name;
        // Puts the obstacle at the first path; the second is an unrelated file that a link can
        // point to and that must come through unchanged.
        std::function<void(const fs::path&, const fs::path& other)> plant;
        const char* problem;
    };
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so the
    // library has to judge the kind of file before it reads. A test that hangs here points to that
    // check.
    const Case cases[] = {
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "is a folder"},
        {"FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }, "is not a regular file"},
        {"link to /dev/zero", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
         "is a symbolic link"},
        {"link to another file", [](const fs::path& at, const fs::path& other) { fs::create_symlink(other, at); },
         "is a symbolic link"},
        {"oversized",
         [](const fs::path& at, const fs::path&) {
             // Creates the empty file that resize_file needs. The braces matter: with parentheses
             // this would declare a variable named at.
             std::ofstream{at};
             fs::resize_file(at, int64_t(1) << 30);
         },
         "is larger than 8.4 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path other = temp.write("notes.txt", "the user's own text");
        ::chmod(other.c_str(), 0644);
        const fs::path file = temp.path() / "Saved Patterns.json";
        c.plant(file, other);
        // symlink_status looks at the entry itself, so for a link these are the link's own bits
        // and not its target's. They are compared with the backup's at the end.
        const mode_t plantedMode = fs::symlink_status(file).permissions() == fs::perms::unknown
                                       ? 0
                                       : mode_t(fs::symlink_status(file).permissions());

        PatternLibrary library(file);
        EXPECT_TRUE(library.patterns().empty());
        ASSERT_TRUE(library.unreadableNotice());
        EXPECT_NE(library.unreadableNotice()->find("\u201C" + file.string() + "\u201D could not be used: it " +
                                                   c.problem + "."),
                  std::string::npos)
            << *library.unreadableNotice();

        // A successful change also withdraws the notice, since the file at that name is now the
        // library's own.
        EXPECT_FALSE(library.add(named("one")));
        EXPECT_FALSE(library.unreadableNotice());
        EXPECT_EQ(TempDir::read(other.string()), "the user's own text");
        // Had the private mode been set through the link, the target would now have 0600 instead
        // of 0644.
        EXPECT_EQ(fs::status(other).permissions(), fs::perms(0644));
        // Checked without following links: a link to a regular file would pass a plain status
        // check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(fs::symlink_status(file).permissions(), fs::perms(0600));
        EXPECT_EQ(names(PatternLibrary(file)), std::vector<std::string>{"one"});
        const fs::path backup = temp.path() / "Saved Patterns.json.bak";
        EXPECT_TRUE(fs::exists(fs::symlink_status(backup)));
        EXPECT_EQ(mode_t(fs::symlink_status(backup).permissions()), plantedMode) << "the backup keeps its bits";
    }
}

TEST(PatternLibrary, TwoInstancesSeeEachOthersChangesThroughTheNotification) {
    TempDir temp;
    fs::path file = temp.path() / "Saved Patterns.json";
    PatternLibrary left(file);
    PatternLibrary right(file);
    NotificationCount rightNotifications(right);

    left.add(named("from left"));
    // The right library has reread the file by the time add returns, with no call on it.
    EXPECT_EQ(names(right), std::vector<std::string>{"from left"});
    // One change on the left gives one notification from the right, so the reload doesn't echo
    // back and forth between the two.
    EXPECT_EQ(rightNotifications.count, 1);

    // The right list already holds the left's record, so writing the whole list loses nothing.
    right.add(named("from right"));
    EXPECT_EQ(names(left), (std::vector<std::string>{"from left", "from right"}));
    EXPECT_EQ(left.patterns(), right.patterns());
}

TEST(PatternLibrary, OutsideChangesAreReadWhenTheApplicationBecomesActive) {
    TempDir temp;
    fs::path file = temp.path() / "Saved Patterns.json";
    PatternLibrary library(file);
    library.add(named("mine"));

    // Another machine rewrites the file (through a sync client), within the same clock tick.
    std::vector<SavedPattern> theirs = {named("theirs")};
    fs::path incoming = temp.write("incoming", SavedPatternFile::encode(theirs));
    // The rename swaps in a complete file in one step. Its modification time may equal the one the
    // library last saw, so the time alone can't reveal the change.
    fs::rename(incoming, file);
    library.reloadIfChangedOnDisk();
    EXPECT_EQ(library.patterns(), theirs);

    fs::remove(file);
    library.reloadIfChangedOnDisk();
    // A file that has gone counts as an empty list, whereas a damaged one leaves the list in
    // memory as it was.
    EXPECT_TRUE(library.patterns().empty());
}

TEST(PatternLibrary, SuggestedNamesAreCutAndNumbered) {
    TempDir temp;
    PatternLibrary library(temp.path() / "Saved Patterns.json");
    for (const char* name : {"New Pattern", "New Pattern 2", "Pattern", "caf\u00e9"}) library.add(named(name));

    const std::string thirtyTwo(32, 'x');
    const std::string forty(40, 'y');
    // The limit counts characters as a reader sees them. Cutting after 32 scalars would leave 31
    // letters and a bare "e" without its accent; the expected name keeps the accent and adds the
    // ellipsis.
    const std::string accents = std::string(31, 'a') + "e\u0301e\u0301";  // 33 characters, 35 scalars
    struct Case {
        std::string text;
        std::string expected;
    };
    // Numbering takes the first free number: "New Pattern" and "New Pattern 2" are saved, so 3
    // follows. Exactly 32 characters stay whole, while 40 are cut to 32 plus an ellipsis.
    const Case cases[] = {
        {"New Pattern", "New Pattern 3"},
        {"", "Pattern 2"},
        {"  spaced  ", "  spaced  "},
        {thirtyTwo, thirtyTwo},
        {forty, std::string(32, 'y') + "\u2026"},
        {accents, std::string(31, 'a') + "e\u0301\u2026"},
        {"cafe\u0301", "cafe\u0301 2"},  // canonically equal to a saved name
    };
    for (const Case& c : cases) EXPECT_EQ(library.suggestedName(c.text), c.expected) << c.text;
}

TEST(PatternLibrary, MovesToICloudDriveOnlyWhereItExists) {
    // Must come first: the default path is worked out from these variables, and being declared
    // first it is also destroyed last, after the libraries.
    Environment environment;
    bool remembered = false;
    int rememberedWrites = 0;
    // These functions serve the whole process and refer to the two local variables, so they have
    // to be replaced before the test returns.
    PatternLibrary::setLocationDefaults({[&] { return remembered; }, [&](bool kept) {
                                             remembered = kept;
                                             ++rememberedWrites;
                                         }});
    PatternLibrary library(PatternLibrary::defaultFileURL());
    EXPECT_EQ(library.fileURL(), environment.temp.path() / "data/Quorvex/Saved Patterns.json");
    library.add(named("local"));

    // No iCloud Drive: nothing moves, nothing is remembered, nothing is thrown.
    library.setKeptInICloud(true);
    EXPECT_FALSE(library.isKeptInICloud());
    EXPECT_EQ(rememberedWrites, 0);

    fs::path drive = environment.makeICloudDrive();
    fs::path iCloudFile = drive / "Quorvex/Saved Patterns.json";
    EXPECT_EQ(PatternLibrary::iCloudFileURL(environment.temp.path() / "home"), iCloudFile);

    // No file there yet: the list is written there and the default file goes.
    NotificationCount notifications(library);
    // The same call that did nothing above now succeeds, because the drive folder has been created
    // in between.
    library.setKeptInICloud(true);
    EXPECT_TRUE(library.isKeptInICloud());
    EXPECT_TRUE(remembered);
    EXPECT_EQ(notifications.count, 1);
    EXPECT_EQ(names(PatternLibrary(iCloudFile)), std::vector<std::string>{"local"});
    EXPECT_FALSE(fs::exists(PatternLibrary::defaultFileURL()));

    // Back, then to iCloud Drive again while a file waits there: it is adopted, the default kept.
    library.setKeptInICloud(false);
    EXPECT_FALSE(remembered);
    fs::create_directories(iCloudFile.parent_path());
    std::vector<SavedPattern> synced = {named("synced")};
    { std::ofstream(iCloudFile) << SavedPatternFile::encode(synced); }
    library.setKeptInICloud(true);
    // The waiting file wins: its list replaces the one in memory, and the two are not merged.
    EXPECT_EQ(library.patterns(), synced);
    // The switch back had written "local" to the default file, and adopting the other list leaves
    // that file alone.
    EXPECT_EQ(names(PatternLibrary(PatternLibrary::defaultFileURL())), std::vector<std::string>{"local"});

    // At launch the remembered choice moves a fresh library there.
    PatternLibrary launched(PatternLibrary::defaultFileURL());
    // The last switch left remembered true. The library has just loaded the default file, so this
    // call is what replaces "local" with the synced list.
    launched.adoptRememberedLocation();
    EXPECT_EQ(launched.fileURL(), iCloudFile);
    EXPECT_EQ(launched.patterns(), synced);
    // Replaces the functions that refer to this test's local variables, which are about to go out
    // of scope.
    PatternLibrary::setLocationDefaults({[] { return false; }, [](bool) {}});
}

} // namespace
} // namespace quorvex
