#pragma once

#include <optional>

namespace quorvex::HeadlessModes {

// Runs the headless mode named by the arguments, if any, and returns the process's exit status;
// absent when no mode matched and the application should start.
std::optional<int> run(int argc, const char* const* argv);

} // namespace quorvex::HeadlessModes
