// Save, Save As, the untitled save, Reload from Disk and the changed-on-disk conflict, driven
// through the real window.
#include "Application/DocumentWindowFixture.hpp"
#include "Support/ShownTitle.hpp"

#include <QPointer>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <thread>

#include "Support/HeldMainQueue.hpp"
#include "Support/PausedWorker.hpp"
#include "Support/HeldRename.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Shell/DocumentListView.hpp"
#include "Views/Viewport/ViewportModel.hpp"
#include "Support/UnprivilegedRun.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class SavingTest : public DocumentWindowTest {};

TEST_F(SavingTest, SaveWritesTheEditsInPlaceKeepsHistoryAndLeavesNothingBeside) {
    const std::string path = temp.write("files/notes.txt", "alpha\nbeta\n");
    auto document = open(path);
    EXPECT_FALSE(delegate->isEnabled(MenuAction::save)); // nothing to save yet
    delegate->save();
    EXPECT_FALSE(delegate->isRunningJob());

    edit(*document, {0, 5}, "ALPHA");
    ASSERT_TRUE(delegate->isEnabled(MenuAction::save));
    delegate->save();
    ASSERT_TRUE(delegate->saveProgressSheet());
    EXPECT_EQ(delegate->saveProgressSheet()->titleLabel()->text(), "Saving notes.txt…");
    ASSERT_TRUE(waitForJobEnd());

    EXPECT_EQ(bytesOf(path), "ALPHA\nbeta\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(document->hasUnsavedEdits());
    EXPECT_FALSE(delegate->isEnabled(MenuAction::save));
    EXPECT_EQ(document->file->size(), 11);
    // The history survives the save: undo brings the old text back as an unsaved edit.
    EditedDocument* edited = document->view->document();
    ASSERT_FALSE(edited->undoStack().isEmpty());
    edited->sharedUndoStack()->undo(*edited);
    EXPECT_EQ(shownText(*document), "alpha\nbeta\n");
}

// A file with a second name is written through: both names show the saved text. The window read
// the file's old bytes before the save wrote over them, and reads them still: undo brings back the
// old text whole, though the saved text is shorter.
TEST_F(SavingTest, SavingAFileWithASecondNameWritesItInPlaceAndUndoStillHasTheOldText) {
    const std::string original = "alpha beta gamma delta\n";
    const std::string path = temp.write("files/notes.txt", original);
    fs::create_hard_link(path, folder / "same notes.txt");
    auto document = open(path);
    edit(*document, {0, 17}, "");
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(bytesOf(path), "delta\n");
    EXPECT_EQ(bytesOf((folder / "same notes.txt").string()), "delta\n");
    EXPECT_EQ(fs::hard_link_count(path), 2u);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"notes.txt", "same notes.txt"}));
    EXPECT_FALSE(document->hasUnsavedEdits());
    EXPECT_FALSE(document->hasDiskChanges);
    EditedDocument* edited = document->view->document();
    edited->sharedUndoStack()->undo(*edited);
    EXPECT_EQ(shownText(*document), original);
}

// Another program may rename its own file over the path the moment after a save put the saved
// file there, before the window maps it. The window keeps the text it saved, marked as changed
// on disk (a later save then asks first), and never takes the other program's text for the
// user's.
TEST_F(SavingTest, AFileReplacedTheMomentAfterASaveLeavesTheSavedTextShownAndMarked) {
    const std::string path = temp.write("files/notes.txt", "alpha\nbeta\n");
    const std::string other = "another program's text\n";
    auto document = open(path);
    edit(*document, {0, 5}, "ALPHA");
    {
        HeldMainQueue held(mainQueue);
        delegate->save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bytesOf(path) == "ALPHA\nbeta\n"; }, deadline));
        fs::rename(temp.write("files/other.txt", other), path);
    }
    ASSERT_TRUE(waitForJobEnd());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->hasUnsavedEdits(); }, deadline));
    EXPECT_EQ(shownText(*document), "ALPHA\nbeta\n");
    EXPECT_EQ(bytesOf(path), other);
    EXPECT_TRUE(document->hasDiskChanges);

    edit(*document, {0, 5}, "Alpha");
    delegate->save();
    QMessageBox* conflict = sheetAlert();
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->text(), "notes.txt changed on disk");
    click(conflict, "Cancel");
    EXPECT_EQ(bytesOf(path), other);
}

TEST_F(SavingTest, SavingThroughALinkUpdatesItsTargetAndKeepsTheLink) {
    const std::string target = temp.write("files/real.txt", "one\n");
    const std::string link = (folder / "link.txt").string();
    fs::create_symlink("real.txt", link);
    auto document = open(link);
    edit(*document, {0, 3}, "two");
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytesOf(target), "two\n");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST_F(SavingTest, ACancelledSaveLeavesTheFileByteIdenticalWithNoTemporaryFile) {
    // Cancel at once, and once the sheet shows the writer under way: 64 MiB leave it at work when
    // Cancel is pressed.
    std::string original;
    while (original.size() < (64 << 20)) original += std::string(99, 'x') + "\n";
    const std::string path = temp.write("files/big.txt", original);
    auto document = open(path);
    for (const bool midWrite : {false, true}) {
        SCOPED_TRACE(midWrite ? "mid-write" : "at once");
        // On a loaded machine the writer can finish before Cancel is pressed (its sheet is then
        // gone): that round saved, and the next one tries again over the file as saved.
        bool cancelled = false;
        for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
            const std::string before = bytesOf(path);
            edit(*document, {10, 20}, "edited");
            delegate->save();
            QPointer<SaveProgressSheet> sheet = delegate->saveProgressSheet();
            ASSERT_TRUE(sheet);
            if (midWrite) {
                // Under way: part written, or all written and the bar busy while the disk takes it.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return !sheet || sheet->progressBar()->value() > 0 || sheet->progressBar()->maximum() == 0; },
                    deadline));
            }
            if (sheet) {
                QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
                EXPECT_EQ(sheet->detailLabel()->text(), "Cancelling…");
                EXPECT_FALSE(sheet->cancelButton()->isEnabled());
            }
            ASSERT_TRUE(waitForJobEnd());
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"big.txt"});
            cancelled = document->hasUnsavedEdits(); // the edit is still there to save later
            if (cancelled) { EXPECT_TRUE(bytesOf(path) == before); }
        }
        EXPECT_TRUE(cancelled);
    }
}

TEST_F(SavingTest, OnceEveryByteIsWrittenTheBarTurnsBusyUntilTheSaveEnds) {
    // The disk's final flush can take seconds that no count measures: the bar must not stand still
    // at its end meanwhile.
    std::string original;
    while (original.size() < (8 << 20)) original += std::string(63, 'y') + "\n";
    const std::string path = temp.write("files/flushed.txt", original);
    auto document = open(path);
    edit(*document, {0, 1}, "Y");
    delegate->save();
    SaveProgressSheet* sheet = delegate->saveProgressSheet();
    ASSERT_TRUE(sheet);
    QProgressBar* bar = sheet->progressBar();
    const int full = bar->maximum();
    bool sawFull = false, endedBusy = false;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { sawFull = sawFull || value == full; });
    QObject::connect(sheet, &QDialog::finished, [&] { endedBusy = bar->maximum() == 0; });
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_TRUE(sawFull);
    EXPECT_TRUE(endedBusy);
    EXPECT_EQ(bytesOf(path), std::string("Y").append(original, 1));
}

TEST_F(SavingTest, AFailedWriteShowsSaveFailedAndKeepsTheEditsAndTheFile) {
    const std::string path = temp.write("files/limited.txt", "short\n");
    auto document = open(path);
    edit(*document, {0, 0}, std::string(256 << 10, 'y'));
    // A file-size limit stands in for a full disk: the write fails part-way with EFBIG.
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 64 << 10;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    ModalAnswer answer;
    answer.arm("OK");
    delegate->save();
    bool ended = waitForJobEnd();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(answer.seen);
    EXPECT_EQ(answer.text, "Save Failed");
    EXPECT_EQ(answer.informativeText, QString::fromStdString(FileWriter::WriteError::writeFailed(EFBIG).writing(path).description()));
    EXPECT_EQ(bytesOf(path), "short\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"limited.txt"});
    EXPECT_TRUE(document->hasUnsavedEdits());
    EXPECT_EQ(document->view->document()->length(), (256 << 10) + 6);
}

// A file in a folder that cannot be written is written in place; where the file cannot be written
// either, the save says why before anything changes.
TEST_F(SavingTest, AFolderAndAFileThatCannotBeWrittenShowSaveFailed) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    const std::string path = temp.write("files/locked.txt", "text\n");
    auto document = open(path);
    edit(*document, {0, 4}, "TEXT");
    ::chmod(path.c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
    ModalAnswer answer;
    answer.arm("OK");
    delegate->save();
    bool ended = waitForJobEnd();
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(ended);
    EXPECT_EQ(answer.text, "Save Failed");
    EXPECT_EQ(answer.informativeText,
              QString::fromStdString(FileWriter::WriteError::cannotWriteInPlace(EACCES, FileWriter::InPlaceCause::folder)
                                         .writing(path)
                                         .description()));
    EXPECT_EQ(bytesOf(path), "text\n");
    EXPECT_TRUE(document->hasUnsavedEdits());
}

TEST_F(SavingTest, AFileChangedOnDiskIsNeverOverwrittenAndEachButtonDoesItsPart) {
    const std::string path = temp.write("files/shared.txt", "mine\n");
    auto document = open(path);
    edit(*document, {0, 4}, "MINE");
    // Another program writes the file; the save comes before the watcher could report it.
    replaceOnDisk(path, "theirs\n");

    delegate->save();
    QMessageBox* alert = sheetAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "shared.txt changed on disk");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->informativeText(),
              "The file was modified by another program while you had unsaved changes. Save to a different file, "
              "or reload the file and lose your changes.");
    QStringList titles = buttonTitles(alert);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Reload and Discard Changes", "Save As…"}));
    EXPECT_EQ(shownTitle(alert->defaultButton()->text()), "Save As…");
    EXPECT_FALSE(delegate->isRunningJob());
    click(alert, "Cancel");
    EXPECT_EQ(bytesOf(path), "theirs\n");
    EXPECT_TRUE(document->hasDiskChanges);

    // The mark stays: the next Save asks again. Save As… saves elsewhere.
    delegate->save();
    alert = sheetAlert();
    ASSERT_TRUE(alert);
    click(alert, "Save As…");
    QFileDialog* dialog = panel();
    ASSERT_TRUE(dialog);
    const std::string copy = (folder / "mine copy.txt").string();
    choose(dialog, copy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(copy) && !delegate->isRunningJob(); }, deadline));
    EXPECT_EQ(bytesOf(copy), "MINE\n");
    EXPECT_EQ(bytesOf(path), "theirs\n");
    EXPECT_EQ(document->url, copy);
    EXPECT_FALSE(document->hasDiskChanges);
    EXPECT_EQ(delegate->window()->windowTitle().toStdString(), "mine copy.txt[*]");
    EXPECT_EQ(delegate->recentDocumentPaths().value(0).toStdString(), copy);
}

// Another program writes the file while the save is under way, the moment before the written file
// would replace it: a log appended to, or a file renamed over it; or after the window found the
// file unchanged, before the writer first looked at it. Its text stays; the user's is kept beside
// it, the conflict alert says where, and Save As… saves it elsewhere.
TEST_F(SavingTest, AFileChangedDuringTheSaveIsNeverOverwrittenAndTheSavedTextIsKept) {
    struct Case {
        const char* name;
        const char* command; // run by another process with the file as $0, another file as $1
        const char* left;
        FileWriter::WriteStep step = FileWriter::WriteStep::check;
    };
    const Case cases[] = {
        {"appended", "echo OTHER >> \"$0\"", "log line\nOTHER\n"},
        {"renamed over", "printf 'theirs\\n' > \"$1\" && mv \"$1\" \"$0\"", "theirs\n"},
        {"appended as the write began", "echo OTHER >> \"$0\"", "log line\nOTHER\n", FileWriter::WriteStep::start},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = temp.write("files/app.log", "log line\n");
        auto document = open(path);
        edit(*document, {0, 3}, "LOG");
        {
            HeldRename held(path, each.step);
            delegate->save();
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
            ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", each.command, QString::fromStdString(path),
                                                    QString::fromStdString((folder / "other.txt").string())}),
                      0);
        }
        ASSERT_TRUE(waitForJobEnd());
        QMessageBox* conflict = sheetAlert();
        ASSERT_TRUE(conflict);
        EXPECT_EQ(conflict->text(), "app.log changed on disk");
        EXPECT_EQ(bytesOf(path), each.left);
        const std::vector<std::string> names = namesIn(folder);
        ASSERT_EQ(names.size(), 2u);
        const std::string kept = (folder / names[1]).string();
        EXPECT_TRUE(names[1].starts_with("app.log.quorvex-new.")) << names[1];
        EXPECT_EQ(bytesOf(kept), "LOG line\n");
        EXPECT_TRUE(conflict->informativeText().endsWith("The text that was being written is kept in " +
                                                         QString::fromStdString(kept) + "."))
            << conflict->informativeText().toStdString();
        EXPECT_TRUE(document->hasDiskChanges);
        EXPECT_TRUE(document->hasUnsavedEdits());

        click(conflict, "Save As…");
        QFileDialog* dialog = panel();
        ASSERT_TRUE(dialog);
        const std::string copy = (folder / "mine.log").string();
        choose(dialog, copy);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(copy) && !delegate->isRunningJob(); }, deadline));
        EXPECT_EQ(bytesOf(copy), "LOG line\n");
        EXPECT_EQ(bytesOf(path), each.left);
        delegate->closeActiveDocument();
    }
}

// Another program acts in the very moment the saved file takes the file's place, after every check
// could see it: a line appended, a log rotated by copying and truncating, the file made private.
// Nothing of it is lost: the saved text is in place, the file as the other program left it is kept
// beside it and the window says which file holds what; new permission bits stay.
TEST_F(SavingTest, AChangeInTheMomentOfTheRenameIsKeptBesideTheSavedFileAndNamed) {
    struct Case {
        const char* name;
        const char* command; // run by another process with the file as $0
        const char* kept;    // what the file kept beside holds; none when nothing is kept
    };
    const Case cases[] = {
        {"appended", "echo OTHER >> \"$0\"", "log line\nOTHER\n"},
        {"copied and truncated", "cp \"$0\" \"$0.1\" && : > \"$0\" && echo after >> \"$0\"", "after\n"},
        {"made private", "chmod 600 \"$0\"", nullptr},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = temp.write("files/app.log", "log line\n");
        fs::permissions(path, fs::perms(0644));
        auto document = open(path);
        edit(*document, {0, 3}, "LOG");
        {
            HeldRename held(path, FileWriter::WriteStep::rename);
            delegate->save();
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
            ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", each.command, QString::fromStdString(path)}), 0);
        }
        ASSERT_TRUE(waitForJobEnd());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document->hasUnsavedEdits(); }, deadline)) << "not saved";
        EXPECT_EQ(bytesOf(path), "LOG line\n");
        EXPECT_EQ(shownText(*document), "LOG line\n");
        EXPECT_FALSE(document->hasDiskChanges);
        std::vector<std::string> names = namesIn(folder);
        std::erase(names, "app.log.1");
        if (!each.kept) {
            EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
            EXPECT_EQ(names, std::vector<std::string>{"app.log"});
            delegate->closeActiveDocument();
            continue;
        }
        if (fs::exists(folder / "app.log.1")) { EXPECT_EQ(bytesOf((folder / "app.log.1").string()), "log line\n"); }
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[1].starts_with("app.log.quorvex-replaced.")) << names[1];
        const std::string kept = (folder / names[1]).string();
        EXPECT_EQ(bytesOf(kept), each.kept);
        QMessageBox* notice = sheetTitled("app.log changed on disk", deadline);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->informativeText().toStdString(),
                  "Another program changed the file in the moment it was being replaced. The file now holds the "
                  "written text; the file as the other program left it is kept in " + kept + ".");
        EXPECT_EQ(buttonTitles(notice), QStringList{"OK"});
        click(notice, "OK");
        delegate->closeActiveDocument();
    }
}

TEST_F(SavingTest, ReloadAndDiscardChangesShowsTheFileAsItIsOnDisk) {
    const std::string path = temp.write("files/shared.txt", "mine\n");
    auto document = open(path);
    edit(*document, {0, 4}, "MINE");
    replaceOnDisk(path, "theirs, longer\n");
    delegate->save();
    QMessageBox* alert = sheetAlert();
    ASSERT_TRUE(alert);
    click(alert, "Reload and Discard Changes");
    EXPECT_EQ(shownText(*document), "theirs, longer\n");
    EXPECT_FALSE(document->hasUnsavedEdits());
    EXPECT_FALSE(document->hasDiskChanges);
    EXPECT_TRUE(document->view->document()->undoStack().isEmpty());
    EXPECT_EQ(bytesOf(path), "theirs, longer\n");
}

TEST_F(SavingTest, TheWatcherMarksAChangeOnDiskInTheSidebar) {
    const std::string path = temp.write("files/watched.txt", "one\n");
    auto document = open(path);
    temp.write("files/watched.txt", "two, and more\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->hasDiskChanges; }, deadline));
    EXPECT_NE(document->secondaryLine().find("changed on disk"), std::string::npos);
}

TEST_F(SavingTest, ReloadFromDiskAsksOnlyWithEditsAndCancelKeepsThem) {
    const std::string path = temp.write("files/doc.txt", "first\n");
    auto document = open(path);
    temp.write("files/doc.txt", "second\n");
    ASSERT_TRUE(delegate->isEnabled(MenuAction::reloadFromDisk));
    delegate->reloadActiveFromDisk(); // no edits: at once
    EXPECT_EQ(shownText(*document), "second\n");

    edit(*document, {0, 0}, ">");
    delegate->reloadActiveFromDisk();
    QMessageBox* alert = sheetAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Reload doc.txt?");
    EXPECT_EQ(alert->informativeText(), "Reloading from disk will discard your unsaved changes.");
    EXPECT_EQ(buttonTitles(alert).size(), 2);
    EXPECT_EQ(shownTitle(alert->defaultButton()->text()), "Reload");
    click(alert, "Cancel");
    EXPECT_EQ(shownText(*document), ">second\n");

    delegate->reloadActiveFromDisk();
    alert = sheetAlert();
    ASSERT_TRUE(alert);
    click(alert, "Reload");
    EXPECT_EQ(shownText(*document), "second\n");
    EXPECT_FALSE(document->hasUnsavedEdits());
}

// A file gone from disk cannot be reloaded: the alert says the reload failed, not a save.
TEST_F(SavingTest, AReloadThatCannotReopenTheFileSaysReloadFailed) {
    const std::string path = temp.write("files/gone.txt", "text\n");
    auto document = open(path);
    fs::remove(path);
    ModalAnswer answer;
    answer.arm("OK");
    delegate->reloadActiveFromDisk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.seen; }, deadline));
    EXPECT_EQ(answer.text, "Reload Failed");
    EXPECT_EQ(answer.informativeText, "Could not reopen gone.txt.");
    EXPECT_EQ(shownText(*document), "text\n");
}

// A long file of numbered lines, open and scrolled to row.
class ReloadScrollTest : public SavingTest {
protected:
    std::shared_ptr<Document> openScrolled(int lines, double row) {
        std::string text;
        for (int line = 0; line < lines; ++line) text += "line " + std::to_string(line) + "\n";
        auto document = open(temp.write("files/long.log", text));
        document->view->viewport()->model().setScrollRow(row);
        EXPECT_NEAR(document->view->viewport()->model().scrollRow(), row, 1);
        return document;
    }
    // Waits for the row itself: the index is complete a moment before its last report reaches
    // the window.
    static bool reaches(const ViewportModel& model, double row) {
        return QTest::qWaitFor([&] { return std::abs(model.scrollRow() - row) <= 1; }, deadline);
    }
};

TEST_F(ReloadScrollTest, ReloadKeepsTheScrollRowOnceTheNewIndexReachesIt) {
    auto document = openScrolled(200'000, 150'000);
    const ViewportModel& model = document->view->viewport()->model();
    delegate->reloadActiveFromDisk();
    EXPECT_TRUE(reaches(model, 150'000)) << "the row is " << model.scrollRow();
}

// The scan may end while the window applies the noted row to the rows indexed so far (a thread
// preempted between the two): the row stays noted and is reached with the scan's last report.
TEST_F(ReloadScrollTest, AReloadWhoseScanEndsWhileTheRowIsAppliedStillReachesTheRow) {
    auto document = openScrolled(400'000, 350'000);
    ViewportModel& model = document->view->viewport()->model();
    // The scan stops at its first report, with part of the file indexed, short of the row.
    PausedWorker paused(Dispatch::mainQueue());
    delegate->reloadActiveFromDisk();
    ASSERT_TRUE(paused.waitForWorker(std::chrono::milliseconds(deadline)));
    ASSERT_FALSE(document->index->indexingComplete());
    const std::function<void()> shown = model.onScrollChange;
    bool held = false;
    model.onScrollChange = [&] {
        if (shown) shown();
        if (held || document->index->indexingComplete()) return;
        // The row was just applied to the rows indexed so far: the main thread stays here while
        // the scan runs to its end.
        held = true;
        paused.open();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline);
        while (!document->index->indexingComplete() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const bool reached = reaches(model, 350'000);
    model.onScrollChange = shown;
    EXPECT_TRUE(held);
    EXPECT_TRUE(reached) << "the row is " << model.scrollRow();
}

TEST_F(SavingTest, APendingReplaceAllIsSavedAsTheFileWithEveryMatchReplaced) {
    const std::string path = temp.write("files/rule.txt", "cat dog cat\n");
    auto document = open(path);
    auto rule = ReplacementRule::make("cat", "cow", TextEncoding::utf8);
    ASSERT_TRUE(rule);
    document->view->editModel()->setRuleSynchronously(*rule, document->file);
    ASSERT_TRUE(document->hasUnsavedEdits());
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(bytesOf(path), "cow dog cow\n");
    EXPECT_FALSE(document->view->editModel()->rule());
    EXPECT_FALSE(document->hasUnsavedEdits());
}

// A literal Replace All with more matches than a search keeps (1,000,000) is left pending over the
// file. Typed into the find bar: the rows shown at the end read replaced, the sidebar marks the
// document edited as the title does, and Save writes exactly the text the window shows.
TEST_F(SavingTest, APendingReplaceAllPastTheSearchLimitShowsWhatASaveWrites) {
    std::string text;
    for (int line = 0; line < 1'100'000; ++line) text += "ERROR line\n";
    const std::string path = temp.write("files/big.log", text);
    auto document = open(path);
    DocumentView* view = document->view;
    view->showFindBar(true);
    FindBar& bar = view->find().findBar();
    QTest::keyClicks(bar.searchField(), "ERROR");
    QTest::keyClicks(bar.replacementField(), "FAILURE!");
    QTest::keyClick(bar.replacementField(), Qt::Key_Return); // Return there is Replace All
    const auto& rule = view->editModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rule->rule() && rule->matches() && rule->matches()->isComplete(); },
                                deadline));
    ASSERT_TRUE(rule->matches()->isCapped()) << "more matches than a search keeps";
    // The scan's last report reaches the window a moment after the scan ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->window()->isWindowModified(); }, deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->sidebar()->rowView(0)->showsEditedDot; }, deadline))
        << "the sidebar shows no edited dot while the title has its mark";

    QTest::keyClick(view->viewport(), Qt::Key_End, Qt::ControlModifier);
    ViewportModel& model = view->viewport()->model();
    ASSERT_TRUE(model.isScrolledToEnd());
    int shownRows = 0;
    for (int64_t row = int64_t(model.scrollRow()); row <= int64_t(model.scrollRow()) + model.rowsPerPage(); ++row) {
        const std::optional<ViewRow> shown = model.row(VisualRow(row));
        if (!shown || shown->byteRange.isEmpty()) continue;
        EXPECT_EQ(model.rowContent(*shown, true).decoded.text.substr(0, 13), u"FAILURE! line") << "row " << row;
        ++shownRows;
    }
    EXPECT_GT(shownRows, 0);

    EditedDocument* edited = view->document();
    const Bytes displayed = edited->displayBytes({0, edited->length()});
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    ASSERT_FALSE(document->hasUnsavedEdits());
    const std::string saved = bytesOf(path);
    EXPECT_TRUE(saved == std::string(displayed.begin(), displayed.end())) << "the file holds what the window showed";
    EXPECT_EQ(saved.find("ERROR"), std::string::npos);
    EXPECT_EQ(saved.size(), text.size() / 11 * 14);
    EXPECT_FALSE(delegate->sidebar()->rowView(0)->showsEditedDot);
}

TEST_F(SavingTest, ASingleByteDocumentSavedAsPlainASCIIKeepsItsEncodingUntilReloaded) {
    const std::string path = temp.write("files/latin.txt", "caf\xE9\n");
    auto document = open(path);
    ASSERT_EQ(document->format.encoding, "Windows-1252");
    edit(*document, {3, 4}, "e");
    delegate->save();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(bytesOf(path), "cafe\n");
    EXPECT_EQ(document->format.encoding, "Windows-1252");
    delegate->reloadActiveFromDisk();
    EXPECT_EQ(document->format.encoding, "UTF-8");
}

TEST_F(SavingTest, AnUntitledDocumentIsSavedUnderAChosenNameAndStopsBeingUntitled) {
    fs::create_directories(Paths::untitledFolder());
    const std::string placeholder = (Paths::untitledFolder() / "8C2D6F3A-0000-4000-8000-000000000001").string();
    { std::ofstream(placeholder).flush(); }
    auto document = open(placeholder);
    ASSERT_EQ(document->untitledNumber, 1);
    edit(*document, {0, 0}, "{\"a\": 1}\n");
    ASSERT_TRUE(delegate->isEnabled(MenuAction::save));
    delegate->save();
    QFileDialog* dialog = panel();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Untitled.json");
    const std::string destination = (folder / "settings.json").string();
    choose(dialog, destination);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(destination) && !delegate->isRunningJob(); }, deadline))
        ;
    EXPECT_EQ(bytesOf(destination), "{\"a\": 1}\n");
    EXPECT_FALSE(document->untitledNumber);
    EXPECT_EQ(document->url, destination);
    EXPECT_FALSE(fs::exists(placeholder));
    EXPECT_EQ(delegate->window()->windowTitle().toStdString(), "settings.json[*]");
    EditedDocument* edited = document->view->document();
    edited->sharedUndoStack()->undo(*edited);
    EXPECT_EQ(shownText(*document), "");
}

TEST_F(SavingTest, CancellingTheUntitledPanelAnswersFalseAndKeepsTheDocument) {
    fs::create_directories(Paths::untitledFolder());
    const std::string placeholder = (Paths::untitledFolder() / "8C2D6F3A-0000-4000-8000-000000000002").string();
    { std::ofstream(placeholder).flush(); }
    auto document = open(placeholder);
    std::optional<bool> answer;
    delegate->saveUntitled(document, [&](bool written) { answer = written; });
    QFileDialog* dialog = panel();
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, deadline));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(document->untitledNumber, 1);
    EXPECT_TRUE(fs::exists(placeholder));
}

} // namespace
