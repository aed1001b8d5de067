// Every alert's buttons are pressed by Alt and a letter of their titles, as in the desktop's
// dialogs, by one rule: the first letter of the first word that no other button has taken, else
// of a later word, else any free letter. A letter typed alone presses nothing; Escape still answers
// the last button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include "Platform/Qt/Alert.hpp"
#include "Platform/Qt/WholePaths.hpp"
#include "Support/QtApplication.hpp"
#include "Support/ShownTitle.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// The alert's buttons in the order given, once it shows.
QList<QAbstractButton*> shownButtons(QMessageBox& alert, const QStringList& titles) {
    alert.show();
    alert.activateWindow();
    // Alt and a letter reach the buttons of the active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&alert));
    QList<QAbstractButton*> ordered;
    for (const QString& title : titles)
        for (QAbstractButton* button : alert.buttons())
            if (shownTitle(button->text()) == title) ordered << button;
    return ordered;
}

TEST(Alert, EachButtonIsPressedByAltAndALetterOfItsTitleAndALetterAlonePressesNothing) {
    qtApplication();
    struct Case {
        QStringList titles;
        QStringList marked;
    };
    const Case cases[] = {
        // The close prompt, the conflict with changes on disk, Reload, Quit and Process Lines.
        {{"Save…", "Don't Save", "Cancel"}, {"&Save…", "&Don't Save", "&Cancel"}},
        {{"Save As…", "Reload and Discard Changes", "Cancel"}, {"&Save As…", "&Reload and Discard Changes", "&Cancel"}},
        {{"Quit Anyway", "Cancel"}, {"&Quit Anyway", "&Cancel"}},
        {{"Write to New File…", "Cancel"}, {"&Write to New File…", "&Cancel"}},
        // Taken first letters: a later word's, then any free letter.
        {{"Save", "Save As…", "Cancel"}, {"&Save", "Save &As…", "&Cancel"}},
        {{"Copy", "Copy Command", "Cancel"}, {"&Copy", "C&opy Command", "C&ancel"}},
    };
    for (const Case& each : cases) {
        for (int pressed = 0; pressed < each.titles.size(); ++pressed) {
            SCOPED_TRACE(each.titles.join(", ").toStdString() + ": " + each.titles[pressed].toStdString());
            QPointer<QMessageBox> alert = Alert::sheet("Message", {}, each.titles, nullptr);
            const QList<QAbstractButton*> buttons = shownButtons(*alert, each.titles);
            ASSERT_EQ(buttons.size(), each.titles.size());
            QStringList marked;
            for (QAbstractButton* button : buttons) marked << button->text();
            EXPECT_EQ(marked, each.marked);
            const QChar letter = each.marked[pressed][each.marked[pressed].indexOf('&') + 1];
            // Typed alone, as when the alert comes up under the user's typing: nothing.
            QTest::keyClick(alert->windowHandle(), letter.toLower().toLatin1());
            ASSERT_TRUE(alert && alert->isVisible()) << "a letter alone answered the alert";
            QTest::keyClick(alert->windowHandle(), letter.toLower().toLatin1(), Qt::AltModifier);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !alert || !alert->isVisible(); }, 20000)) << "Alt+" << letter.toLatin1();
            if (alert) { EXPECT_EQ(alert->clickedButton(), buttons[pressed]); }
            delete alert;
        }
        // Escape answers the last button, as before.
        QPointer<QMessageBox> alert = Alert::sheet("Message", {}, each.titles, nullptr);
        const QList<QAbstractButton*> buttons = shownButtons(*alert, each.titles);
        QTest::keyClick(alert->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alert || !alert->isVisible(); }, 20000)) << "Escape";
        if (alert) { EXPECT_EQ(alert->clickedButton(), buttons.last()); }
        delete alert;
    }
}

// What is wrong with a label's lines of text naming path (empty when nothing is): a line that
// ends right after the path's leading slash, a path that could have stood whole on a line cut,
// or one cut other than right after a separator inside a name that fits; and lines that do not make up the text exactly.
QStringList pathFaults(const QLabel& label, const QString& text, const QString& path) {
    const std::vector<QString> lines = WholePaths::lines(label);
    QStringList faults;
    QString joined;
    for (const QString& line : lines) joined += line;
    if (joined != text) faults << "the lines are not the text: " + joined;
    // From its leading slash.
    const qsizetype start = text.indexOf(path) + path.indexOf(u'/');
    const QString whole = text.mid(start, text.indexOf(path) + path.size() - start);
    // With the marks that cling to it, up to the spaces on either side.
    const qsizetype wordStart = text.lastIndexOf(u' ', start) + 1;
    const qsizetype wordEnd = text.indexOf(u' ', start + whole.size()) < 0 ? text.size() : text.indexOf(u' ', start + whole.size());
    const bool fits = QFontMetricsF(label.font()).horizontalAdvance(text.mid(wordStart, wordEnd - wordStart)) <= label.contentsRect().width();
    qsizetype at = 0;
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        at += lines[index].size();
        if (at <= start || at >= start + whole.size()) continue;
        if (at == start + 1) faults << "a line ends after the leading slash: " + lines[index];
        else if (fits) faults << "the path fits on a line but is cut: " + lines[index];
        else if (text[at - 1] != u'/') {
            // Only a name wider than the line is cut inside, where the toolkit cuts a long word.
            const qsizetype from = text.lastIndexOf(u'/', at - 1) + 1;
            const qsizetype to = std::min(text.indexOf(u'/', at) < 0 ? text.size() : text.indexOf(u'/', at), start + whole.size());
            if (QFontMetricsF(label.font()).horizontalAdvance(text.mid(from, to - from)) <= label.contentsRect().width())
                faults << "the path is cut inside a name: " + lines[index];
        }
    }
    QStringList shown;
    for (const QString& line : lines) shown << "[" + line + "]";
    if (!faults.isEmpty()) faults << shown.join(" ");
    return faults;
}

// A path in an alert's text goes to the next line whole, or, wider than a line, is cut only after
// its own separators; never after its leading slash ("beside /", then "tmp/…"), whatever the
// width and font. What is copied from the alert is its text exactly.
TEST(Alert, APathInItsTextWrapsWholeAndIsCopiedExactly) {
    qtApplication();
    QLabel label;
    label.setTextFormat(Qt::PlainText);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setWordWrap(true);
    label.setText("A label shows its text through a document of its own once it has one.");
    WholePaths::keepIn(label);
    const QFontMetricsF metrics(label.font());
    struct Case {
        QString before, path, after;
    };
    const Case cases[] = {
        {"The text that was being written is kept beside ", "/tmp/quorvex-kept/notes.txt", "."},
        {"The folder \u201C", "/tmp/a folder of notes/Journals", "\u201D is not a folder that can be opened."},
        {"Saved to ", "/srv/archive/2026/december/reports/quarterly-summary-of-the-accounts.txt", ", as asked."},
        {"Kept in ", "/averyveryverylongfoldernamethatisnotcutanywhereatall/x", "."},
        {"Open ", "~/notes/today.txt", " again?"},
    };
    for (const Case& each : cases) {
        const QString text = each.before + each.path + each.after;
        // Widths where the toolkit's rule ends a line right after the leading slash: the text up to it
        // fits, and up to the first name after it does not; and a few more around them.
        const qreal upToSlash = metrics.horizontalAdvance(each.before + each.path.left(each.path.indexOf(u'/') + 1));
        for (const qreal width : {upToSlash + 2, upToSlash + 6, upToSlash / 2 + 10, metrics.horizontalAdvance(each.path) - 4,
                                  metrics.horizontalAdvance(each.path) + 4, 120.0, 300.0}) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(int(width)));
            label.setText(text);
            label.setFixedWidth(int(width));
            const QStringList faults = pathFaults(label, text, each.path);
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
            EXPECT_EQ(label.text(), text);
        }
    }

    // An alert of the application, narrow for its path: its label's lines, its text, and what
    // selecting all of it and copying gives.
    // A name with spaces in it is quoted; without, not.
    const QString message = "The text that was being written is kept beside";
    const QString path = "/tmp/quorvex-kept-copies/a-folder-with-a-long-name/notes.txt.kept-before-the-save";
    const QString informative = "It was kept beside \u201C" + path + "\u201D. Nothing else was written.";
    auto alert = Alert::make(QMessageBox::Warning, "Quorvex", message + " " + path, informative);
    alert->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.get()));
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        SCOPED_TRACE(name);
        QLabel* shown = alert->findChild<QLabel*>(name);
        ASSERT_TRUE(shown);
        const QString text = shown->text();
        EXPECT_GT(WholePaths::lines(*shown).size(), 1u) << "not narrow enough to wrap";
        const QStringList faults = pathFaults(*shown, text, path);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        QApplication::clipboard()->clear();
        shown->setFocus();
        QTest::keyClick(shown, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
    }
    EXPECT_EQ(alert->text(), message + " " + path);
    EXPECT_EQ(alert->informativeText(), informative);
}

} // namespace
