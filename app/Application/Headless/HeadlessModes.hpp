#pragma once

#include <optional>
#include <string_view>

namespace quorvex::HeadlessModes {

// Reads the arguments once and answers them without a window: runs the mode they name, prints
// the help or the version, or refuses a misused option. The process's exit status; absent when
// the window is to start.
std::optional<int> run(int argc, const char* const* argv, std::string_view version);

} // namespace quorvex::HeadlessModes
