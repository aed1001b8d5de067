/*
 * Checks which journal folders the sweep deletes and how the registry keeps it away from folders
 * in use. Tests build folders with chosen ages under the fixture's root, sweep once or more and
 * look at what is left. A journal holds its folder through a count in the registry, and the sweep
 * spares a folder while that count stands. Symbolic links are tested throughout, since a link
 * could lead a deletion or a write out of the root.
 */
#include <gtest/gtest.h>

#include "Engine/JournalManifest.hpp"
#include "Engine/JournalRegistry.hpp"
#include "Journal/JournalFixture.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

class JournalSweepTest : public testing::JournalFixture {
protected:
    // A journal folder as an earlier run left it: a manifest naming documentPath (or none) and an
    // "ops", everything last modified daysAgo days before now.
    fs::path leftJournal(const std::string& name, std::optional<std::string> documentPath, double daysAgo) {
        fs::path folder = root / name;
        fs::create_directories(folder);
        if (documentPath) {
            // Only the path is filled in, as the sweep cases turn on where the document was and
            // how old the folder is.
            JournalManifest manifest;
            manifest.path = *documentPath;
            dir.write(fs::relative(folder / "manifest.json", dir.path()).string(), manifest.encode());
        }
        dir.write(fs::relative(folder / "ops", dir.path()).string(), "\x01");
        // Ageing comes last, because creating files in the folder sets its modification time to
        // the present.
        age(folder, daysAgo);
        return folder;
    }

    void age(const fs::path& folder, double daysAgo) {
        // Fractions of a day count: 0.001 days is 86.4 seconds.
        auto when = Clock::to_time_t(now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(daysAgo * 86'400)));
        for (const auto& entry : fs::directory_iterator(folder)) setModified(entry.path(), when, 0);
        setModified(folder, when, 0);
    }

    void sweep() { EditJournal::removeStaleJournals(root, now); }

    // Fixed once per test, so the ages given to folders and the sweep are measured from the same
    // moment.
    Clock::time_point now = Clock::now();
};

TEST_F(JournalSweepTest, RemovesGoneAndOldJournalsOnly) {
    const std::string missingFile = (dir.path() / "deleted.txt").string();
    // Its parent folder is missing too, as when a volume is not mounted, so the file may come
    // back.
    const std::string unmountedFile = "/nonexistent-volume-for-tests/data/file.txt";
    struct Case {
        const char* name;
        std::optional<std::string> document;
        double daysAgo;
        bool removed;
    };
    // A journal goes at once if its document is missing from a folder that exists. Otherwise it
    // goes by age, with the limit between 29 and 31 days, even if the document is still there. A
    // relative path says nothing certain about a missing file, so it falls under the age rule.
    const std::vector<Case> cases = {
        {"file deleted a minute ago", missingFile, 0.001, true},
        {"file exists, 29 days", documentPath, 29, false},
        {"file exists, 31 days", documentPath, 31, true},
        {"folder of the file missing, fresh", unmountedFile, 1, false},
        {"folder of the file missing, 31 days", unmountedFile, 31, true},
        {"relative path in the manifest", std::string("deleted.txt"), 1, false},
        {"no manifest, fresh", std::nullopt, 29, false},
        {"no manifest, 31 days", std::nullopt, 31, true},
    };
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        folders.push_back(leftJournal("case" + std::to_string(i), cases[i].document, cases[i].daysAgo));
    }
    sweep();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(!fs::exists(folders[i]), cases[i].removed) << cases[i].name;
    }
}

TEST_F(JournalSweepTest, NewestEntryKeepsAnOldFolder) {
    fs::path folder = leftJournal("mixed", std::nullopt, 40);
    // Changing a file's time leaves the folder's own at 40 days, so this one entry, a day old, is
    // what keeps it.
    setModified(folder / "ops", Clock::to_time_t(now - std::chrono::hours(24)), 0);
    sweep();
    EXPECT_TRUE(fs::exists(folder));
}

TEST_F(JournalSweepTest, NeverRemovesAFolderInUse) {
    // The live journal's document is gone and its folder old.
    journal->setBaseline(*file, buffer.get());
    fs::remove(documentPath);
    // With the document gone and everything 60 days old, both reasons for removal apply and only
    // the registration holds the folder.
    age(journal->directory(), 60);
    sweep();
    EXPECT_TRUE(fs::exists(journal->manifestPath()));

    // Registered through a path with a symbolic link and a doubled separator: the same folder.
    fs::create_directory_symlink(root, dir.path() / "link");
    // The second journal registers before the first lets go, so the folder stays in use
    // throughout, provided both spellings lead to one key.
    auto second = std::make_unique<EditJournal>(dir.path() / "link//" / journal->directory().filename(), clock);
    journal.reset();
    sweep();
    EXPECT_TRUE(fs::exists(second->directory()));
    second.reset();
    sweep();
    // Once the last journal is gone the same sweep does remove it, which shows that the
    // registration was what had kept it.
    EXPECT_FALSE(fs::exists(root / EditJournal::directory(documentPath, root).filename()));
}

TEST_F(JournalSweepTest, NeverFollowsASymbolicLink) {
    // A link in the root to an old folder elsewhere, and an old journal folder holding a link.
    testing::TempDir outside;
    fs::path elsewhere = outside.path() / "folder";
    fs::create_directory(elsewhere);
    std::string kept = outside.write("folder/keep.txt", "keep");
    // A time in January 1970 makes the target old enough to go if the sweep looked through the
    // link.
    setModified(kept, 1'000'000, 0);
    setModified(elsewhere, 1'000'000, 0);
    fs::create_directories(root);
    fs::create_directory_symlink(elsewhere, root / "linked");

    fs::path old = leftJournal("old", std::nullopt, 45);
    fs::create_symlink(elsewhere, old / "bytes");
    // The link itself is dated, not its target. Adding it also renewed the folder's time, hence
    // the second setting below.
    setModified(old / "bytes", Clock::to_time_t(now - std::chrono::hours(24 * 45)), 0);
    setModified(old, Clock::to_time_t(now - std::chrono::hours(24 * 45)), 0);

    sweep();
    // The folder goes together with the link in it, while the file behind the link keeps its
    // contents.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
    EXPECT_EQ(testing::TempDir::read(kept), "keep");
}

TEST_F(JournalSweepTest, MissingRootIsNoError) {
    // Nothing to assert: an exception would fail the test.
    EditJournal::removeStaleJournals(dir.path() / "none", now);
}

TEST(JournalRegistry, CountsEachJournalOnAFolder) {
    testing::TempDir dir;
    fs::path folder = dir.path() / "a" / "b";
    std::string key = JournalRegistry::registerDirectory(folder).key;
    EXPECT_TRUE(fs::is_directory(folder));
    // The second registration returns the same key and raises the count to two, so one release is
    // not enough to free the folder.
    EXPECT_EQ(JournalRegistry::registerDirectory(folder).key, key);
    JournalRegistry::unregisterDirectory(key);
    EXPECT_TRUE(JournalRegistry::isInUse(folder));
    JournalRegistry::removeUnlessInUse(folder);
    EXPECT_TRUE(fs::exists(folder));
    JournalRegistry::unregisterDirectory(key);
    EXPECT_FALSE(JournalRegistry::isInUse(folder));

    // The count must not fall below zero, or the next registration would bring it back to zero and
    // leave a folder in use unprotected.
    JournalRegistry::unregisterDirectory(key); // never registered now: leaves nothing behind
    JournalRegistry::registerDirectory(folder);
    EXPECT_TRUE(JournalRegistry::isInUse(folder));
    JournalRegistry::unregisterDirectory(key);
    JournalRegistry::removeUnlessInUse(folder);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(JournalRegistry, RefusesAFolderThatIsASymbolicLink) {
    testing::TempDir dir;
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "journal");
    auto registration = JournalRegistry::registerDirectory(dir.path() / "journal");
    EXPECT_FALSE(registration.folderReady);
    // The key was handed out although the folder was refused, so it is released like any other.
    JournalRegistry::unregisterDirectory(registration.key);

    // A journal on such a folder writes nothing through it and never claims to hold the edits.
    EditJournal journal(dir.path() / "journal", std::make_shared<testing::FakeFlushClock>());
    journal.recordAppend(byteView("abc"));
    journal.recordSplice({0, 0}, {});
    // Edits that were not written must not be offered for replay.
    EXPECT_FALSE(journal.isReplayable());
    EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

} // namespace
} // namespace quorvex
