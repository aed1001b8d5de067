/*
 * Gives the format bar tests short ways to reach the bar, click a mode and ask whether a table is
 * shown, on top of a document view that is already set up. The language fixture adds choosing from
 * the status bar menu and reading the items and the checked one.
 */
#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "Views/Document/ShownDocumentView.hpp"
#include "Views/Document/StatusBar.hpp"
#include "Views/FormatBar/FormatBar.hpp"

namespace quorvex::testing {

using Mode = FormatBar::Mode;

class FormatBarTest : public ShownDocumentView {
protected:
    FormatBar& bar() { return *view->formatBar(); }
    void click(Mode mode) { QTest::mouseClick(bar().segment(mode), Qt::LeftButton); }
    bool tableShown() { return model().isCSVRenderingActive(); }
};


class LanguageChoiceTest : public FormatBarTest {
protected:
    // Opens the status bar's language menu with a click and chooses an item by title.
    void chooseFromStatusBar(const QString& title) {
        QToolButton* button = view->statusBar()->languageButton();
        QMenu* menu = view->statusBar()->languageMenu();
        // Queued before the click because a tool button's menu can run its own event loop, and the
        // click then returns only once the menu closes. The timer fires inside that loop.
        QTimer::singleShot(0, menu, [menu, title] {
            ASSERT_TRUE(eventually([&] { return menu->isVisible(); }));
            for (QAction* item : menu->actions())
                if (item->text() == title) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                    return;
                }
            // Without this a missing title would leave the menu open and the click waiting.
            menu->hide();
            ADD_FAILURE() << "no item " << title.toStdString();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !menu->isVisible(); }));
    }
    QStringList titles(const QList<QAction*>& items) {
        QStringList result;
        for (QAction* item : items) result << (item->isSeparator() ? QStringLiteral("—") : item->text());
        return result;
    }
    QString checked() {
        // Owns the items made for this call, so they go when it returns; the title is returned as
        // a copy.
        QObject owner;
        for (QAction* item : view->languageMenuItems(&owner))
            if (item->isChecked()) return item->text();
        return {};
    }
    QString buttonTitle() { return view->statusBar()->languageButton()->text(); }
};

} // namespace quorvex::testing
