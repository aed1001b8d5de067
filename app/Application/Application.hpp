#pragma once

namespace quorvex {

// Starts the desktop application and returns its exit status.
int runApplication(int argc, char** argv);

} // namespace quorvex
