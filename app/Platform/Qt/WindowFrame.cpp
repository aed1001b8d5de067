#include "Platform/Qt/WindowFrame.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "Platform/Qt/FrameFit.hpp"

namespace quorvex::WindowFrame {

namespace {

// Puts the window at content (the area inside its frame), fitted to the screen it opens on: the
// screen under its middle, or the primary screen when that one is gone. The place it goes back to
// from maximized is the fitted one too.
void place(QWidget& window, const QRect& content, const QMargins& frame, Qt::WindowStates states) {
    QScreen* screen = QGuiApplication::screenAt(content.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    window.setGeometry(screen ? FrameFit::fitted(content, frame, screen->availableGeometry(), minimum) : content);
    if (states != Qt::WindowNoState) window.setWindowState(window.windowState() | states);
}

} // namespace

QByteArray record(const QWidget& window) {
    return window.saveGeometry();
}

bool restore(QWidget& window, const QByteArray& record) {
    // Read here rather than by QWidget::restoreGeometry, which gives up on a record from a screen
    // of another width and leaves the window where it was, maximized or not.
    const std::optional<FrameFit::SavedPlace> saved = FrameFit::read(record);
    if (!saved) return false;
    Qt::WindowStates states = Qt::WindowNoState;
    if (saved->maximized) states |= Qt::WindowMaximized;
    if (saved->fullScreen) states |= Qt::WindowFullScreen;
    place(window, states == Qt::WindowNoState ? saved->geometry : saved->normal, saved->frameMargins(), states);
    return true;
}

bool restoreEarlier(QWidget& window, const QRect& rect, EarlierRecord earlier) {
    // A place on a screen that is gone would leave the window out of reach.
    if (rect.width() <= 0 || rect.height() <= 0 || !QGuiApplication::screenAt(rect.center())) return false;
    if (earlier == EarlierRecord::contentArea) {
        place(window, rect, {}, Qt::WindowNoState);
    } else {
        const QSize size = rect.size().expandedTo(window.minimumSize()).expandedTo(window.minimumSizeHint());
        window.resize(size);
        window.move(rect.topLeft());
    }
    return true;
}

} // namespace quorvex::WindowFrame
