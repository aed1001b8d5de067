// Replace All with an expression that has too many matches to replace as edits, through the real
// window: the find bar's Replace All, the offer alert, the save dialog and the progress sheet.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Application/AppDelegate.hpp"
#include "Application/FindBarReplaceAll.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/LaunchedWindowTest.hpp"
#include "Application/SavePanel.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/UndoStack.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Support/HeldRename.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Viewport/ViewportView.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

constexpr int deadline = 60000; // milliseconds; the machine is shared

class StreamedRegexReplaceTest : public LaunchedWindowTest {
protected:
    void SetUp() override {
        LaunchedWindowTest::SetUp();
        path = (temp.path() / "rows.log").string();
        std::string text;
        for (int i = 0; i < 2001; ++i) text.append("row ").append(1, char('0' + i % 10)).append("\n");
        std::ofstream(path, std::ios::binary) << text;
        delegate->openDocuments({QString::fromStdString(path)});
        document = delegate->sharedDocument(delegate->activeDocument());
        ASSERT_TRUE(document);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->index->indexingComplete(); }, deadline));
        // An unsaved edit, which the streamed pass includes.
        EditedDocument* edited = document->view->document();
        edited->replace({0, 0}, byteView("edited "), std::nullopt);
        document->view->documentWasEdited();
    }

    static std::string expected() {
        std::string text = "edited ";
        for (int i = 0; i < 2001; ++i) text.append("r").append(1, char('0' + i % 10)).append("\n");
        return text;
    }
    static std::string shownText(Document& shown) {
        EditedDocument* edited = shown.view->document();
        Bytes bytes = edited->bytes({0, edited->length()});
        return std::string(bytes.begin(), bytes.end());
    }

    static void click(QMessageBox& alert, const QString& title) {
        for (QAbstractButton* button : alert.buttons())
            if (shownTitle(button->text()) == title) button->click();
    }

    void replaceAll() { replaceAllWithExpression(*document->view, "row (\\d)", "r$1"); }

    std::string path;
    std::shared_ptr<Document> document;
};

TEST_F(StreamedRegexReplaceTest, ReplaceInFileRewritesTheFileWithTheEditsAndShowsIt) {
    QString title, informative;
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        title = alert.text();
        informative = alert.informativeText();
        click(alert, "Replace in File");
    });
    replaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TempDir::read(path) == expected(); }, deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->isRunningJob() && shownText(*document) == expected(); }, deadline));
    EXPECT_EQ(title, QLocale().toString(2001) + " matches is too many to replace as edits");
    EXPECT_TRUE(informative.contains("“row (\\d)” replaced")) << informative.toStdString();
    EXPECT_TRUE(informative.contains("the file rewrites rows.log on disk")) << informative.toStdString();
    EXPECT_EQ(document->view->find().findBar().replaceStatusText(), QLocale().toString(2001) + " replaced");
    EXPECT_FALSE(document->view->hasUnsavedEdits()) << "the edits are in the file now";
    EXPECT_TRUE(document->view->document()->undoStack().undoEntries().empty()) << "the pass cannot be undone";
}

// Another program renames its file over the rewritten one before the window maps it: the window
// shows the rewritten text, marked as changed on disk, not the other program's.
TEST_F(StreamedRegexReplaceTest, AFileReplacedTheMomentAfterTheRewriteLeavesTheRewrittenTextShown) {
    const std::string other = "another program's text\n";
    std::unique_ptr<HeldMainQueue> held;
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        held = std::make_unique<HeldMainQueue>(mainQueue);
        click(alert, "Replace in File");
    });
    replaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held && TempDir::read(path) == expected(); }, deadline));
    std::ofstream(path + ".new") << other;
    fs::rename(path + ".new", path);
    held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->isRunningJob() && shownText(*document) == expected(); }, deadline))
        << shownText(*document).substr(0, 40);
    EXPECT_TRUE(document->hasDiskChanges);
    EXPECT_EQ(TempDir::read(path), other);
    EXPECT_EQ(document->view->find().findBar().replaceStatusText(), QLocale().toString(2001) + " replaced");
}

TEST_F(StreamedRegexReplaceTest, WriteToNewFileOpensTheResultAndLeavesTheDocument) {
    std::string proposed;
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        whenShown<QFileDialog>([&](QFileDialog& panel) {
            proposed = panel.selectedFiles().value(0).toStdString();
            QMetaObject::invokeMethod(&panel, "accept");
        });
        click(alert, "Write to New File…");
    });
    replaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 2; }, deadline));
    std::string destination = (temp.path() / "rows (replaced).log").string();
    EXPECT_EQ(proposed, destination);
    EXPECT_EQ(TempDir::read(destination), expected());
    EXPECT_EQ(delegate->activeDocument()->url, destination) << "the new file is opened and selected";
    EXPECT_EQ(shownText(*document).substr(0, 13), "edited row 0\n");
    EXPECT_TRUE(document->view->hasUnsavedEdits());
}

// The file changed on disk: reported by the watcher, replaced by another program a moment ago
// (before the watcher reports it), or chosen as the new file of "Write to New File…". Each shows
// the changed-on-disk alert, as Save does, and writes nothing.
TEST_F(StreamedRegexReplaceTest, AFileChangedOnDiskIsNeverRewritten) {
    const std::string other = "another program's text\n";
    struct Case {
        const char* name;
        std::function<void()> change;
        QString choice;
    };
    const Case cases[] = {
        {"reported", [&] { document->hasDiskChanges = true; }, "Replace in File"},
        {"not yet reported", [&] { std::ofstream(path + ".new") << other; fs::rename(path + ".new", path); },
         "Replace in File"},
        {"own file as the new file", [&] { std::ofstream(path + ".new") << other; fs::rename(path + ".new", path); },
         "Write to New File…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = TempDir::read(path);
        whenShown<QMessageBox>([&](QMessageBox& alert) {
            // The change lands while the offer is up, less than the watcher's delay before the choice.
            c.change();
            if (c.choice == "Write to New File…")
                whenShown<QFileDialog>([&](QFileDialog& panel) {
                    // The panel asks before it lets the user choose a file that exists.
                    whenShown<QMessageBox>([&](QMessageBox& replace) {
                        if (QAbstractButton* yes = replace.button(QMessageBox::Yes)) yes->click();
                    });
                    chooseInSavePanel(&panel, path);
                });
            click(alert, c.choice);
        });
        replaceAll();
        QMessageBox* conflict = sheetTitled("rows.log changed on disk", deadline);
        ASSERT_TRUE(conflict);
        EXPECT_FALSE(delegate->isRunningJob());
        const std::string now = TempDir::read(path);
        EXPECT_TRUE(now == before || now == other) << "nothing of the replace was written";
        EXPECT_TRUE(document->hasDiskChanges);
        EXPECT_TRUE(document->view->hasUnsavedEdits()) << "the edits stay";
        click(*conflict, "Cancel");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !conflict->isVisible(); }, deadline));
        QTest::qWait(0);
    }
}

// A line another program appends while the file is rewritten, the moment before the rewritten file
// would replace it, stays; the rewritten text is kept beside it and the conflict alert says where.
TEST_F(StreamedRegexReplaceTest, ALineAppendedDuringTheRewriteIsNeverLost) {
    const std::string before = TempDir::read(path);
    HeldRename held(path);
    whenShown<QMessageBox>([&](QMessageBox& alert) { click(alert, "Replace in File"); });
    replaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", "echo appended >> \"$0\"", QString::fromStdString(path)}), 0);
    held.release();
    QMessageBox* conflict = sheetTitled("rows.log changed on disk", deadline);
    ASSERT_TRUE(conflict);
    EXPECT_FALSE(delegate->isRunningJob());
    EXPECT_EQ(TempDir::read(path), before + "appended\n");
    std::string kept;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("rows.log.quorvex-new.")) kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(TempDir::read(kept), expected());
    EXPECT_TRUE(conflict->informativeText().contains(QString::fromStdString(kept))) << conflict->informativeText().toStdString();
    EXPECT_TRUE(document->hasDiskChanges);
    EXPECT_TRUE(document->view->hasUnsavedEdits()) << "the edits stay";
    click(*conflict, "Cancel");
}

// The same line appended in the very moment the rewritten file takes the file's place: the rewritten
// text is in place and shown, the file as the other program left it is kept beside it, and a sheet
// names it.
TEST_F(StreamedRegexReplaceTest, ALineAppendedInTheMomentOfTheRenameIsKeptBesideTheRewrittenFile) {
    const std::string before = TempDir::read(path);
    {
        HeldRename held(path, FileWriter::WriteStep::rename);
        whenShown<QMessageBox>([&](QMessageBox& alert) { click(alert, "Replace in File"); });
        replaceAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
        std::ofstream(path, std::ios::app) << "appended\n";
    }
    QMessageBox* notice = sheetTitled("rows.log changed on disk", deadline);
    ASSERT_TRUE(notice);
    EXPECT_EQ(TempDir::read(path), expected());
    EXPECT_EQ(shownText(*document), expected());
    EXPECT_EQ(document->view->find().findBar().replaceStatusText(), QLocale().toString(2001) + " replaced");
    EXPECT_FALSE(document->hasDiskChanges);
    std::string kept;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("rows.log.quorvex-replaced.")) kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(TempDir::read(kept), before + "appended\n");
    EXPECT_TRUE(notice->informativeText().endsWith(QString::fromStdString("kept in " + kept + ".")))
        << notice->informativeText().toStdString();
}

TEST_F(StreamedRegexReplaceTest, CancelChangesNothing) {
    whenShown<QMessageBox>([&](QMessageBox& alert) { click(alert, "Cancel"); });
    replaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget() && document->view->find().findBar().replaceStatusText().isEmpty(); }, deadline));
    EXPECT_EQ(delegate->documents().size(), 1u);
    EXPECT_EQ(TempDir::read(path).substr(0, 6), "row 0\n");
}

} // namespace
