#pragma once

class QWidget;

namespace quorvex {

// What a window shows between being put on screen and painting its first frame. Qt gives its X11
// windows no background, so until that frame the X server leaves whatever lay behind the window
// there (black on a bare server); the first frame of a window that opens a large document comes
// tens of milliseconds after the window appears.
namespace WindowBackground {

// Has the X server fill the top-level window with its palette's window colour until it paints
// itself. Call before the window is first shown; does nothing on other platforms.
void fillUntilPainted(QWidget& window);

// Keeps the top-level window's last frame on the screen while Qt makes its native window again,
// until the new one paints itself. Qt does that when the first widget that draws through the
// graphics stack (the Markdown preview's page) joins a window drawn without it; the new window
// would stand black, or in its background colour, for the fraction of a second that stack takes
// to start. Call once the window exists; does nothing on other platforms.
void keepFrameWhenRemade(QWidget& window);

} // namespace WindowBackground
} // namespace quorvex
