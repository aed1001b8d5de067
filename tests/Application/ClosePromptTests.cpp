// Closing a document with unsaved edits: the prompt's "Save…" saves through the ordinary save and
// closes only once the file is written; a cancelled save or a file changed on disk keeps it open.
#include "Application/DocumentWindowFixture.hpp"
#include "Support/ShownTitle.hpp"

#include "Engine/EditJournal.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class ClosePromptTest : public DocumentWindowTest {
protected:
    // Closes the active document and returns its prompt, once it is up.
    QMessageBox* closeActive() {
        delegate->closeActiveDocument();
        QMessageBox* prompt = sheetAlert();
        EXPECT_TRUE(prompt);
        return prompt;
    }
};

TEST_F(ClosePromptTest, ReturnSavesThenCloses) {
    const std::string path = temp.write("files/notes.txt", "alpha\nbeta\n");
    auto document = open(path);
    edit(*document, {0, 5}, "ALPHA");
    const fs::path journalFolder = document->view->document()->journal()->directory();
    ASSERT_TRUE(fs::exists(journalFolder));

    QMessageBox* prompt = closeActive();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text(), "Save changes to notes.txt?");
    QStringList titles = buttonTitles(prompt);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Don't Save", "Save…"}));
    EXPECT_EQ(shownTitle(prompt->defaultButton()->text()), "Save…");
    EXPECT_EQ(shownTitle(prompt->escapeButton()->text()), "Cancel");
    QTest::keyClick(prompt, Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().empty(); }, deadline));
    EXPECT_EQ(bytesOf(path), "ALPHA\nbeta\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(fs::exists(journalFolder));
    EXPECT_EQ(delegate->window()->windowTitle(), "Quorvex");
}

TEST_F(ClosePromptTest, ACancelledSaveOrAFileChangedOnDiskKeepsTheDocumentOpen) {
    // Several slices, so the writer is still at work when Cancel is pressed.
    const std::string original(48 << 20, 'x');
    const std::string path = temp.write("files/big.txt", original);
    auto document = open(path);
    edit(*document, {10, 20}, "edited");

    click(closeActive(), "Save…");
    SaveProgressSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = delegate->saveProgressSheet()) != nullptr; }, deadline));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForJobEnd());
    QApplication::processEvents();
    ASSERT_EQ(delegate->documents().size(), 1u);
    EXPECT_TRUE(bytesOf(path) == original);
    EXPECT_TRUE(document->hasUnsavedEdits());

    // Another program rewrites the file: "Save…" shows the conflict instead of writing.
    replaceOnDisk(path, "theirs\n");
    QMessageBox* prompt = closeActive();
    ASSERT_TRUE(prompt);
    click(prompt, "Save…");
    QMessageBox* conflict = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            conflict = sheetAlert();
            return conflict && conflict != prompt && conflict->text() == "big.txt changed on disk";
        },
        deadline));
    EXPECT_FALSE(delegate->isRunningJob());
    click(conflict, "Cancel");
    EXPECT_EQ(delegate->documents().size(), 1u);
    EXPECT_TRUE(document->hasDiskChanges);
    EXPECT_EQ(bytesOf(path), "theirs\n");
}

// As in the desktop's dialogs, Alt+D answers "Don't Save"; a "d" typed on as the prompt comes up
// answers nothing, so no typing throws the edits away.
TEST_F(ClosePromptTest, AltDAnswersDontSaveAndALetterTypedAlonePressesNothing) {
    const std::string path = temp.write("files/notes.txt", "alpha\n");
    auto document = open(path);
    edit(*document, {0, 5}, "ALPHA");
    QMessageBox* prompt = closeActive();
    ASSERT_TRUE(prompt);
    for (const char letter : {'d', 's', 'c'}) QTest::keyClick(prompt->windowHandle(), letter);
    QApplication::processEvents();
    ASSERT_TRUE(prompt->isVisible()) << "a letter alone answered the prompt";
    ASSERT_EQ(delegate->documents().size(), 1u);
    QTest::keyClick(prompt->windowHandle(), Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().empty(); }, deadline));
    EXPECT_EQ(bytesOf(path), "alpha\n");
}

TEST_F(ClosePromptTest, AnUntitledDocumentClosesOnlyOnceSavedUnderAChosenName) {
    fs::create_directories(Paths::untitledFolder());
    const std::string placeholder = (Paths::untitledFolder() / "8C2D6F3A-0000-4000-8000-00000000000A").string();
    { std::ofstream(placeholder).flush(); }
    auto document = open(placeholder);
    edit(*document, {0, 0}, "kept\n");

    // Escape in the save panel: nothing written, still open.
    click(closeActive(), "Save…");
    QFileDialog* dialog = panel();
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, deadline));
    QApplication::processEvents();
    EXPECT_EQ(delegate->documents().size(), 1u);
    EXPECT_TRUE(fs::exists(placeholder));

    click(closeActive(), "Save…");
    dialog = panel();
    ASSERT_TRUE(dialog);
    const std::string destination = (folder / "kept.txt").string();
    choose(dialog, destination);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->documents().empty(); }, deadline));
    EXPECT_EQ(bytesOf(destination), "kept\n");
    EXPECT_FALSE(fs::exists(placeholder));
}

} // namespace
