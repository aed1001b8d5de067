#pragma once

#include <string>

class QWidget;

namespace quorvex {

class UserDefaults;

// The place of a window that keeps it across launches: its frame as the window manager draws it,
// its size, and whether it is maximized (then also the place it goes back to), kept in the user
// defaults under a key of its own. Saved as the toolkit's own record of all three, so that what
// is restored is exactly what was saved, whatever frame the window manager draws.
namespace WindowFrame {

// What earlier versions stored under the key: four numbers [x, y, width, height], read once when
// no record of the current kind is there yet.
enum class EarlierRecord {
    // The area inside the frame, at its place on the screen.
    contentArea,
    // The frame's top-left corner, and the size of the area inside it.
    frameCornerAndContentSize,
};

// Places the window (not yet shown, or shown) as saved under key; false when nothing usable is
// saved there, and the window is left as it was.
bool restore(QWidget& window, const UserDefaults& defaults, const std::string& key, EarlierRecord earlier);

void save(const QWidget& window, UserDefaults& defaults, const std::string& key);

} // namespace WindowFrame

} // namespace quorvex
