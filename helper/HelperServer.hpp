#pragma once

#include <chrono>
#include <optional>

#include "HelperListenerDelegate.hpp"

namespace quorvex {

// Serves every connection of the listening socket from one thread, in one poll loop: no thread
// is started for a caller, and a caller over the delegate's limit is closed unanswered. Returns
// once no open connection has asked anything, and none that asked has ended, for the idle time
// (never without one); connections that sent nothing are closed then.
void serveConnections(const HelperListenerDelegate& delegate, int listener,
                      std::optional<std::chrono::milliseconds> idleTimeout);

} // namespace quorvex
