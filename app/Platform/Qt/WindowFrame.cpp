#include "Platform/Qt/WindowFrame.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "Platform/Qt/FrameFit.hpp"
#include "Settings/UserDefaults.hpp"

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

bool restoreEarlier(QWidget& window, const UserDefaults::Value& stored, EarlierRecord earlier) {
    if (!stored.is_array() || stored.size() != 4 ||
        !std::all_of(stored.begin(), stored.end(), [](const auto& value) { return value.is_number_integer(); }))
        return false;
    const QRect rect(stored[0].get<int>(), stored[1].get<int>(), stored[2].get<int>(), stored[3].get<int>());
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

} // namespace

bool restore(QWidget& window, const UserDefaults& defaults, const std::string& key, EarlierRecord earlier) {
    const std::optional<UserDefaults::Value> stored = defaults.object(key);
    if (!stored) return false;
    if (stored->is_string()) {
        // Read here rather than by QWidget::restoreGeometry, which gives up on a record from a
        // screen of another width and leaves the window where it was, maximized or not.
        const std::optional<FrameFit::SavedPlace> saved =
            FrameFit::read(QByteArray::fromBase64(QByteArray::fromStdString(stored->get<std::string>())));
        if (!saved) return false;
        Qt::WindowStates states = Qt::WindowNoState;
        if (saved->maximized) states |= Qt::WindowMaximized;
        if (saved->fullScreen) states |= Qt::WindowFullScreen;
        place(window, states == Qt::WindowNoState ? saved->geometry : saved->normal, saved->frameMargins(), states);
        return true;
    }
    return restoreEarlier(window, *stored, earlier);
}

void save(const QWidget& window, UserDefaults& defaults, const std::string& key) {
    defaults.setString(key, window.saveGeometry().toBase64().toStdString());
}

} // namespace quorvex::WindowFrame
