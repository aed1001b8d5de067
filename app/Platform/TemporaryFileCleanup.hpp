#pragma once

#include <string>

namespace quorvex {

// Temporary files that a terminating signal must not leave behind. A writer registers the path of
// its temporary file while it is being written; once handlers are installed, SIGINT, SIGTERM and
// SIGHUP unlink every registered path (the handler only calls unlink, which is async-signal-safe)
// and then end the process with the signal's default action.
namespace TemporaryFileCleanup {

using Registration = int;
inline constexpr Registration notRegistered = -1;

// Stores a copy of path for the handler; notRegistered when every slot is taken or the path is
// too long to store (the file is then only removed by the writer itself).
Registration add(const std::string& path);
// Call once the file has been renamed into place or removed.
void remove(Registration registration);

// Installs the handlers (a signal ignored at start, as under nohup, stays ignored) and ignores
// SIGXFSZ, so that a write beyond the file-size limit fails with EFBIG and goes through the
// writer's own failure path instead of killing the process with the file in place.
void installSignalHandlers();

} // namespace TemporaryFileCleanup
} // namespace quorvex
