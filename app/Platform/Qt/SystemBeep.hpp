#pragma once

#include <functional>

namespace quorvex {

// The one way the application sounds the system beep (a refused command). Tests put a counter in
// its place.
namespace SystemBeep {

void play();
// Replaces the beep; an empty hook restores the system's.
void setHook(std::function<void()> hook);

} // namespace SystemBeep

} // namespace quorvex
