// What the window does when the user acts while a job of the document is still under way: Replace
// All counting, a streamed paste, a reload; and what a reload or a save keeps. Driven through the
// real main window with keys, clicks and the clipboard.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenuBar>
#include <QToolButton>

#include "Application/DocumentWindowFixture.hpp"
#include "Application/MainMenu.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Search/SearchScan.hpp"
#include "Platform/Qt/SystemBeep.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Views/Document/DocumentViewState.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/FormatBar/FormatBar.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class DocumentJobsTest : public DocumentWindowTest {
protected:
    void SetUp() override {
        DocumentWindowTest::SetUp();
        MenuServices services;
        services.patterns = &patterns;
        menu = std::make_unique<MainMenu>(*delegate, std::move(services));
        delegate->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
        SystemBeep::setHook([this] { ++beeps; });
    }
    void TearDown() override {
        SystemBeep::setHook(nullptr);
        menu.reset();
        DocumentWindowTest::TearDown();
    }

    DocumentView& view() { return *delegate->activeView(); }
    ViewportView* viewport() { return view().viewport(); }
    FindBar& bar() { return view().find().findBar(); }
    QString replaceStatus() { return bar().replaceStatusText(); }

    // Fills the replace bar and clicks Replace All.
    void replaceAll(const QString& query, const QString& replacement, bool regex = false) {
        view().showFindBar(true);
        if (bar().regularExpression() != regex) bar().regularExpressionItem()->setChecked(regex);
        bar().searchField()->setText(query);
        bar().replacementField()->setText(replacement);
        QTest::mouseClick(bar().replaceAllButton(), Qt::LeftButton);
    }
    bool replaceAllSettled() {
        const QString shown = replaceStatus();
        return !view().find().replaceAllScan() && !shown.isEmpty() && !shown.startsWith("Scanning");
    }
    // Replace All's count has ended and its report is held.
    bool countEndedAndHeld(HeldMainQueue& held) {
        return QTest::qWaitFor([&] {
            const auto& scan = view().find().replaceAllScan();
            return scan && scan->isComplete() && held.holdsAny();
        }, deadline);
    }
    // File > Reload from Disk, by its chord.
    void reloadFromDisk() { QTest::keyClick(delegate->window(), Qt::Key_R, Qt::ControlModifier); }
    void saveByChord() {
        // The window is active again once an earlier sheet has gone, as on a desktop.
        delegate->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
        QTest::keyClick(delegate->window(), Qt::Key_S, Qt::ControlModifier);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(viewport(), key, modifiers); }
    std::string text() { return shownText(*delegate->sharedDocument(delegate->activeDocument())); }
    // The visible alert over the main window, if any.
    QMessageBox* alert() {
        for (auto* box : delegate->window()->findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    }
    bool alertSays(const QString& text) { return alert() && alert()->text() == text; }

    PatternLibrary patterns{temp.path() / "Saved Patterns.json"};
    std::unique_ptr<MainMenu> menu;
    int beeps = 0;
};

// An edit made while Replace All counts never meets offsets counted before it: the count starts
// again over the edited text, and what is replaced is every match of the text as it is.
TEST_F(DocumentJobsTest, TypingWhileReplaceAllCountsReplacesInTheEditedText) {
    open(temp.write("files/foo.txt", "foo foo foo\n"));
    key(Qt::Key_Home, Qt::ControlModifier);
    replaceAll("foo", "X");
    QTest::keyClicks(viewport(), "Z"); // before the count reports
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled(); }, deadline));
    EXPECT_EQ(text(), "ZX X X\n");
    EXPECT_EQ(replaceStatus(), "3 replaced");

    // An expression over a longer text, typed into while it is counted.
    std::string lines;
    for (int i = 0; i < 1500; ++i) lines += "key" + std::to_string(i) + "=v\n";
    open(temp.write("files/keys.txt", lines));
    key(Qt::Key_Home, Qt::ControlModifier);
    replaceAll("key(\\d+)=", "k$1:", true);
    QTest::keyClicks(viewport(), "key9=");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled(); }, deadline));
    std::string expected = "k9:";
    for (int i = 0; i < 1500; ++i) expected.append("k").append(std::to_string(i)).append(":v\n");
    EXPECT_EQ(text(), expected);
    EXPECT_EQ(replaceStatus(), QLocale().toString(1501) + " replaced");
}

// Reloading while Replace All counts stops the count: the new text is left alone and the user is
// told why nothing was replaced.
TEST_F(DocumentJobsTest, ReloadingWhileReplaceAllCountsReplacesNothingInTheNewText) {
    const std::string path = temp.write("files/abc.txt", "abc abc abc\n");
    auto document = open(path);
    std::vector<Dispatch::Task> countReports;
    {
        // The count ends before the reload, and its report comes after it.
        HeldMainQueue held(mainQueue);
        replaceAll("abc", "X");
        ASSERT_TRUE(countEndedAndHeld(held));
        countReports = held.take();
        replaceOnDisk(path, "abcdefghijklmnop");
        reloadFromDisk();
    }
    for (const Dispatch::Task& report : countReports) report();
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled(); }, deadline));
    EXPECT_EQ(text(), "abcdefghijklmnop");
    EXPECT_EQ(replaceStatus(), "The document changed while the matches were counted. Nothing was replaced.");
    EXPECT_FALSE(document->hasUnsavedEdits());
    EXPECT_FALSE(delegate->window()->isWindowModified());
}

// A save while Replace All counts writes the text as it was. The saved text has the same bytes, so
// the count carries on over it and replaces when it ends, whether it ends while the file is being
// written or after the saved file was mapped again; the next save writes the replacements.
TEST_F(DocumentJobsTest, SavingWhileReplaceAllCountsStillReplaces) {
    for (const bool endsWhileWriting : {true, false}) {
        SCOPED_TRACE(endsWhileWriting ? "the count ends while the file is written" : "the count ends after the save");
        const std::string path = temp.write(endsWhileWriting ? "files/during.txt" : "files/after.txt", "abc abc abc\n");
        auto document = open(path);
        key(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(viewport(), "abc");
        std::vector<Dispatch::Task> countReports;
        {
            HeldMainQueue held(mainQueue);
            replaceAll("abc", "X");
            ASSERT_TRUE(countEndedAndHeld(held));
            countReports = held.take();
            saveByChord();
            ASSERT_TRUE(QTest::qWaitFor([&] { return bytesOf(path) == "abc abc abc\nabc"; }, deadline));
            if (endsWhileWriting)
                for (const Dispatch::Task& report : countReports) report();
        }
        ASSERT_TRUE(waitForJobEnd());
        if (!endsWhileWriting)
            for (const Dispatch::Task& report : countReports) report();
        ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled(); }, deadline));
        EXPECT_EQ(replaceStatus().toStdString(), "4 replaced");
        EXPECT_EQ(text(), "X X X\nX");
        EXPECT_EQ(bytesOf(path), "abc abc abc\nabc");
        EXPECT_TRUE(delegate->window()->isWindowModified());
        saveByChord();
        ASSERT_TRUE(waitForJobEnd());
        EXPECT_EQ(bytesOf(path), "X X X\nX");
    }
}

// A large paste is still going in when Replace All starts: the paste lands first, at its place,
// and Replace All counts and replaces in the pasted text; nothing escapes the event loop.
TEST_F(DocumentJobsTest, AStreamedPasteAndReplaceAllDoNotInterleave) {
    open(temp.write("files/paste.txt", "a-b-a\n"));
    const QString pasted(3'000'000, QChar('x'));
    QApplication::clipboard()->setText(pasted + "a");
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_V, Qt::ControlModifier);
    replaceAll("a", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled(); }, deadline));
    EXPECT_EQ(replaceStatus(), "3 replaced");
    EXPECT_EQ(text(), std::string("-").append(pasted.toStdString()).append("b-\n"));
    // One undo takes the replacements back, the next one the paste.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "a-" + pasted.toStdString() + "ab-a\n");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "a-b-a\n");
}

// While a Replace All rule is pending the text cannot be edited, and a key that would edit it says
// so with a beep; the bytes stay as they were. Keys that move the caret still move it, silently.
TEST_F(DocumentJobsTest, EditingKeysOverAPendingRuleBeepAndChangeNothing) {
    std::string many;
    for (int i = 0; i < 2001; ++i) many += "ab\n";
    open(temp.write("files/many.txt", many));
    replaceAll("ab", "XY");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceStatus() == "2001 replaced"; }, deadline));
    ASSERT_TRUE(view().document()->hasDisplayTransform());
    viewport()->setFocus();
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_Right);
    ASSERT_EQ(viewport()->model().selection(), TextSelection::caret(1));
    QApplication::clipboard()->setText("pasted");
    struct Case {
        const char* name;
        std::function<void()> keys;
    };
    const Case cases[] = {
        {"a letter", [this] { QTest::keyClicks(viewport(), "Z"); }},
        {"Return", [this] { key(Qt::Key_Return); }},
        {"Backspace", [this] { key(Qt::Key_Backspace); }},
        {"Delete", [this] { key(Qt::Key_Delete); }},
        {"an input method's text",
         [this] {
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("\u00E9"));
             QApplication::sendEvent(viewport(), &commit);
         }},
        {"Ctrl+V", [this] { key(Qt::Key_V, Qt::ControlModifier); }},
        {"Ctrl+X over a selection",
         [this] {
             key(Qt::Key_Right, Qt::ShiftModifier);
             key(Qt::Key_X, Qt::ControlModifier);
             key(Qt::Key_Left);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = beeps;
        c.keys();
        EXPECT_EQ(beeps, before + 1);
        EXPECT_EQ(text(), many);
        EXPECT_TRUE(view().document()->hasDisplayTransform());
    }
    // Moving the caret is no refusal.
    const int before = beeps;
    key(Qt::Key_Right);
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(beeps, before);
    EXPECT_EQ(viewport()->model().selection(), (TextSelection{int64_t(many.size()), int64_t(many.size() - 1)}));
    EXPECT_EQ(text(), many);

    // A document that cannot be edited at all refuses the same way.
    const std::string utf16("\xFF\xFE" "a\0b\0\n\0", 8);
    open(temp.write("files/wide.txt", utf16));
    ASSERT_FALSE(view().document()->isEditable());
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_Right);
    QTest::keyClicks(viewport(), "Z");
    key(Qt::Key_Backspace);
    EXPECT_EQ(beeps, before + 2);
    EXPECT_EQ(text(), utf16);
    EXPECT_EQ(viewport()->model().selection(), TextSelection::caret(1));
}

// Keys typed while a large paste is still going in act after it, in the order typed: none is
// lost, whether it types, deletes, moves the caret or undoes.
TEST_F(DocumentJobsTest, KeysTypedDuringAStreamedPasteActAfterIt) {
    const std::string pasted = std::string(1'100'000, 'x') + "y";
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    const std::string body = pasted.substr(0, pasted.size() - 1);
    struct Case {
        const char* name;
        std::function<void()> keys;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Return", [this] { key(Qt::Key_Return); }, "a" + pasted + "\nb\n"},
        {"Tab", [this] { key(Qt::Key_Tab); }, "a" + pasted + "\tb\n"},
        {"Backspace", [this] { key(Qt::Key_Backspace); }, "a" + body + "b\n"},
        {"Delete", [this] { key(Qt::Key_Delete); }, "a" + pasted + "\n"},
        {"Left, then a letter", [this] { key(Qt::Key_Left); QTest::keyClicks(viewport(), "Z"); },
         "a" + body + "Zyb\n"},
        {"an input method's text",
         [this] {
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("\u00E9"));
             QApplication::sendEvent(viewport(), &commit);
         },
         "a" + pasted + "\xC3\xA9" "b\n"},
        {"Ctrl+Z", [this] { key(Qt::Key_Z, Qt::ControlModifier); }, "ab\n"},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(temp.write("files/keys" + std::to_string(++file) + ".txt", "ab\n"));
        key(Qt::Key_Home, Qt::ControlModifier);
        key(Qt::Key_Right);
        key(Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(viewport()->editor().isInsertingStreamed());
        c.keys();
        EXPECT_FALSE(viewport()->editor().isInsertingStreamed());
        const std::string shown = text();
        // Where the two differ, not megabytes of x.
        const auto differ = std::mismatch(shown.begin(), shown.end(), c.expected.begin(), c.expected.end());
        EXPECT_TRUE(shown == c.expected) << "they differ at byte " << (differ.first - shown.begin()) << " of "
                                         << shown.size() << " shown, " << c.expected.size() << " expected";
        EXPECT_EQ(alert(), nullptr);
    }
}

// A click made while a large paste goes in keeps its place: what is typed next goes there, before
// the paste or after it, not to the paste's end.
TEST_F(DocumentJobsTest, AClickDuringAStreamedPasteKeepsItsPlace) {
    const std::string pasted(1'100'000, 'x');
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    auto pointOf = [&](int64_t offset) {
        const ViewportModel& model = viewport()->model();
        const VisualRow row = model.visualRow(offset);
        const double x = model.textOriginX() - model.horizontalOffset() + model.caretX(offset, row) + 1;
        const double y = model.headerOffset() + (double(row.value) - model.scrollRow() + 0.5) * model.metrics().lineHeight;
        return QPointF(x, y).toPoint();
    };
    struct Case {
        Qt::Key caretKey;
        std::string expected;
    };
    const Case cases[] = {
        {Qt::Key_End, "abc\ndZef\n" + pasted},   // pasted at the end, clicked before it
        {Qt::Key_Home, pasted + "abc\ndZef\n"},  // pasted at the start, clicked after it
    };
    int file = 0;
    for (const Case& c : cases) {
        open(temp.write("files/click" + std::to_string(++file) + ".txt", "abc\ndef\n"));
        key(c.caretKey, Qt::ControlModifier);
        key(Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(viewport()->editor().isInsertingStreamed());
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, pointOf(5));
        QTest::keyClicks(viewport(), "Z");
        EXPECT_FALSE(viewport()->editor().isInsertingStreamed());
        EXPECT_TRUE(text() == c.expected) << "caret key " << c.caretKey << ": " << text().size() << " bytes";
    }
}

// A paste whose document is reloaded before it lands is reported, not dropped in silence; also
// when the document had edits and the user answered the reload's question.
TEST_F(DocumentJobsTest, AStreamedPasteOverAReloadedDocumentIsReported) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with edits" : "without edits");
        const std::string path = temp.write(edited ? "files/edited.txt" : "files/reloaded.txt", "one\n");
        open(path);
        // Active again once an earlier sheet has gone, as on a desktop.
        delegate->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
        key(Qt::Key_End, Qt::ControlModifier);
        if (edited) QTest::keyClicks(viewport(), "!");
        QApplication::clipboard()->setText(QString(3'000'000, QChar('x')));
        key(Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(viewport()->editor().isInsertingStreamed());
        replaceOnDisk(path, "two\n");
        reloadFromDisk();
        if (edited) {
            ASSERT_TRUE(alertSays("Reload edited.txt?"));
            click(alert(), "Reload");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alertSays("The text could not be pasted"); }, deadline));
        EXPECT_EQ(alert()->informativeText(), "The document changed while the text was being pasted. Nothing was pasted.");
        EXPECT_EQ(text(), "two\n");
        click(alert(), "OK");
        // Editing goes on as before.
        key(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(viewport(), "3");
        EXPECT_EQ(text(), "two\n3");
    }
}

// Text the document's encoding cannot hold is reported even when the caret moved while the paste
// was going in; nothing of it lands.
TEST_F(DocumentJobsTest, AnUnrepresentablePasteIsReportedAfterTheCaretMoved) {
    open(temp.write("files/legacy.txt", "caf\xE9\nsecond\n"));
    ASSERT_EQ(view().fileFormat()->textEncoding, TextEncoding::windows1252);
    QApplication::clipboard()->setText(QString(1'500'000, QChar('x')) + QChar(0x03A9) + "y");
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(viewport()->editor().isInsertingStreamed());
    key(Qt::Key_End, Qt::ControlModifier); // the caret moves before the paste's next slice
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertSays("\u201C\u03A9\u201D can\u2019t be written in Windows-1252"); }, deadline));
    EXPECT_EQ(text(), "caf\xE9\nsecond\n");
    EXPECT_FALSE(viewport()->editor().isInsertingStreamed());
}

// Closing a document, or quitting, while a large paste goes into it lands the paste first: the
// document then has edits, so the usual question comes, and Cancel keeps the pasted text.
TEST_F(DocumentJobsTest, ClosingOrQuittingDuringAStreamedPasteAsksFirst) {
    const std::string pasted(1'100'000, 'x');
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    auto startPaste = [&](const std::string& name) {
        auto document = open(temp.write("files/" + name, "ab\n"));
        key(Qt::Key_Home, Qt::ControlModifier);
        key(Qt::Key_Right);
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(viewport()->editor().isInsertingStreamed());
        EXPECT_FALSE(document->hasUnsavedEdits());
        return document;
    };
    const std::string expected = "a" + pasted + "b\n";

    auto closed = startPaste("closed.txt");
    QTest::keyClick(delegate->window(), Qt::Key_W, Qt::ControlModifier);
    QMessageBox* prompt = sheetAlert();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text(), "Save changes to closed.txt?");
    click(prompt, "Cancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert(); }, deadline));
    EXPECT_EQ(delegate->documents().size(), 1u);
    EXPECT_TRUE(closed->hasUnsavedEdits());
    EXPECT_TRUE(text() == expected) << text().size() << " bytes";

    // Quitting, here by closing the window, with the paste going into a second document.
    auto quitting = startPaste("quit.txt");
    ModalAnswer answer;
    answer.arm("Cancel");
    delegate->window()->close();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.text, "You have unsaved changes in 2 documents.");
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(delegate->documents().size(), 2u);
    EXPECT_TRUE(quitting->hasUnsavedEdits());
    EXPECT_TRUE(text() == expected) << text().size() << " bytes";
}

// A reload that keeps the view mode keeps the column widths the user chose, also in the record of
// the file, and finds the dialect of new text in text mode.
TEST_F(DocumentJobsTest, AReloadKeepsChosenColumnWidthsAndFindsANewDialect) {
    const std::string path = temp.write("files/table.csv", "name,size\nalpha,1\nbeta,22\n");
    open(path);
    QTest::mouseClick(view().formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    ViewportModel& model = viewport()->model();
    ASSERT_TRUE(model.isCSVRenderingActive());
    // Drag the first column's right edge 80 pixels to the right.
    const int edge = int(model.csvDividerPositions().at(0));
    const int y = int(model.metrics().lineHeight / 2);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, QPoint(edge - 1, y));
    QTest::mouseMove(viewport(), QPoint(edge + 80, y));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(edge + 80, y));
    const std::map<int, int> chosen = model.csvChosenColumnWidths();
    ASSERT_EQ(chosen.count(0), 1u);

    replaceOnDisk(path, "name,size\nalpha,1\nbeta,22\ngamma,333\n");
    reloadFromDisk();
    EXPECT_TRUE(model.isCSVRenderingActive());
    EXPECT_EQ(model.csvChosenColumnWidths(), chosen);
    DocumentViewStateStore store(*defaults);
    ASSERT_TRUE(store.state(path));
    EXPECT_EQ(store.state(path)->columnWidths, chosen);

    // Text mode: the new text's dialect is found, so table mode can be chosen.
    const std::string notes = temp.write("files/notes.txt", "just words\n");
    open(notes);
    EXPECT_FALSE(view().formatBar()->isDialectKnown());
    replaceOnDisk(notes, "a;b;c\n1;2;3\n4;5;6\n");
    reloadFromDisk();
    EXPECT_TRUE(view().formatBar()->isDialectKnown());
    QTest::mouseClick(view().formatBar()->segment(FormatBar::Mode::csv), Qt::LeftButton);
    EXPECT_TRUE(model.isCSVRenderingActive());
}

// After Ctrl+S the bytes are those shown: the caret, the selection and the place stay, and keys
// typed at once land.
TEST_F(DocumentJobsTest, KeysTypedAfterASaveLandWhereTheCaretWas) {
    const std::string path = temp.write("files/typed.txt", "abc\n");
    auto document = open(path);
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_End);
    QTest::keyClicks(viewport(), "X");
    saveByChord();
    ASSERT_TRUE(waitForJobEnd());
    ASSERT_EQ(bytesOf(path), "abcX\n");
    EXPECT_FALSE(delegate->window()->isWindowModified());
    EXPECT_EQ(viewport()->model().selection(), TextSelection::caret(4));
    QTest::keyClicks(viewport(), "Y");
    key(Qt::Key_Right);
    QTest::keyClicks(viewport(), "Z");
    EXPECT_EQ(text(), "abcXY\nZ");
    EXPECT_TRUE(delegate->window()->isWindowModified());

    // A selection and the place in a long document stay as they were.
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
    const std::string longPath = temp.write("files/long.txt", lines);
    open(longPath);
    key(Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(viewport(), "end");
    key(Qt::Key_Left, Qt::ShiftModifier);
    const std::optional<TextSelection> selected = viewport()->model().selection();
    const double row = viewport()->model().scrollRow();
    ASSERT_GT(row, 100);
    ASSERT_TRUE(delegate->isEnabled(MenuAction::save)) << text().size();
    saveByChord();

    ASSERT_TRUE(waitForJobEnd());
    ASSERT_EQ(bytesOf(longPath), lines + "end") << (alert() ? alert()->text().toStdString() : "no alert");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport()->model().scrollRow() == row; }, deadline));
    EXPECT_EQ(viewport()->model().selection(), selected);
    QTest::keyClicks(viewport(), "!");
    EXPECT_EQ(text(), lines + "en!");
}

} // namespace

// A pending Replace All saved rewrites the file under the history recorded before it: undo then
// has nothing to put back at offsets counted in the old text.
TEST_F(DocumentJobsTest, SavingAPendingReplaceAllLeavesNoHistoryOverTheOldText) {
    std::string rows;
    for (int i = 0; i < 2001; ++i) rows.append("o").append(std::to_string(i)).append("\n");
    const std::string path = temp.write("files/rows.txt", rows);
    auto document = open(path);
    key(Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(viewport(), "Z");
    saveByChord();
    ASSERT_TRUE(waitForJobEnd());
    ASSERT_EQ(bytesOf(path), rows + "Z");

    replaceAll("o", "00");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaceAllSettled() && replaceStatus() == "2001 replaced"; }, deadline));
    ASSERT_TRUE(view().editModel()->rule());
    saveByChord();
    ASSERT_TRUE(waitForJobEnd());
    std::string replaced;
    for (int i = 0; i < 2001; ++i) replaced += "00" + std::to_string(i) + "\n";
    ASSERT_EQ(bytesOf(path), replaced + "Z");

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), replaced + "Z");
    EXPECT_TRUE(view().document()->undoStack().isEmpty());
    EXPECT_FALSE(delegate->window()->isWindowModified());
}
