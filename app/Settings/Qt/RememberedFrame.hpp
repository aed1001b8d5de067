#pragma once

#include <string>

#include "Platform/Qt/WindowFrame.hpp"

class QWidget;

namespace quorvex {

class UserDefaults;

// A window's place kept in the user defaults under a key of its own, as the toolkit's record in
// base64; an earlier version's four numbers are read once when no such record is there yet.
namespace RememberedFrame {

// Places the window (not yet shown, or shown) as saved under key; false when nothing usable is
// saved there, and the window is left as it was.
bool restore(QWidget& window, const UserDefaults& defaults, const std::string& key, WindowFrame::EarlierRecord earlier);

void save(const QWidget& window, UserDefaults& defaults, const std::string& key);

} // namespace RememberedFrame

} // namespace quorvex
