// Recovery of journaled edits when a file is opened: each prompt and answer through the window,
// and real crashes: the application typing in a child process killed with SIGKILL.
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "Application/RecoveryFixture.hpp"
#include "Engine/EditJournal.hpp"
#include "Support/ChildTest.hpp"
#include "Support/UnprivilegedRun.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// Lines enough that replacing "cat" leaves a rule pending over the file.
std::string pets() {
    std::string text;
    for (int line = 0; line < 3000; ++line) text += "cat " + std::to_string(line) + "\n";
    return text;
}

FindBar& replaceBar(Document& document) {
    document.view->showFindBar(true);
    return document.view->find().findBar();
}

TEST_F(RecoveryTest, ATouchedFileOffersRecoverAnywayAndAfterwardsThePlainPrompt) {
    const std::string path = temp.write("files/log.txt", "line\n");
    open(path);
    type("X");
    endSessionWithoutSaving();
    // Same bytes, a new modification time.
    struct timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);

    ModalAnswer prompt;
    auto document = openAnswering(path, "Recover Anyway", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text, "Recover unsaved changes to log.txt?");
    EXPECT_NE(prompt.informativeText.indexOf("The file has been modified since then."), -1);
    EXPECT_EQ(shownText(*document), "Xline\n");

    // A second crash before saving: the journal now describes the touched file.
    endSessionWithoutSaving();
    ModalAnswer again;
    document = openAnswering(path, "Recover", again);
    ASSERT_TRUE(again.seen);
    EXPECT_EQ(again.informativeText,
              "Quorvex did not quit normally the last time this file was open, and the changes made then were not "
              "saved. They can be restored now.");
    EXPECT_EQ(shownText(*document), "Xline\n");
}

// Three sets of unsaved changes to one file, each made in a session that set the earlier ones
// aside. Once the oldest was recovered and that session ended without a word too, the next opening
// still offers first the set whose last edit is the latest, with the time of that edit: recovering
// rewrites a set's files, not when its edits were made.
TEST_F(RecoveryTest, SetsAreOfferedByTheirLastEditNotByWhenTheirFilesWereWritten) {
    const std::string path = temp.write("files/sets.txt", "text\n");
    // Same bytes, a new modification time: every set is offered with Not Now.
    time_t touched = 1'000'000;
    auto touch = [&] {
        ++touched;
        struct timeval times[2] = {{touched, 0}, {touched, 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    };
    auto session = [&](std::vector<AlertsInTurn::Answer> answers, const QString& typed) {
        endSessionWithoutSaving();
        touch();
        AlertsInTurn alerts(std::move(answers));
        auto document = open(path);
        if (!typed.isEmpty()) type(typed);
        return document;
    };
    open(path);
    type("ONE ");
    session({{"Not Now"}}, "TWO ");
    session({{"Not Now"}, {"Not Now"}}, "THREE ");
    auto document = session({{"Not Now"}, {"Not Now"}, {"Recover Anyway"}}, "");
    ASSERT_EQ(shownText(*document), "ONE text\n");

    endSessionWithoutSaving();
    AlertsInTurn alerts({{"Recover Anyway"}});
    document = open(path);
    ASSERT_FALSE(alerts.texts.empty());
    EXPECT_EQ(shownText(*document), "THREE text\n");
    const std::string ops = bytesOf((EditJournal::numberedDirectory(journalFolder(path), 2) / "ops").string());
    const std::vector<JournalRecord> records = JournalRecord::decode(byteView(ops)).records;
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(alerts.informativeTexts[0].contains(QString::fromStdString(
        "Quorvex kept 3 sets of unsaved changes to sets.txt; these are the ones last made at " +
        JournalReplay::timeText(records.back().time) + ".")))
        << alerts.informativeTexts[0].toStdString();
}

TEST_F(RecoveryTest, AChangedFileCannotBeRecoveredAndNotNowKeepsTheJournalUntouched) {
    const std::string path = temp.write("files/data.txt", "original\n");
    open(path);
    type("edit ");
    endSessionWithoutSaving();
    replaceOnDisk(path, "another, longer text\n");
    const auto before = journalFiles(path);

    ModalAnswer prompt;
    auto document = openAnswering(path, "Not Now", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text, "The unsaved changes to data.txt can\u2019t be recovered");
    EXPECT_EQ(shownText(*document), "another, longer text\n");
    // This session's edits go to a journal of their own, also after a save of the file.
    type("new ");
    EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(bytesOf(path), "new another, longer text\n");
    ASSERT_TRUE(document->view->document()->journal());
    EXPECT_EQ(document->view->document()->journal()->directory(), EditJournal::numberedDirectory(journalFolder(path), 1));
    EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    EXPECT_EQ(journalFiles(path), before);

    // Discard, at the next opening, gives the journal the file as it is now.
    endSessionWithoutSaving();
    ModalAnswer discard;
    document = openAnswering(path, "Discard", discard);
    ASSERT_TRUE(discard.seen);
    EXPECT_EQ(document->view->journalRecoveryState(), EditJournal::RecoveryState::nothingToRecover);
    EXPECT_EQ(shownText(*document), "new another, longer text\n");
}

TEST_F(RecoveryTest, AFileSavedElsewhereIsNotOfferedItsEditsAgain) {
    const std::string path = temp.write("files/old.txt", "old\n");
    open(path);
    type("new ");
    delegate->saveAs();
    QFileDialog* dialog = panel();
    ASSERT_TRUE(dialog);
    const std::string copy = (folder / "new.txt").string();
    choose(dialog, copy);

    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(copy) && !delegate->isRunningJob(); }, deadline));
    endSessionWithoutSaving();
    ModalAnswer stale;
    auto reopened = openAnswering(path, "Recover", stale);
    EXPECT_FALSE(stale.seen);
    EXPECT_EQ(shownText(*reopened), "old\n");
}

// Replace All is one step of the history made of many splices; the journal replays it, its undo
// and its redo, so a crash after any of them brings back the text the user had, not more.
TEST_F(RecoveryTest, AReplaceAllUndoneOrRedoneComesBackAsTheUserLeftIt) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* replacement;
        std::vector<QKeySequence> keys; // after Replace All, in the text
        const char* typed;              // then, at the start of the text
        const char* recovered;
    };
    const QKeySequence undo(Qt::CTRL | Qt::Key_Z), redo(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    const Case cases[] = {
        {"undone", "é", "e", {undo}, "", "café é né\nété\n"},
        {"undone then redone", "é", "e", {undo, redo}, "", "cafe e ne\nete\n"},
        {"removed, undone, then typed over", "é", "", {undo}, "X", "Xcafé é né\nété\n"},
        {"redone, undone again, then typed", "é", "ée", {undo, redo, undo}, "Y", "Ycafé é né\nété\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.write("files/case" + std::to_string(&c - cases) + ".txt", "café é né\nété\n");
        auto document = open(path);
        DocumentView& view = *document->view;
        view.showFindBar(true);
        FindBar& bar = view.find().findBar();
        // The letters come from an input method, as from a keyboard without them.
        auto commit = [](QLineEdit* field, const char* text) {
            field->setFocus();
            QInputMethodEvent event;
            event.setCommitString(QString::fromUtf8(text));
            QApplication::sendEvent(field, &event);
        };
        commit(bar.searchField(), c.pattern);
        commit(bar.replacementField(), c.replacement);
        QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.replaceStatusText() == "5 replaced"; }, deadline))
            << bar.replaceStatusText().toStdString();
        QWidget* viewport = view.viewport();
        viewport->setFocus();
        for (const QKeySequence& key : c.keys) QTest::keySequence(viewport, key);
        if (*c.typed) type(QString::fromUtf8(c.typed));
        ASSERT_EQ(shownText(*document), c.recovered);

        endSessionWithoutSaving();
        ModalAnswer prompt;
        auto recovered = openAnswering(path, "Recover", prompt);
        ASSERT_TRUE(prompt.seen);
        EXPECT_EQ(shownText(*recovered), c.recovered);
    }
}

// A Replace All with too many matches to apply as edits stays pending over the file, and a session
// that ends with it pending leaves it in the journal: the next opening offers it back. Over a file
// that changed since, the opening says the changes cannot be recovered, and Not Now keeps them.
TEST_F(RecoveryTest, APendingReplaceAllComesBackOrIsToldWhenTheFileChanged) {
    const std::string text = pets();
    const std::string path = temp.write("files/pets.txt", text);
    auto document = open(path);
    FindBar& bar = replaceBar(*document);
    QTest::keyClicks(bar.searchField(), "cat");
    QTest::keyClicks(bar.replacementField(), "dog");
    QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->view->editModel()->isDirty(); }, deadline));
    const std::string replaced = [&] {
        std::string all = text;
        for (std::size_t at = 0; (at = all.find("cat", at)) != std::string::npos;) all.replace(at, 3, "dog");
        return all;
    }();
    auto shownThroughRule = [](Document& shown) {
        EditedDocument* edited = shown.view->document();
        const Bytes bytes = edited->displayBytes({0, edited->length()});
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_EQ(shownThroughRule(*document), replaced);

    endSessionWithoutSaving();
    ModalAnswer prompt;
    document = openAnswering(path, "Recover", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text, "Recover unsaved changes to pets.txt?");
    ASSERT_TRUE(document->view->editModel()->rule());
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasUnsavedEdits(); }, deadline));
    EXPECT_EQ(shownThroughRule(*document), replaced);

    endSessionWithoutSaving();
    replaceOnDisk(path, "cat and more\n");
    const auto before = journalFiles(path);
    ModalAnswer changed;
    document = openAnswering(path, "Not Now", changed);
    ASSERT_TRUE(changed.seen);
    EXPECT_EQ(changed.text, "The unsaved changes to pets.txt can\u2019t be recovered");
    EXPECT_FALSE(document->view->editModel()->rule());
    EXPECT_EQ(shownText(*document), "cat and more\n");
    EXPECT_EQ(journalFiles(path), before);
}

// A pending Replace All that finds nothing changes nothing, so it is no unsaved change: a session
// that ends with it pending (the last of two, the second over the first) leaves nothing to offer.
TEST_F(RecoveryTest, APendingReplaceAllThatFoundNothingIsNotOfferedBack) {
    const std::string text = pets();
    const std::string path = temp.write("files/pets.txt", text);
    auto document = open(path);
    FindBar& bar = replaceBar(*document);
    struct Step {
        const char *find, *replacement, *status;
    };
    for (const Step& step : {Step{"cat", "dog", "3000 replaced"}, Step{"zebra", "horse", "0 replaced"}}) {
        bar.searchField()->clear();
        bar.replacementField()->clear();
        QTest::keyClicks(bar.searchField(), step.find);
        QTest::keyClicks(bar.replacementField(), step.replacement);
        QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.replaceStatusText() == step.status; }, deadline))
            << bar.replaceStatusText().toStdString();
    }
    ASSERT_TRUE(document->view->editModel()->rule());
    EXPECT_FALSE(document->hasUnsavedEdits());

    endSessionWithoutSaving();
    ModalAnswer prompt;
    document = openAnswering(path, "Recover", prompt);
    EXPECT_FALSE(prompt.seen) << prompt.text.toStdString();
    EXPECT_FALSE(document->view->editModel()->rule());
    EXPECT_EQ(shownText(*document), text);
}

// Edits that add no text (deletions alone) leave the journal without added bytes. Recovered after
// a crash, they go on being journaled with what follows, so a second crash brings both back:
// nothing is said about a journal that cannot be written, and nothing else is replayed.
TEST_F(RecoveryTest, DeletionsAloneComeBackAndTheJournalGoesOnAfterThem) {
    const std::string path = temp.write("files/list.txt", "one\ntwo\nthree\n");
    auto document = open(path);
    // The session ends without saving; the next opening is asked, and Recover chosen.
    auto crashAndRecover = [&] {
        endSessionWithoutSaving();
        ModalAnswer prompt;
        document = openAnswering(path, "Recover", prompt);
        return prompt.seen;
    };
    edit(*document, {0, 4}, "");
    ASSERT_TRUE(crashAndRecover());
    ASSERT_EQ(shownText(*document), "two\nthree\n");
    EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    EXPECT_EQ(document->view->document()->journal()->writeProblem(), std::nullopt);

    edit(*document, {0, 4}, "");
    edit(*document, {0, 0}, "new ");
    ASSERT_TRUE(crashAndRecover());
    EXPECT_EQ(shownText(*document), "new three\n");
}

// A journal that holds edits but cannot be read is told as such, naming the file and what is
// wrong; it is never taken for "nothing to recover" nor for a file that changed, and Not Now
// leaves it as it is.
TEST_F(RecoveryTest, AnUnreadableJournalIsToldApartFromNothingToRecoverAndFromAChangedFile) {
    struct Case {
        const char* name;
        const char* file; // in the journal folder
        std::function<void(const fs::path&)> damage;
        const char* problem;
    };
    std::vector<Case> cases = {
        {"damaged manifest", "manifest.json", [](const fs::path& at) { std::ofstream(at) << "{\"version\":"; }, "is damaged"},
        {"manifest linked to /dev/zero", "manifest.json",
         [](const fs::path& at) {
             fs::remove(at);
             fs::create_symlink("/dev/zero", at);
         },
         "is a symbolic link"},
        {"FIFO for the records", "ops",
         [](const fs::path& at) {
             fs::remove(at);
             ::mkfifo(at.c_str(), 0600);
         },
         "is not a regular file"},
        {"folder for the records", "ops",
         [](const fs::path& at) {
             fs::remove(at);
             fs::create_directory(at);
         },
         "is a folder"},
        {"folder for the added bytes", "bytes",
         [](const fs::path& at) {
             fs::remove(at);
             fs::create_directory(at);
         },
         "is a folder"},
        // The typed text is in "bytes": it is kept, never emptied unread.
        {"records missing beside the added bytes", "ops", [](const fs::path& at) { fs::remove(at); }, "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            temp.write("files/" + std::string(c.file) + "-" + std::to_string(&c - cases.data()) + ".txt", "text\n");
        open(path);
        type("X");
        endSessionWithoutSaving();
        const fs::path damaged = journalFolder(path) / c.file;
        c.damage(damaged);
        const fs::path added = journalFolder(path) / "bytes";
        const std::string addedBefore = fs::is_regular_file(added) ? bytesOf(added.string()) : "";

        ModalAnswer prompt;
        auto document = openAnswering(path, "Not Now", prompt);
        ASSERT_TRUE(prompt.seen);
        const std::string name = fs::path(path).filename().string();
        EXPECT_EQ(prompt.text.toStdString(), "The unsaved changes to " + name + " can\u2019t be read");
        EXPECT_NE(prompt.informativeText.toStdString().find("The journal file \u201C" + damaged.string() + "\u201D " +
                                                            c.problem + "."),
                  std::string::npos)
            << prompt.informativeText.toStdString();
        EXPECT_EQ(prompt.informativeText.indexOf("changed since then"), -1);
        EXPECT_EQ(shownText(*document), "text\n");
        if (std::string_view(c.problem) != "is missing") {
            EXPECT_TRUE(fs::exists(fs::symlink_status(damaged))) << "Not Now leaves the journal as it is";
        }
        if (!addedBefore.empty()) { EXPECT_EQ(bytesOf(added.string()), addedBefore) << "the typed text is kept"; }
    }

    // Nothing recorded: no question at all.
    const std::string quiet = temp.write("files/quiet.txt", "quiet\n");
    open(quiet);
    endSessionWithoutSaving();
    ModalAnswer none;
    auto document = openAnswering(quiet, "Discard", none);
    EXPECT_FALSE(none.seen);
    EXPECT_EQ(shownText(*document), "quiet\n");
}

// Added bytes the user may not read are told like any other unreadable journal file, and Not Now
// leaves them as they are. The superuser reads any file whatever its bits, so as root this runs as
// an unprivileged user.
TEST_F(RecoveryTest, AddedBytesNobodyMayReadAreToldAndKept) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    const std::string path = temp.write("files/unreadable.txt", "text\n");
    open(path);
    type("X");
    endSessionWithoutSaving();
    const fs::path bytes = journalFolder(path) / "bytes";
    const auto before = journalFiles(path);
    fs::permissions(bytes, fs::perms::none);

    ModalAnswer prompt;
    auto document = openAnswering(path, "Not Now", prompt);
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(prompt.text.toStdString(), "The unsaved changes to unreadable.txt can\u2019t be read");
    EXPECT_NE(prompt.informativeText.toStdString().find("The journal file \u201C" + bytes.string() +
                                                        "\u201D cannot be opened (" + std::strerror(EACCES) + ")."),
              std::string::npos)
        << prompt.informativeText.toStdString();
    EXPECT_EQ(shownText(*document), "text\n");
    fs::permissions(bytes, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(journalFiles(path), before) << "Not Now leaves the journal as it is";
}

// A damaged "ops" is offered for recovery like any other journal, never dropped without a word:
// the product itself appends a stray 0xFF byte after a write that failed.
TEST_F(RecoveryTest, ADamagedOpsFileIsOfferedAndItsGoodRecordsComeBack) {
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        bool told; // the window says that the last changes could not be read
    };
    const Case cases[] = {
        {"0xFF appended", [](std::string ops) { return ops + "\xFF"; }, true},
        {"first byte changed", [](std::string ops) { return std::string("\x01").append(ops, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.write("files/damaged-" + std::to_string(&c - cases) + ".txt", "text\n");
        open(path);
        type("ABC");
        endSessionWithoutSaving();
        const fs::path ops = journalFolder(path) / "ops";
        const std::string damaged = c.damage(bytesOf(ops.string()));
        std::ofstream(ops, std::ios::binary) << damaged;

        ModalAnswer prompt;
        auto document = openAnswering(path, "Recover", prompt);
        ASSERT_TRUE(prompt.seen);
        EXPECT_EQ(prompt.text.toStdString(), "Recover unsaved changes to " + fs::path(path).filename().string() + "?");
        EXPECT_EQ(shownText(*document), "ABCtext\n");
        QMessageBox* notice =
            delegate->noticeAlert("The unsaved changes to " + fs::path(path).filename().string() + " were recovered in part");
        const bool told = notice && notice->informativeText().contains("could not be read; the document is as it was at ");
        EXPECT_EQ(told, c.told);
        if (notice) notice->accept();
        EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    }
}

// A replay that cannot be carried out changes nothing: the document stays as the file is, the
// window says why, and the journal's files stay as they were for a later try.
TEST_F(RecoveryTest, ARecoveryThatCannotBeCarriedOutKeepsTheJournalUntouched) {
    const std::string path = temp.write("files/kept.txt", "text\n");
    open(path);
    type("typed");
    endSessionWithoutSaving();
    const fs::path bytes = journalFolder(path) / "bytes";
    std::map<std::string, std::string> before;
    // Between the question and the answer another program damages the added bytes.
    AlertsInTurn alerts({{"Recover",
                          [&] {
                              std::ofstream(bytes, std::ios::binary) << "TYPED";
                              before = journalFiles(path);
                          }},
                         {"OK", nullptr}});
    auto document = open(path);
    ASSERT_EQ(alerts.texts.size(), 2u);
    EXPECT_EQ(alerts.texts[1], "Cannot Open File");
    EXPECT_EQ(alerts.informativeTexts[1].toStdString(),
              "The unsaved changes to kept.txt could not be recovered. The journal file \u201C" + bytes.string() +
                  "\u201D is damaged. They are kept for a later try.");
    EXPECT_EQ(shownText(*document), "text\n");
    type("more ");
    EXPECT_TRUE(document->view->journalHoldsEveryEdit()) << "in a journal of their own";
    EXPECT_EQ(journalFiles(path), before) << "nothing is recorded over the kept journal";
}

// A journal folder the application cannot make or write: the document opens, and the window
// says once that its changes are not protected.
TEST_F(RecoveryTest, AJournalFolderThatCannotBeWrittenIsToldInTheWindow) {
    // A file where the journals' folder should be stops the superuser too.
    std::ofstream(temp.path() / "journals") << "not a folder";
    const std::string path = temp.write("files/unprotected.txt", "text\n");
    auto document = open(path);
    EXPECT_EQ(shownText(*document), "text\n");
    EXPECT_FALSE(document->view->journalHoldsEveryEdit());
    QMessageBox* notice = sheetAlert();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice, delegate->noticeAlert());
    EXPECT_NE(notice->informativeText().indexOf("Changes to unprotected.txt are not being protected against a crash."),
              -1)
        << notice->informativeText().toStdString();
    EXPECT_NE(notice->informativeText().indexOf(QString::fromStdString((temp.path() / "journals").string())), -1);
    // Opened again in the same run, it is not said twice.
    const QString said = notice->informativeText();
    delegate->closeActiveDocument();
    open(path);
    EXPECT_EQ(delegate->noticeAlert()->informativeText(), said);
}

// A journal folder of the file that is not the user's (another user's, here made by root; a
// symbolic link) is left as it is: the document's changes go to a fresh numbered journal of the
// user's own, which the window says, and they come back after the session ends without saving.
TEST_F(RecoveryTest, AJournalFolderThatIsNotTheUsersGivesWayToOneOfTheirOwn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        const char* problem;
    } cases[] = {
        {"another user's folder",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             std::ofstream(folder / "ops") << "theirs";
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "belongs to another user."},
        {"a symbolic link",
         [&](const fs::path& folder) {
             fs::create_directories(temp.path() / "elsewhere");
             std::ofstream(temp.path() / "elsewhere" / "ops") << "theirs";
             fs::create_directory_symlink(temp.path() / "elsewhere", folder);
         },
         "is a symbolic link."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "another user's folder" && ::geteuid() != 0) continue; // only root makes one
        const std::string path = temp.write("files/" + std::string(c.name) + ".txt", "text\n");
        const std::string name = fs::path(path).filename().string();
        const fs::path foreign = journalFolder(path);
        fs::create_directories(foreign.parent_path());
        c.make(foreign);

        std::shared_ptr<Document> document;
        {
            AlertsInTurn alerts({}); // what is in the other folder is not for this user to judge
            document = open(path);
            EXPECT_TRUE(alerts.texts.empty()) << alerts.texts.front().toStdString();
        }
        type("MINE ");
        EXPECT_TRUE(document->view->journalHoldsEveryEdit());
        ASSERT_TRUE(document->view->document()->journal());
        EXPECT_EQ(document->view->document()->journal()->directory(), EditJournal::numberedDirectory(foreign, 1));
        QMessageBox* notice = delegate->noticeAlert("Changes to " + name + " have a journal of their own");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->informativeText().toStdString(),
                  "The folder \u201C" + foreign.string() + "\u201D " + c.problem + " Quorvex leaves it as it is: changes made to " +
                      name + " in this window are protected by a journal of their own.");
        EXPECT_FALSE(delegate->noticeAlert()) << "nothing says the changes are not protected";
        notice->accept();

        endSessionWithoutSaving();
        ModalAnswer recovery;
        document = openAnswering(path, "Recover", recovery);
        EXPECT_TRUE(recovery.seen);
        EXPECT_EQ(shownText(*document), "MINE text\n");
        EXPECT_EQ(bytesOf((foreign / "ops").string()), "theirs") << "the other folder is left as it is";
        EXPECT_TRUE(fs::exists(fs::symlink_status(foreign)));
        delegate->closeActiveDocument();
    }
}

// The child of the crash trial: the real window types into a file until it is killed. After each
// keystroke it reports how many it has typed and how many of them its journal made durable.
constexpr const char* kCrashFolder = "QUORVEX_CRASH_TRIAL_FOLDER";
// Set: the child first recovers what an earlier run left, as the user would, then types.
constexpr const char* kCrashRecovers = "QUORVEX_CRASH_TRIAL_RECOVERS";
constexpr int kReportDescriptor = 3; // where startChildTest puts the pipe

TEST(CrashTrialChild, DISABLED_TypesUntilKilled) {
    const char* folderText = std::getenv(kCrashFolder);
    if (!folderText) GTEST_SKIP() << "runs only as the child of the crash trial";
    const fs::path folder = folderText;
    ChildWindow child(folder, "");
    AppDelegate& delegate = *child.delegate;
    const bool recovers = std::getenv(kCrashRecovers) != nullptr;
    ModalAnswer prompt;
    if (recovers) prompt.arm("Recover");
    delegate.openDocuments({QString::fromStdString((folder / "typed.txt").string())});
    ASSERT_TRUE(delegate.activeView());
    if (recovers && !prompt.seen) std::_Exit(4);
    if (QMessageBox* notice = delegate.noticeAlert()) notice->accept();
    QWidget* viewport = delegate.activeView()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(1, 1));
    // On a loaded machine the click can arrive before the first frame has laid out the rows and
    // land after the line break; the trial is about the journal, so typing starts at the start.
    QTest::keyClick(viewport, Qt::Key_Home, Qt::ControlModifier);
    EditedDocument* edited = delegate.activeView()->document();
    ASSERT_TRUE(edited && edited->journal());
    const int64_t initialLength = edited->length();
    for (uint32_t typed = 1;; ++typed) {
        QTest::keyClick(viewport, char('a' + typed % 26));
        if (edited->length() != initialLength + typed) std::_Exit(3); // the keystroke must have been an edit
        uint32_t flushed = 0;
        if (typed % 5 == 0) {
            edited->journal()->flush();
            flushed = typed;
        }
        const uint32_t report[2] = {typed, flushed};
        if (::write(kReportDescriptor, report, sizeof report) != sizeof report) std::_Exit(2);
        QCoreApplication::processEvents();
    }
}

// The first of two running instances: the real window types into a file, makes its journal
// durable, opens an untitled document, reports on descriptor 3 and then keeps both open until it
// is killed.
constexpr const char* kFirstInstanceFolder = "QUORVEX_FIRST_INSTANCE_FOLDER";

TEST(FirstInstanceChild, DISABLED_TypesAndKeepsTheFileOpen) {
    const char* folderText = std::getenv(kFirstInstanceFolder);
    if (!folderText) GTEST_SKIP() << "runs only as the child of the second-instance test";
    const fs::path folder = folderText;
    ChildWindow child(folder, "first-");
    AppDelegate& delegate = *child.delegate;
    delegate.openDocuments({QString::fromStdString((folder / "files" / "shared.txt").string())});
    ASSERT_TRUE(delegate.activeView());
    EditedDocument* edited = delegate.activeView()->document();
    ASSERT_TRUE(edited && edited->journal());
    QWidget* viewport = delegate.activeView()->viewport();
    QTest::keyClick(viewport, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(viewport, "first ");
    if (edited->length() != int64_t(std::string("first shared\n").size())) std::_Exit(3);
    edited->journal()->flush();
    // An untitled document too, still empty.
    delegate.newDocument();
    const char ready = 1;
    if (::write(kReportDescriptor, &ready, 1) != 1) std::_Exit(2);
    for (;;) ::pause();
}

// Another instance of the same user (another runtime folder, so no hand-over) starts and opens the
// file the first one is editing: no recovery prompt about the live journal, no discard or reset of
// it, no records of its own in it, no sweep of the first one's untitled document; the window says
// so. Once the first instance dies, its edits come back.
TEST_F(RecoveryTest, ASecondInstanceLeavesTheFirstInstancesLiveJournalAlone) {
    const std::string path = temp.write("files/shared.txt", "shared\n");
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = startChildTest("FirstInstanceChild.DISABLED_TypesAndKeepsTheFileOpen",
                                       {std::string(kFirstInstanceFolder) + "=" + temp.path().string(),
                                        "QT_QPA_PLATFORM=offscreen"},
                                       report[1]);
    ASSERT_GT(child, 0);
    ::close(report[1]);
    char ready = 0;
    const bool started = ::read(report[0], &ready, 1) == 1;
    ::close(report[0]);
    struct Reaper {
        pid_t child;
        ~Reaper() {
            if (child <= 0) return;
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    } reaper{child};
    ASSERT_TRUE(started) << "the first instance did not get to typing";
    const auto live = journalFiles(path);
    ASSERT_FALSE(live.at("ops").empty());
    // This launch's sweeps leave the first instance's journals and its empty untitled document.
    const std::vector<std::string> untitled = namesIn(delegate->untitledDocuments().directory());
    ASSERT_EQ(untitled.size(), 1u);
    bool launched = false;
    delegate->finishLaunching();
    Dispatch::asyncMain([&] { launched = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched; }, deadline));
    EXPECT_EQ(namesIn(delegate->untitledDocuments().directory()), untitled);
    EXPECT_EQ(journalFiles(path), live);

    ModalAnswer prompt;
    auto document = openAnswering(path, "Discard", prompt);
    EXPECT_FALSE(prompt.seen) << prompt.text.toStdString();
    EXPECT_EQ(shownText(*document), "shared\n");
    QMessageBox* notice = sheetAlert();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text().toStdString(), "shared.txt is open in another Quorvex");
    EXPECT_NE(notice->informativeText().indexOf("shared.txt is open in another Quorvex. Changes made to it in this "
                                                "window are protected by a journal of their own."),
              -1)
        << notice->informativeText().toStdString();
    notice->accept();
    // Typing here, then quitting without saving, touches nothing of the first instance's.
    edit(*document, {0, 0}, "second ");
    EXPECT_TRUE(document->view->journalHoldsEveryEdit());
    EXPECT_EQ(journalFiles(path), live);
    ModalAnswer quitting;
    quitting.arm("Quit Anyway");
    EXPECT_TRUE(delegate->requestQuit());
    EXPECT_TRUE(quitting.seen);
    EXPECT_EQ(journalFiles(path), live);

    // The first instance dies: its journal is there for the next opening.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    reaper.child = -1;
    endSessionWithoutSaving();
    ModalAnswer recovery;
    document = openAnswering(path, "Recover", recovery);
    EXPECT_TRUE(recovery.seen);
    EXPECT_EQ(shownText(*document), "first shared\n");
}

std::string typedText(uint32_t count) {
    std::string text;
    for (uint32_t typed = 1; typed <= count; ++typed) text += char('a' + typed % 26);
    return text;
}

// Runs the crash trial's child over "typed.txt" (a line break) in folder until killWhen(typed,
// flushed) holds, kills it with SIGKILL and gives the last counts it reported. With recovering, the
// file is the one an earlier child left, and the child first recovers its journal.
struct KilledTyping {
    uint32_t typed = 0, flushed = 0;
};
KilledTyping typeUntilKilled(const fs::path& folder, const std::function<bool(uint32_t, uint32_t)>& killWhen,
                             bool recovering = false) {
    fs::create_directories(folder);
    if (!recovering) std::ofstream((folder / "typed.txt").string()) << "\n";
    KilledTyping result;
    int report[2];
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    std::vector<std::string> environment = {std::string(kCrashFolder) + "=" + folder.string(), "QT_QPA_PLATFORM=offscreen"};
    if (recovering) environment.push_back(std::string(kCrashRecovers) + "=1");
    const pid_t child = startChildTest("CrashTrialChild.DISABLED_TypesUntilKilled", environment, report[1]);
    EXPECT_GT(child, 0);
    ::close(report[1]);
    uint32_t received[2] = {0, 0};
    bool killed = false;
    while (::read(report[0], received, sizeof received) == sizeof received) {
        result.typed = received[0];
        result.flushed = std::max(result.flushed, received[1]);
        if (!killed && killWhen(result.typed, result.flushed)) {
            EXPECT_EQ(::kill(child, SIGKILL), 0);
            killed = true;
        }
    }
    ::close(report[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child did not run to the kill: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return result;
}

TEST_F(RecoveryTest, KilledWhileTypingTheApplicationGetsBackEveryFlushedKeystroke) {
    std::mt19937 random(20261214);
    constexpr int trials = 20;
    int lostPastFlush = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path trialFolder = temp.path() / ("trial" + std::to_string(trial));
        const std::string path = (trialFolder / "typed.txt").string();
        // The kill comes after a random number of keystrokes, between flushes or right after one.
        const uint32_t killAfter = 3 + random() % 60;
        const auto [typed, flushed] = typeUntilKilled(trialFolder, [&](uint32_t count, uint32_t) { return count >= killAfter; });
        if (HasFailure()) return;

        // Reopening offers the edits; what comes back is every reported keystroke (the one under
        // way at the kill may have been recorded too), so nothing flushed is lost.
        UserDefaults trialDefaults(trialFolder / "config" / "defaults.json");
        auto reopened = std::make_unique<AppDelegate>(trialDefaults, trialFolder / "journals");
        reopened->launch();
        ModalAnswer prompt;
        prompt.arm("Recover");
        reopened->openDocuments({QString::fromStdString(path)});
        ASSERT_TRUE(prompt.seen);
        EditedDocument* edited = reopened->activeView()->document();
        Bytes bytes = edited->bytes({0, edited->length()});
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_TRUE(text == typedText(typed) + "\n" || text == typedText(typed + 1) + "\n")
            << "recovered \"" << text << "\" after " << typed << " keystrokes";
        if (text.size() < flushed + 1) ++lostPastFlush;
        EXPECT_EQ(bytesOf(path), "\n");
        reopened.reset();
    }
    EXPECT_EQ(lostPastFlush, 0) << "trials: " << trials;
}

// Killed while typing, its added bytes then cut to half: Recover gives the keystrokes that the
// journal still vouches for and says so, and where the journal as it was is kept: its files, byte
// for byte, beside the journal's folder, where no later recovery touches them and the sweep only
// as it would the journal. The journal then describes the shown text, so keys typed afterwards and
// another kill bring back exactly that text with them, never text off by the lost keystrokes.
TEST_F(RecoveryTest, AfterAReplayThatStoppedEarlyTheJournalDescribesTheShownTextAndTheRestIsKept) {
    const fs::path trialFolder = temp.path() / "killed";
    const std::string path = (trialFolder / "typed.txt").string();
    typeUntilKilled(trialFolder, [](uint32_t, uint32_t flushed) { return flushed >= 20; });
    ASSERT_FALSE(HasFailure());

    const fs::path journals = trialFolder / "journals";
    const fs::path folder = EditJournal::directory(path, journals);
    const auto kept = uint32_t(fs::file_size(folder / "bytes") / 2);
    fs::resize_file(folder / "bytes", kept);
    std::map<std::string, std::string> original;
    for (const char* name : {"ops", "bytes", "manifest.json"}) original[name] = bytesOf((folder / name).string());
    const fs::path keptFolder = folder.string() + ".bak";
    auto keptFiles = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(keptFolder))
            files[entry.path().filename().string()] = bytesOf(entry.path().string());
        return files;
    };

    UserDefaults trialDefaults(trialFolder / "config" / "defaults.json");
    auto session = [&] {
        auto launched = std::make_unique<AppDelegate>(trialDefaults, journals);
        launched->launch();
        return launched;
    };
    auto shown = [](AppDelegate& delegate) {
        EditedDocument* edited = delegate.activeView()->document();
        Bytes text = edited->bytes({0, edited->length()});
        return std::string(text.begin(), text.end());
    };
    auto second = session();
    ModalAnswer prompt;
    prompt.arm("Recover");
    second->openDocuments({QString::fromStdString(path)});
    ASSERT_TRUE(prompt.seen);
    EXPECT_EQ(shown(*second), typedText(kept) + "\n");
    // Its title says that changes came back, and that not all of them did.
    QMessageBox* notice = second->noticeAlert("The unsaved changes to typed.txt were recovered in part");
    ASSERT_TRUE(notice);
    const std::string told = notice->informativeText().toStdString();
    EXPECT_NE(told.find("The last changes to typed.txt could not be read; the document is as it was at "), std::string::npos)
        << told;
    EXPECT_NE(told.find(" The journal is kept as it was in \u201C" + keptFolder.string() + "\u201D for 30 days."),
              std::string::npos)
        << told;
    notice->accept();
    EXPECT_EQ(keptFiles(), original);
    EXPECT_LT(fs::file_size(folder / "ops"), original["ops"].size()) << "the live journal holds only what was replayed";
    second.reset();

    // Typed into after the recovery, killed again: the next recovery gives exactly that text.
    const KilledTyping more = typeUntilKilled(trialFolder, [](uint32_t, uint32_t flushed) { return flushed >= 10; }, true);
    ASSERT_FALSE(HasFailure());
    auto third = session();
    ModalAnswer again;
    again.arm("Recover");
    third->openDocuments({QString::fromStdString(path)});
    ASSERT_TRUE(again.seen);
    const std::string text = shown(*third);
    EXPECT_TRUE(text == typedText(more.typed) + typedText(kept) + "\n" ||
                text == typedText(more.typed + 1) + typedText(kept) + "\n")
        << "recovered \"" << text << "\" after " << more.typed << " more keystrokes";
    EXPECT_FALSE(third->noticeAlert("The unsaved changes to typed.txt were recovered in part")) << "nothing was lost this time";
    EXPECT_EQ(bytesOf(path), "\n");
    third.reset();

    // The copy is left alone by the recoveries, and by the sweep for as long as a journal is.
    EditJournal::removeStaleJournals(journals, std::chrono::system_clock::now() + EditJournal::staleAge - std::chrono::hours(24));
    EXPECT_EQ(keptFiles(), original);
    EXPECT_FALSE(fs::exists(folder.string() + ".bak.1")) << "a whole replay keeps no copy";
    EditJournal::removeStaleJournals(journals, std::chrono::system_clock::now() + EditJournal::staleAge * 2);
    EXPECT_FALSE(fs::exists(keptFolder));
}

} // namespace
