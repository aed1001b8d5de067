#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

namespace quorvex {

// Where a remembered window goes on the screen it opens on, decided without a window: the
// remembered place may come from a larger screen, or from a screen that is gone.
namespace FrameFit {

// What the toolkit's record of a window's place holds.
struct SavedPlace {
    QRect frame;    // with the window manager's frame, when it was saved
    QRect normal;   // the area inside the frame when not maximized
    QRect geometry; // the area inside the frame as it was when saved (maximized or not)
    bool maximized = false;
    bool fullScreen = false;

    // The frame's margins around the area inside it, as the window manager drew them; none when
    // the record does not tell.
    QMargins frameMargins() const;
};

// Reads the toolkit's record (QWidget::saveGeometry); nothing when it is not one.
std::optional<SavedPlace> read(const QByteArray& record);

// The area inside the frame, moved and if need be shrunk so that the whole frame, title bar and
// all, lies on available; never below minimum (then its top-left corner is on the screen).
QRect fitted(const QRect& content, const QMargins& frame, const QRect& available, const QSize& minimum);

} // namespace FrameFit

} // namespace quorvex
