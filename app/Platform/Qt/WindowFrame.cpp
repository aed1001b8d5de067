#include "Platform/Qt/WindowFrame.hpp"

#include <QByteArray>
#include <QDataStream>
#include <QEvent>
#include <QGuiApplication>
#include <QIODevice>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <optional>
#include <vector>

#include "Platform/Qt/FrameFit.hpp"

namespace quorvex::WindowFrame {

namespace {

// Gives a window its maximized or full-screen state once it is on the screen at its normal place.
// A window that maps already maximized tells the window manager of no other size, and several
// (icewm, fluxbox, xfwm4) then keep it full size when it is unmaximized.
class StatesOnceShown final : public QObject {
public:
    StatesOnceShown(QWidget& window, Qt::WindowStates states) : QObject(&window), window_(window), states_(states) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            if (QWindow* handle = window_.windowHandle()) {
                if (handle->isExposed()) apply();
                else handle->installEventFilter(this);
            }
        } else if (watched != &window_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        window_.removeEventFilter(this);
        if (QWindow* handle = window_.windowHandle()) handle->removeEventFilter(this);
        window_.setWindowState(window_.windowState() | states_);
        deleteLater();
    }

    QWidget& window_;
    Qt::WindowStates states_;
};

// The place a maximized or full-screen window goes back to, as the window manager last left it
// before. The toolkit takes that place from every move and resize until the window is marked
// maximized, and some window managers (icewm, fluxbox, xfwm4) move and resize a window to the
// screen before they mark it: the toolkit's place to go back to is then the maximized one, or a
// step on the way. Those steps are told by where they lead, not by when they come (on a loaded
// machine the mark may come long after them): the maximized place itself, a place that took its
// position or its size and kept the rest of the place before, or one that kept its size and moved
// no further than a frame's border, as the border is taken away (fluxbox).
class NormalPlace final : public QObject {
public:
    explicit NormalPlace(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(name);
        window.installEventFilter(this);
    }

    // The window's own, when it has one. Found by name: the class has no meta-object of its own.
    static NormalPlace* of(const QWidget& window) {
        return static_cast<NormalPlace*>(window.findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    }

    // While the window is maximized, the last place noted before the steps to it.
    std::optional<QRect> beforeMaximized() const {
        if (!isMaximized() || places_.empty()) return std::nullopt;
        const QRect maximized = window_.geometry();
        std::size_t last = places_.size();
        for (; last > 1; --last) {
            const QRect& place = places_[last - 1];
            const QRect& before = places_[last - 2];
            const QPoint moved = place.topLeft() - before.topLeft();
            const bool reframed = place.size() == before.size() && std::abs(moved.x()) <= border && std::abs(moved.y()) <= border;
            const bool step = place == maximized || reframed ||
                              (place.topLeft() == maximized.topLeft() && place.size() == before.size()) ||
                              (place.size() == maximized.size() && place.topLeft() == before.topLeft());
            if (!step) break;
        }
        return places_[last - 1];
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange) note();
        return false;
    }

private:
    static constexpr const char* name = "quorvex-normal-place";
    // How far a frame's border reaches, in pixels: a window moved no further is moved by the
    // window manager's frame, not by the user.
    static constexpr int border = 8;

    bool isMaximized() const { return window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen); }

    void note() {
        // Where a hidden window is placed before it shows is no place it had on the screen.
        if (!window_.isVisible() || isMaximized() || (window_.windowState() & Qt::WindowMinimized)) return;
        const QRect place = window_.geometry();
        if (!places_.empty() && places_.back() == place) return;
        places_.push_back(place);
        if (places_.size() > 8) places_.erase(places_.begin());
    }

    QWidget& window_;
    std::vector<QRect> places_;
};

// Puts the window at content (the area inside its frame), fitted to the screen it opens on: the
// screen under its middle, or the primary screen when that one is gone. The place it goes back to
// from maximized is the fitted one too.
void place(QWidget& window, const QRect& content, const QMargins& frame, Qt::WindowStates states) {
    QScreen* screen = QGuiApplication::screenAt(content.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    window.setGeometry(screen ? FrameFit::fitted(content, frame, screen->availableGeometry(), minimum) : content);
    if (states == Qt::WindowNoState) return;
    if (window.isVisible()) window.setWindowState(window.windowState() | states);
    else new StatesOnceShown(window, states);
}

} // namespace

void watch(QWidget& window) {
    if (!NormalPlace::of(window)) new NormalPlace(window);
}

QByteArray record(const QWidget& window) {
    QByteArray record = window.saveGeometry();
    const NormalPlace* normal = NormalPlace::of(window);
    const std::optional<QRect> beforeMaximized = normal ? normal->beforeMaximized() : std::nullopt;
    if (beforeMaximized && FrameFit::read(record)) {
        // The place to go back to follows the magic, the version and the frame.
        QDataStream stream(&record, QIODevice::ReadWrite);
        stream.setVersion(QDataStream::Qt_4_0);
        stream.device()->seek(4 + 2 + 2 + 16);
        stream << *beforeMaximized;
    }
    return record;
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
