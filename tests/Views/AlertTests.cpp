// Every alert's buttons are pressed by Alt and a letter of their titles, as in the desktop's
// dialogs, by one rule: the first letter of the first word that no other button has taken, else
// of a later word, else any free letter. A letter typed alone presses nothing; Escape still answers
// the last button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include "Platform/Qt/Alert.hpp"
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

} // namespace
