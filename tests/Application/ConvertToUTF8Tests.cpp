// Conversion of single-byte documents to UTF-8 through the real window: the offer, the
// confirmation, the streamed rewrite behind the progress sheet and what each answer leaves.
#include "Application/DocumentWindowFixture.hpp"
#include "Storage/TextEncoding.hpp"
#include "Support/HeldRename.hpp"
#include "Views/Viewport/ViewportEditor.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class ConvertToUTF8Test : public DocumentWindowTest {
protected:
    // A file opened as a single-byte document (bytes that are not UTF-8 are read as Windows-1252;
    // ISO-8859-1 is chosen for the document where asked).
    std::shared_ptr<Document> openSingleByte(const std::string& name, const std::string& bytes,
                                             TextEncoding encoding = TextEncoding::windows1252) {
        auto document = open(temp.write("files/" + name, bytes));
        if (encoding == TextEncoding::latin1) {
            document->format.encoding = "ISO-8859-1";
            document->format.textEncoding = TextEncoding::latin1;
            document->view->setFileFormat(document->format);
        }
        EXPECT_EQ(document->view->fileFormat()->textEncoding, encoding);
        return document;
    }
};

TEST_F(ConvertToUTF8Test, TheFileIsRewrittenWithItsEditsAndOpenedAgainAsUTF8) {
    struct Case {
        TextEncoding encoding;
        const char* name;
        std::string bytes, edit, converted;
    };
    const Case cases[] = {
        {TextEncoding::windows1252, "Windows-1252", "caf\xE9 \x80 \x93\n", "\xFC",
         "\xC3\xBC" "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C\n"},
        {TextEncoding::latin1, "ISO-8859-1", "caf\xE9 \x80\xFF\n", "\xA9", "\xC2\xA9" "caf\xC3\xA9 \xC2\x80\xC3\xBF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = openSingleByte(std::string("legacy-") + c.name + ".txt", c.bytes, c.encoding);
        edit(*document, {0, 0}, c.edit); // a single byte of the document's encoding
        delegate->convertToUTF8();
        QMessageBox* alert = sheetAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text().toStdString(), "Convert \u201C" + document->displayName() + "\u201D to UTF-8?");
        EXPECT_EQ(alert->informativeText().toStdString(),
                  std::string("Quorvex rewrites the file on disk from ") + c.name +
                      " to UTF-8, which can hold any character. Unsaved changes are included, and the conversion "
                      "cannot be undone.");
        EXPECT_EQ(buttonTitles(alert), (QStringList{"Convert", "Cancel"}));
        click(alert, "Convert");
        ASSERT_TRUE(waitForJobEnd());
        ASSERT_EQ(bytesOf(document->url), c.converted);
        EXPECT_EQ(shownText(*document), c.converted);
        EXPECT_EQ(document->view->fileFormat()->textEncoding, TextEncoding::utf8);
        EXPECT_TRUE(document->view->document()->undoStack().isEmpty());
        EXPECT_FALSE(document->hasUnsavedEdits());
        EXPECT_FALSE(document->view->canConvertToUTF8());
        delegate->closeActiveDocument();
    }
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"legacy-ISO-8859-1.txt", "legacy-Windows-1252.txt"}));
}

TEST_F(ConvertToUTF8Test, CancelLeavesTheFileAndTheEditsAndNothingBeside) {
    // Cancel in the alert.
    const std::string small = "na\xEFve\n";
    auto document = openSingleByte("small.txt", small);
    edit(*document, {0, 0}, "x");
    delegate->convertToUTF8();
    click(sheetAlert(), "Cancel");
    EXPECT_FALSE(delegate->isRunningJob());
    EXPECT_EQ(bytesOf(document->url), small);
    EXPECT_TRUE(document->hasUnsavedEdits());

    // Cancel in the progress sheet, while the writer is at work on a file of several windows.
    const std::string original(48 << 20, '\xE9');
    document = openSingleByte("big.txt", original);
    delegate->convertToUTF8();
    click(sheetAlert(), "Convert");
    SaveProgressSheet* sheet = delegate->saveProgressSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), "Saving big.txt…");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_TRUE(bytesOf(document->url) == original);
    EXPECT_EQ(document->view->fileFormat()->textEncoding, TextEncoding::windows1252);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"big.txt", "small.txt"}));
}

// A document without unsaved changes: the conflict does not speak of any, and offers the reload
// that shows what the file holds now (Save As… has nothing to save).
TEST_F(ConvertToUTF8Test, AFileChangedOnDiskBringsTheConflictInsteadOfConverting) {
    auto document = openSingleByte("changed.txt", "old \xE9\n");
    delegate->convertToUTF8();
    QMessageBox* alert = sheetAlert();
    replaceOnDisk(document->url, "other \xE9\n");
    click(alert, "Convert");
    QMessageBox* conflict = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            conflict = sheetAlert();
            return conflict && conflict != alert && conflict->text().endsWith("changed on disk");
        },
        deadline));
    EXPECT_FALSE(delegate->isRunningJob());
    EXPECT_EQ(bytesOf(document->url), "other \xE9\n");
    EXPECT_EQ(conflict->informativeText(),
              "The file was modified by another program. Reload the file to see what it holds now.");
    EXPECT_EQ(buttonTitles(conflict), (QStringList{"Reload", "Cancel"}));
    click(conflict, "Reload");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*document) == "other \xE9\n"; }, deadline));
    EXPECT_FALSE(document->hasDiskChanges);
}

// A line appended in the very moment the converted file takes the file's place: the converted text
// is in place and shown as UTF-8, the file as the other program left it is kept beside it, and a
// sheet names it.
TEST_F(ConvertToUTF8Test, ALineAppendedInTheMomentOfTheRenameIsKeptBesideTheConvertedFile) {
    auto document = openSingleByte("log.txt", "caf\xE9\n");
    {
        HeldRename held(document->url, FileWriter::WriteStep::rename);
        delegate->convertToUTF8();
        click(sheetAlert(), "Convert");
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.holds(); }, deadline));
        std::ofstream(document->url, std::ios::app) << "appended\n";
    }
    QMessageBox* notice = sheetTitled("log.txt changed on disk", deadline);
    ASSERT_TRUE(notice);
    EXPECT_EQ(bytesOf(document->url), "caf\xC3\xA9\n");
    EXPECT_EQ(shownText(*document), "caf\xC3\xA9\n");
    EXPECT_EQ(document->view->fileFormat()->textEncoding, TextEncoding::utf8);
    const std::vector<std::string> names = namesIn(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("log.txt.quorvex-replaced.")) << names[1];
    const std::string kept = (folder / names[1]).string();
    EXPECT_EQ(bytesOf(kept), "caf\xE9\nappended\n");
    EXPECT_TRUE(notice->informativeText().endsWith(QString::fromStdString("kept in " + kept + ".")))
        << notice->informativeText().toStdString();
}

TEST_F(ConvertToUTF8Test, OnlySingleByteDocumentsWithoutAPendingRuleAreOffered) {
    auto utf8 = open(temp.write("files/plain.txt", "caf\xC3\xA9\n"));
    EXPECT_FALSE(utf8->view->canConvertToUTF8());
    delegate->convertToUTF8();
    QApplication::processEvents();
    for (auto* box : delegate->window()->findChildren<QMessageBox*>()) EXPECT_FALSE(box->isVisible());

    auto legacy = openSingleByte("rule.txt", "\xE9t\xE9\n");
    EXPECT_TRUE(legacy->view->canConvertToUTF8());
    legacy->view->editModel()->setRuleSynchronously(*ReplacementRule::make("t", "T", TextEncoding::windows1252),
                                                    legacy->file);
    EXPECT_FALSE(legacy->view->canConvertToUTF8());
}

// Typing a character the encoding cannot hold is refused and explained once; the explanation
// leads to the conversion.
TEST_F(ConvertToUTF8Test, ARefusedCharacterIsExplainedOnceAndOffersTheConversion) {
    auto document = openSingleByte("typed.txt", "abc \xE9\n", TextEncoding::latin1);
    ViewportEditor& editor = document->view->viewport()->editor();
    document->view->viewport()->model().setSelection(TextSelection::caret(0));
    editor.insertText(u"\u20AC");
    QMessageBox* explanation = sheetAlert();
    ASSERT_TRUE(explanation);
    EXPECT_EQ(explanation->text(), "\u201C\u20AC\u201D can\u2019t be written in ISO-8859-1");
    EXPECT_EQ(explanation->informativeText(),
              "This document is in ISO-8859-1, which has no way to represent this character, so it was not "
              "inserted. Converting the document to UTF-8 lets it hold any character.");
    EXPECT_EQ(buttonTitles(explanation), (QStringList{"OK", "Convert to UTF-8…"}));
    EXPECT_EQ(shownText(*document), "abc \xE9\n");
    click(explanation, "Convert to UTF-8…");
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            offer = sheetAlert();
            return offer && offer->text().startsWith("Convert ");
        },
        deadline));
    click(offer, "Cancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offer->isVisible(); }, deadline));

    // Once per view: a second refused character shows nothing.
    editor.insertText(u"\u2713");
    QApplication::processEvents();
    for (auto* box : delegate->window()->findChildren<QMessageBox*>()) EXPECT_FALSE(box->isVisible());
}

} // namespace
