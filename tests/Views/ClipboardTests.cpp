/*
 * Copies, cuts and pastes through key presses sent to a viewport view, then compares the
 * clipboard's text, the document's bytes and the counted beeps and alerts. Text leaves a document
 * decoded and with LF breaks, and enters it encoded and with the line break the document was
 * opened with. The clipboard is shared by the whole process, so the fixture gives it a known text
 * before each test. A paste goes to the current selection, which therefore has to be set after
 * opening a document and before pasting.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <string>

#include "Views/EditingSupport.hpp"

namespace quorvex::testing {
namespace {

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

class ClipboardTest : public EditingTest {
protected:
    // The known text lets a test tell a refused copy, which leaves "before", from one that put an
    // empty text on the clipboard.
    void SetUp() override {
        EditingTest::SetUp();
        QGuiApplication::clipboard()->setText("before");
    }
    void copyAll() {
        QTest::keyClick(&view(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    }
    // Replaces whatever the clipboard held, so a test that checks for an untouched clipboard
    // cannot use it first.
    void pasteText(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(&view(), Qt::Key_V, Qt::ControlModifier);
    }
};

// The explicit length of 8 in the third case keeps the NUL inside the string, and the split
// literal keeps "c" from being read as part of the hex escape. The same byte 0x80 is a euro sign
// in windows-1252 but U+0080 in Latin-1, where it is copied as it is.
TEST_F(ClipboardTest, CopiedTextHasLFBreaksAndNoOtherControlCharacters) {
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        QString copied;
    } cases[] = {
        {"a\r\nb\r\n", TextEncoding::utf8, "a\nb\n"},
        {"a\rb\rc", TextEncoding::utf8, "a\nb\nc"}, // lines of a CR-only file stay lines
        {std::string("a\0b\x0C" "c\td\x7F", 8), TextEncoding::utf8, "abc\td"},
        {"\xFFz", TextEncoding::utf8, QString::fromUtf16(u"\uFFFDz")},
        {"\x80", TextEncoding::windows1252, QString::fromUtf16(u"\u20AC")},
        {"\x80", TextEncoding::latin1, QString::fromUtf16(u"\u0080")},
    };
    for (const Case& c : cases) {
        open(c.bytes, false, c.encoding); // read-only documents can be copied from
        copyAll();
        EXPECT_EQ(clipboardText(), c.copied) << c.bytes;
    }
    EXPECT_EQ(beeps, 0);
    // Nothing selected: a beep and the clipboard as it was.
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(beeps, 1);
}

// CR LF counts as one break, so "a\r\nb\rc" has two. The newline given to open() decides what they
// become, even in the third case, where the lines already there end in CR and stay so.
TEST_F(ClipboardTest, PastedLineBreaksBecomeTheDocumentsAndTextIsEncodedOrRefused) {
    struct Case {
        std::string before;
        TextEncoding encoding;
        std::string newline;
        QString pasted;
        std::string after;
    } cases[] = {
        {"<>", TextEncoding::utf8, "\r\n", "a\r\nb\rc", "<a\r\nb\r\nc>"},
        {"<>", TextEncoding::utf8, "\n", "a\r\nb\rc", "<a\nb\nc>"},
        {"x\ry\r<>", TextEncoding::utf8, "\n", "a\r\nb\rc", "x\ry\r<a\nb\nc>"},
        {"<>", TextEncoding::windows1252, "\n", QString::fromUtf16(u"\u20AC"), "<\x80>"},
    };
    for (const Case& c : cases) {
        auto document = open(c.before, true, c.encoding, c.newline);
        // Just before ">", so the pasted text must end up between the two brackets.
        model().setSelection(TextSelection::caret(int64_t(c.before.find('>'))));
        pasteText(c.pasted);
        EXPECT_EQ(contents(*document), c.after);
    }
    EXPECT_EQ(beeps, 0);
    auto latin = open("abc", true, TextEncoding::latin1);
    // A selected letter shows that the refusal comes before any change: had the selection been
    // removed first, "bc" would be left. The character that Latin-1 cannot hold is reported once,
    // along with one beep.
    model().setSelection(TextSelection{0, 1});
    pasteText(QString::fromUtf16(u"\u03A9"));
    EXPECT_EQ(contents(*latin), "abc");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(unrepresentable, std::vector<std::u16string>{u"\u03A9"});
}

TEST_F(ClipboardTest, AStreamedPasteGivesTheSameBytesAsOrdinaryPastes) {
    // More than 2 MiB (in UTF-8) of mixed line breaks; the halves are short enough for the ordinary path.
    QString line = QString::fromUtf16(u"caf\u00E9 \u20AC\r\nline\rend\n");
    QString text;
    while (text.size() < 2'000'000) text += line;
    // Rounded down to whole copies of the line, so that the cut between the two ordinary pastes
    // never falls inside a CR LF, which would then count as two breaks.
    const qsizetype half = text.size() / 2 / line.size() * line.size();
    // The threshold counts UTF-16 units, as QString's size does. Both checks are needed: without
    // them the two documents could be built by the same path and the comparison would prove
    // nothing.
    ASSERT_GE(size_t(text.size()), ViewportEditor::streamedInsertionUnits);
    ASSERT_LT(size_t(half), ViewportEditor::streamedInsertionUnits);
    for (std::string newline : {"\n", "\r\n", "\r"}) {
        auto streamed = open("[]", true, TextEncoding::utf8, newline);
        model().setSelection(TextSelection::caret(1));
        pasteText(text);
        // The slices go in on later turns of the event loop; a key typed meanwhile lands the
        // paste and then types after it.
        EXPECT_TRUE(view().editor().isInsertingStreamed());
        QTest::keyClicks(&view(), "z");
        EXPECT_FALSE(view().editor().isInsertingStreamed());
        auto ordinary = open("[]", true, TextEncoding::utf8, newline);
        model().setSelection(TextSelection::caret(1));
        pasteText(text.left(half));
        pasteText(text.mid(half));
        QTest::keyClicks(&view(), "z");
        ASSERT_EQ(streamed->length(), ordinary->length());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text; the
        // lengths are checked first.
        EXPECT_TRUE(contents(*streamed) == contents(*ordinary));
        EXPECT_EQ(caret(), ordinary->length() - 1);
        // One undo step takes the typing out, the next the streamed paste.
        view().load(streamed);
        // The view showed the other document in the meantime, so the caret is set again; the undo
        // steps of the first are still there.
        model().setSelection(TextSelection::caret(1));
        QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(contents(*streamed), "[]");
    }
}

// The limit is inclusive: cap + 1 bytes are refused by each of the three keys, with an alert, the
// clipboard and the document unchanged, while 1 to cap + 1 is exactly cap bytes and is copied.
TEST_F(ClipboardTest, ASingleCopyOrCutIsCappedAt64MiB) {
    const int64_t cap = ViewportEditor::copyCap;
    auto document = open(std::string(size_t(cap + 1), '\0'));
    model().setSelection(TextSelection{0, cap + 1});
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&view(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(alerts, 3);
    EXPECT_EQ(clipboardText(), "before");
    EXPECT_EQ(document->length(), cap + 1);
    model().setSelection(TextSelection{1, cap + 1});
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(alerts, 3);
    EXPECT_EQ(clipboardText(), ""); // the NUL bytes are dropped
}

TEST_F(ClipboardTest, TheTooLargeAlertIsShownAndDismissed) {
    ViewportView standalone; // with the alert it shows by itself
    QString shown, informative;
    // Queued before the alert opens, because the call below returns only once the alert is
    // dismissed; the timer fires inside the alert's own event loop. It waits for the alert to
    // become active and reads its texts before accepting it.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(eventually([&] { return QApplication::activeModalWidget() != nullptr; }));
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        shown = alert->text();
        informative = alert->informativeText();
        alert->accept();
    });
    standalone.editor().presentSelectionTooLarge();
    EXPECT_EQ(shown, "Selection Too Large");
    EXPECT_EQ(informative, "Quorvex caps a single copy at 64 MB. Make a smaller selection.");
}

// The checks build on each other: no document, a document without a caret, a caret without a
// selection, then an empty clipboard. Paste needs both a caret and something to paste, and its key
// beeps when it cannot act.
TEST_F(ClipboardTest, MenuItemsAreEnabledByWhatTheyCanDo) {
    using C = ViewportCommand;
    EXPECT_FALSE(view().validate(C::selectAll));
    EXPECT_FALSE(view().validate(C::copy));
    auto document = open("ab\ncd\n");
    EXPECT_TRUE(view().validate(C::selectAll));
    EXPECT_FALSE(view().validate(C::paste)); // no caret yet
    model().setSelection(TextSelection::caret(1));
    EXPECT_TRUE(view().validate(C::paste));
    EXPECT_FALSE(view().validate(C::copy));
    EXPECT_FALSE(view().validate(C::cut));
    EXPECT_FALSE(view().validate(C::undo));
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(view().validate(C::paste));
    QTest::keyClick(&view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(beeps, 1);
    // A rectangle of empty slices can be copied (empty lines) but not cut.
    view().editor().setColumnSelection(0, 1, 0, 0);
    // Two rows with nothing selected in either give two empty lines joined by one break, hence
    // "\n". Cut has no bytes to remove, so it stays disabled.
    EXPECT_TRUE(view().validate(C::copy));
    EXPECT_FALSE(view().validate(C::cut));
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), "\n");
    EXPECT_EQ(contents(*document), "ab\ncd\n");
}

} // namespace
} // namespace quorvex::testing
