#pragma once

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace quorvex::testing {

// Runs open, which shows a menu (and may run it until it is closed), hands the menu to look while
// it shows, then closes it with Escape unless look closed it (by choosing an item), and lets a
// widget take the keyboard again. False when no menu showed (within a generous deadline: the
// machine is shared).
inline bool whileMenuShows(const std::function<void()>& open, const std::function<void(QMenu&)>& look) {
    const QPointer<QWidget> under = QApplication::activeWindow();
    bool shown = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        poll.stop();
        shown = true;
        look(*menu);
        if (menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
    });
    poll.start();
    open();
    (void)QTest::qWaitFor([&] { return !poll.isActive(); }, 30'000);
    // The window under the menu takes the keyboard back once the platform has activated it again,
    // which comes a turn of the event loop later, or more on a loaded machine. On a loaded machine
    // the test platform may also handle the menu's own activation after the menu is gone and leave
    // no window active; a desktop then activates the window under the menu, and so does this.
    auto refocused = [] { return QApplication::focusWidget() != nullptr; };
    if (shown && !QTest::qWaitFor(refocused, 1'000)) {
        if (under && !QApplication::activeWindow()) under->activateWindow();
        (void)QTest::qWaitFor(refocused, 5'000);
    }
    return shown;
}

} // namespace quorvex::testing
