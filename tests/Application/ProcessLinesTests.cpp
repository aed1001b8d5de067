// Process Lines through the real window: the sheet over the active document, the rewrite behind
// the progress sheet, the size limit and its streamed offer, and cancelling at each step.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Application/AppDelegate.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/LaunchedWindowTest.hpp"
#include "Application/ProcessLinesCommand.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/UndoStack.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/LineRewrites.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Support/HeldRename.hpp"
#include "Support/ScopedLocale.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;
using Choice = ProcessLinesSheet::Choice;

namespace {

constexpr int deadline = 20000; // milliseconds; the machine is shared

// The fixture runs the command against the launched window's delegate, with its patterns file in
// the temporary folder, so a test neither reads nor changes patterns kept elsewhere.
class ProcessLinesTest : public LaunchedWindowTest {
protected:
    // The base goes first: the command is built on *delegate and the library's path comes from
    // temp.
    void SetUp() override {
        LaunchedWindowTest::SetUp();
        library = std::make_unique<PatternLibrary>(temp.path() / "patterns.json");
        command = std::make_unique<ProcessLinesCommand>(*delegate, *library);
    }
    // The command is built on the delegate, so it goes before the base takes the window down.
    void TearDown() override {
        command.reset();
        LaunchedWindowTest::TearDown();
    }

    // Writes the text to the temporary folder and opens it. The document becomes the active one,
    // the one the sheet acts on, so a test opens its other list first and the document to rewrite
    // last. The wait for the index means no test starts a run on a half-indexed file.
    std::shared_ptr<Document> open(const std::string& name, const std::string& text) {
        delegate->openDocuments({QString::fromStdString(temp.write(name, text))});
        auto document = delegate->sharedDocument(delegate->activeDocument());
        EXPECT_TRUE(document);
        EXPECT_TRUE(QTest::qWaitFor([&] { return document->view && document->view->document() &&
                                                 document->index->indexingComplete(); }, deadline));
        return document;
    }
    // Reads the whole range through the edited document and not from disk, so a rewrite shows here
    // while it is still unsaved.
    static std::string text(const Document& document) {
        EditedDocument* edited = document.view->document();
        Bytes bytes = edited->bytes({0, edited->length()});
        return {bytes.begin(), bytes.end()};
    }
    // Shows the sheet and picks the operation with the keyboard.
    ProcessLinesSheet* showSheet(Choice choice) {
        command->showProcessLines();
        ProcessLinesSheet* sheet = command->processLinesSheet();
        EXPECT_TRUE(sheet);
        if (!sheet) return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, deadline));
        // The loop below compares the pop-up's index with the enum's value, so the two must keep
        // the same order. It only presses Down: a sheet that opened past the choice would stay
        // where it is.
        QComboBox* popUp = sheet->operationPopUp();
        popUp->setFocus();
        while (popUp->currentIndex() < static_cast<int>(choice)) QTest::keyClick(popUp, Qt::Key_Down);
        return sheet;
    }
    // Call this before the step that raises the alert. The texts are copied before the click,
    // through pointers that must still be valid then. A title that matches no button clicks
    // nothing and leaves the alert up, although answered is already true.
    void answerAlert(const QString& button, QString* text = nullptr, QString* informative = nullptr) {
        whenShown<QMessageBox>([=, this](QMessageBox& alert) {
            if (text) *text = alert.text();
            if (informative) *informative = alert.informativeText();
            answered = true;
            for (QAbstractButton* choice : alert.buttons())
                if (shownTitle(choice->text()) == button) choice->click();
        });
    }

    // An other list whose lines load only once release is set: the run waits for it meanwhile.
    static OtherLineList heldList(std::shared_ptr<std::atomic<bool>> release, const std::string& line) {
        OtherLineList held;
        held.name = "slow";
        // The flag is captured as a shared pointer, so it stays valid for a loader still spinning
        // when the test body has returned. The loader looks at nothing else: a cancelled run also
        // needs release set before this call can return.
        held.loadLines = [release, line] {
            while (!*release) std::this_thread::yield();
            return LoadedLines{LineList{line}, {}};
        };
        return held;
    }

    // Declared before the command, which is built on it, so that it is destroyed after it.
    std::unique_ptr<PatternLibrary> library;
    std::unique_ptr<ProcessLinesCommand> command;
    // Set by answerAlert's handler and polled by the tests. Nothing clears it, so a test that
    // answers a second alert sets it back to false first, or its wait would end at once.
    bool answered = false;
};

TEST_F(ProcessLinesTest, EachOperationRewritesTheDocumentThroughTheSheet) {
    // Opened before the cases, so it is the list the set operations are offered: its lines are "b"
    // and "zz".
    open("other.txt", "b\nzz\n");
    struct Case {
        Choice choice;
        QString pattern, replacement;
        std::string input, expected;
    };
    // The repeated "b" tells removing duplicates from sorting, and file10 ahead of file9 shows
    // that natural sort compares 9 with 10 as numbers. The CRLF endings must survive each rewrite,
    // and must not count in comparisons: subtracting other.txt, which ends its lines in LF, still
    // removes both "b" lines.
    const std::string input = "b\r\nfile10\r\na\r\nfile9\r\nb\r\n";
    int round = 0;
    // Set operations work line by line on the document: intersect keeps both "b" lines, not one.
    // Union adds only "zz" to "a" and the missing "b", while the symmetric difference of "a", "b"
    // with "b", "zz" drops the shared "b" and leaves "a" and "zz".
    for (const Case& c : std::vector<Case>{
             {Choice::removeDuplicates, "", "", input, "b\r\nfile10\r\na\r\nfile9\r\n"},
             {Choice::removeContaining, "file", "", input, "b\r\na\r\nb\r\n"},
             {Choice::keepContaining, "file", "", input, "file10\r\nfile9\r\n"},
             {Choice::keepContaining, "nowhere", "", input, ""}, // every line removed: an empty document
             {Choice::sort, "", "", "b\nc\na", "a\nb\nc"},       // no final newline stays without one
             {Choice::naturalSort, "", "", input, "a\r\nb\r\nb\r\nfile9\r\nfile10\r\n"},
             {Choice::replace, "(\\d+)", "<$1>", input, "b\r\nfile<10>\r\na\r\nfile<9>\r\nb\r\n"},
             {Choice::subtract, "", "", input, "file10\r\na\r\nfile9\r\n"},
             {Choice::intersect, "", "", input, "b\r\nb\r\n"},
             {Choice::union_, "", "", "a\n", "a\nb\nzz\n"},
             {Choice::symmetricDifference, "", "", "a\nb\n", "a\nzz\n"},
         }) {
        const std::string name = ProcessLinesSheet::title(c.choice).toStdString();
        auto document = open("case " + std::to_string(++round) + ".txt", c.input);
        ProcessLinesSheet* sheet = showSheet(c.choice);
        ASSERT_TRUE(sheet) << name;
        // Relies on the set operations coming last in the enum, from subtract on. The documents of
        // earlier cases are open too by then, and other.txt must still be the one proposed.
        if (c.choice >= Choice::subtract) { EXPECT_EQ(sheet->otherListPopUp()->currentText(), "other.txt") << name; }
        if (!c.pattern.isEmpty()) QTest::keyClicks(sheet->patternField(), c.pattern);
        if (!c.replacement.isEmpty()) QTest::keyClicks(sheet->replacementField(), c.replacement);
        QTest::keyClick(sheet->operationPopUp(), Qt::Key_Return);
        // The sheet closes before the rewrite has landed, so the wait asks for all three: no
        // sheet, no running job and the expected text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !command->processLinesSheet() && !delegate->jobs().isBusy() &&
                                                 text(*document) == c.expected; }, deadline))
            << name << ": " << text(*document);
        EXPECT_TRUE(document->view->hasUnsavedEdits()) << name;
        // However many lines a case removes or moves, a single undo must take it back.
        EXPECT_EQ(document->view->document()->undoStack().undoEntries().size(), 1u) << name << ": one undoable step";
    }
}

TEST_F(ProcessLinesTest, AnInvalidPatternIsReportedAndChangesNothing) {
    auto document = open("words.txt", "one\ntwo\n");
    QString message, informative;
    answerAlert("OK", &message, &informative);
    ProcessLinesSheet* sheet = showSheet(Choice::replace);
    // An unclosed group does not compile as a regular expression, so the run has to stop before it
    // touches the text.
    QTest::keyClicks(sheet->patternField(), "(");
    QTest::keyClick(sheet->patternField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, deadline));
    EXPECT_EQ(message, "That pattern is not a valid regular expression");
    EXPECT_EQ(informative, "“(” could not be understood.");
    EXPECT_EQ(text(*document), "one\ntwo\n");
}

TEST_F(ProcessLinesTest, DocumentsOverTheLimitAreRefusedOrOfferedTheStreamedRun) {
    // The sizes in the messages are formatted for the user's locale; English is fixed so that
    // "33.6 MB" can be compared literally.
    ScopedLocale user(english());
    // One byte over the limit, the smallest size refused: 33,554,432 + 1. A newline at offsets 99,
    // 199 and so on makes lines of 100 bytes, and the last 33 bytes form a line without a newline.
    std::string big(static_cast<std::size_t>(wholeDocumentRewriteLimit) + 1, 'a');
    for (std::size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    open("other.txt", "x\n");
    auto document = open("big.log", big);
    ASSERT_EQ(document->view->document()->length(), 33'554'433);

    QString message, informative;
    answerAlert("OK", &message, &informative);
    QTest::keyClick(showSheet(Choice::removeDuplicates), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, deadline));
    EXPECT_EQ(message, "This document is too large to process");
    // Limit and document differ by one byte, and both round from 33.55 to 33.6, so the message
    // shows the same figure twice.
    EXPECT_EQ(informative,
              "Processing lines holds the whole document in memory, so it is limited to 33.6 MB. This one is 33.6 MB.");

    // Union cannot stream: refused the same way.
    answered = false;
    answerAlert("OK", &message);
    QTest::keyClick(showSheet(Choice::union_), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, deadline));
    EXPECT_EQ(message, "This document is too large to process");

    // Subtract is offered the new file; Cancel there leaves everything as it was.
    answered = false;
    answerAlert("Cancel", &message, &informative);
    QTest::keyClick(showSheet(Choice::subtract), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, deadline));
    EXPECT_EQ(message, "This document is too large to rewrite in place");
    EXPECT_TRUE(informative.startsWith("Documents over 33.6 MB are not held in memory")) << informative.toStdString();
    EXPECT_EQ(delegate->documents().size(), 2u);
    EXPECT_FALSE(document->view->hasUnsavedEdits());

    // Write to New File… streams the kept lines to the proposed file, which is then opened.
    QString proposed;
    // The handler for the file panel is set up before the button is clicked, since that click is
    // what brings the panel up.
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        whenShown<QFileDialog>([&](QFileDialog& panel) {
            proposed = QFileInfo(panel.selectedFiles().value(0)).fileName();
            // Accept is protected in QFileDialog, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(&panel, "accept");
        });
        for (QAbstractButton* choice : alert.buttons())
            if (shownTitle(choice->text()) == "Write to New File…") choice->click();
    });
    ProcessLinesSheet* sheet = showSheet(Choice::subtract);
    QTest::keyClicks(sheet->patternField(), "^(a)"); // every line's key is "a", which the other list lacks
    QTest::keyClick(sheet->patternField(), Qt::Key_Return);
    // The third document is the result, beside other.txt and big.log; its opening marks the end of
    // the whole path from alert to panel to streamed write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().size() == 3 && !delegate->jobs().isBusy(); }, deadline));
    EXPECT_EQ(proposed, "big (filtered).log");
    const fs::path written = temp.path() / "big (filtered).log";
    EXPECT_EQ(delegate->activeDocument()->url, written.string());
    EXPECT_EQ(fs::file_size(written), big.size()) << "every line kept, bytes unchanged";
    EXPECT_FALSE(document->view->hasUnsavedEdits());
}

// A streamed result written over a file that another program appends to in the very moment the
// result takes its place: the result is in place and opened, the other program's file is kept
// beside it, and a sheet names it.
TEST_F(ProcessLinesTest, AStreamedResultOverAFileChangedInTheMomentOfTheRenameKeepsTheOtherFile) {
    auto document = open("words.txt", "a\nb\nc\n");
    const std::string destination = temp.write("result.txt", "old\n");
    ProcessLinesRequests::SetOperation operation;
    operation.kind = SetOperationKind::subtract;
    operation.other = OtherLineList::file(temp.write("other.txt", "b\n"));
    {
        // Holds the writer at its rename until the end of this block. The append below therefore
        // lands in the old file after the result has been written but before it takes the old
        // file's place; leaving the block lets the rename go on.
        HeldRename held(destination, FileWriter::WriteStep::rename);
        // Goes straight to the streamed run, without the sheet or the size check that leads to it,
        // so three short lines are enough: "a", "b", "c" without "b".
        command->streamSetOperation(operation, document->view, destination);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
        std::ofstream(destination, std::ios::app) << "OTHER\n";
    }
    QMessageBox* notice = sheetTitled("result.txt changed on disk", deadline);
    ASSERT_TRUE(notice);
    EXPECT_EQ(TempDir::read(destination), "a\nc\n");
    EXPECT_EQ(delegate->activeDocument()->url, destination);
    // The kept file's name has an ending not known beforehand, so it is looked up by its prefix.
    std::string kept;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("result.txt.quorvex-replaced.")) kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    // Both the old text and the late append are there: the file kept is the very one the other
    // program wrote to, not a copy taken earlier.
    EXPECT_EQ(TempDir::read(kept), "old\nOTHER\n");
    EXPECT_TRUE(notice->informativeText().endsWith(QString::fromStdString("kept in " + kept + ".")))
        << notice->informativeText().toStdString();
}

TEST_F(ProcessLinesTest, CancellingTheSheetOrTheRunLeavesTheDocumentUnchanged) {
    auto document = open("words.txt", "b\na\n");
    // The sheet.
    ProcessLinesSheet* sheet = showSheet(Choice::sort);
    QTest::keyClick(sheet->patternField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !command->processLinesSheet(); }, deadline));

    // The run, while it waits for the other list.
    auto release = std::make_shared<std::atomic<bool>>(false);
    OtherLineList slow = heldList(release, "a");
    command->runProcessLines(ProcessLinesRequests::SetOperation{SetOperationKind::subtract, slow, {}},
                             document->view);
    SaveProgressSheet* progress = delegate->jobs().sheet();
    ASSERT_TRUE(progress);
    // The click comes while the loader still waits, so the run cannot have finished first. Only
    // then is release set, which lets the loader return and the job end. Had the run gone through,
    // subtracting "a" would have left only "b".
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->jobs().isBusy(); }, deadline));
    EXPECT_EQ(text(*document), "b\na\n");
    EXPECT_TRUE(document->view->document()->undoStack().undoEntries().empty());
    EXPECT_FALSE(document->view->hasUnsavedEdits());
}

// A Replace All counted before the run puts up its rule over the file while the lines are being
// rewritten: the document can no longer be replaced, and the run says so instead of landing as
// a beep.
TEST_F(ProcessLinesTest, ARunOverWhichAReplaceAllRuleCameUpIsRefused) {
    // Each row is "o", a digit and " abc", so "o1 abc" matches one row in ten: a run that landed
    // would take out 210 of the 2100 rows and show in the final comparison.
    std::string rows;
    for (int i = 0; i < 2100; ++i) rows.append("o").append(std::to_string(i % 10)).append(" abc\n");
    auto document = open("rows.txt", rows);
    FindBar& bar = document->view->find().findBar();
    document->view->showFindBar(true);
    QTest::keyClicks(bar.searchField(), "abc");
    QTest::keyClicks(bar.replacementField(), "X");
    QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);

    auto release = std::make_shared<std::atomic<bool>>(false);
    // Holding the list keeps the run from finishing before the rule is up, which fixes the order
    // the test needs: Replace All clicked, run started, rule shown, run resumed.
    OtherLineList slow = heldList(release, "o1 abc");
    QString message;
    answerAlert("OK", &message);
    command->runProcessLines(ProcessLinesRequests::SetOperation{SetOperationKind::subtract, slow, {}}, document->view);
    ASSERT_TRUE(delegate->jobs().isBusy());
    // The display transform is the sign that the rule is up; releasing the list earlier could let
    // the run land on a document that still takes edits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->view->document()->hasDisplayTransform(); }, deadline));
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered && !delegate->jobs().isBusy(); }, deadline));
    EXPECT_EQ(message, "This document cannot be edited");
    // Neither the refused run nor the rule leaves an undo entry.
    EXPECT_TRUE(document->view->document()->undoStack().undoEntries().empty());
    EXPECT_EQ(text(*document), rows) << "the rule is shown over the unedited file";
}

TEST(ProcessLinesNames, TheStreamedResultIsNamedAfterTheDocument) {
    // The folder is dropped and " (filtered)" goes before the extension: "/data/data.csv" gives
    // "data (filtered).csv". A name without an extension gets none, and an empty path falls back
    // to "Result (filtered).txt".
    for (auto [path, name] : {std::pair{"/data/data.csv", "data (filtered).csv"}, {"/n/notes", "notes (filtered)"},
                              {"", "Result (filtered).txt"}, {"/x/report.log", "report (filtered).log"}})
        EXPECT_EQ(ProcessLinesCommand::suggestedResultName(path), name) << path;
}

} // namespace
