#pragma once

#include <functional>
#include <string>

class QDBusConnection;

namespace quorvex {

// Shows a file selected in the desktop's file manager: the org.freedesktop.FileManager1 ShowItems
// call on the session bus with the file's URI, or, where no file manager answers it, the
// containing folder opened the desktop's way.
namespace FileManagerReveal {

inline constexpr int showItemsTimeout = 5000; // milliseconds

using Revealer = std::function<void(const std::string& path)>;

void reveal(const std::string& path);
// Tests put a revealer of their own in place of the desktop's; an empty one restores it.
void setRevealer(Revealer revealer);

// The desktop's way, step by step: true when the file manager on the bus took the ShowItems call.
bool showItemsOverDBus(const std::string& path, const QDBusConnection& bus);
void openContainingFolder(const std::string& path);

} // namespace FileManagerReveal
} // namespace quorvex
