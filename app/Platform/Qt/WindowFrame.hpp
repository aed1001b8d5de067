#pragma once

class QByteArray;
class QRect;
class QWidget;

namespace quorvex {

// The place of a window that keeps it across launches: its frame as the window manager draws it,
// its size, and whether it is maximized (then also the place it goes back to). Kept as the
// toolkit's own record of all three, so that what is restored is exactly what was saved, whatever
// frame the window manager draws. Where the record is kept is the caller's business.
namespace WindowFrame {

// What earlier versions kept: four numbers [x, y, width, height].
enum class EarlierRecord {
    // The area inside the frame, at its place on the screen.
    contentArea,
    // The frame's top-left corner, and the size of the area inside it.
    frameCornerAndContentSize,
};

// Follows the window's moves from now on, so that its record keeps the place it goes back to from
// maximized as the window manager left it.
void watch(QWidget& window);

// The record of the window's place as it is now.
QByteArray record(const QWidget& window);

// Places the window (not yet shown, or shown) as the record says, fitted to the screen it opens
// on; false when the record cannot be read, and the window is left as it was.
bool restore(QWidget& window, const QByteArray& record);

// Places the window as an earlier version's four numbers say; false when they are no place on a
// screen there is now, and the window is left as it was.
bool restoreEarlier(QWidget& window, const QRect& rect, EarlierRecord earlier);

} // namespace WindowFrame

} // namespace quorvex
