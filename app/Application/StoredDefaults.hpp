#pragma once

#include "Intelligence/PatternAssistant.hpp"
#include "Patterns/PatternLibrary.hpp"

namespace quorvex {

class UserDefaults;

// The parts of the application that keep a choice in the user defaults, tied to the store.
namespace StoredDefaults {

// The saved-pattern library's remembered location, as a Boolean key.
PatternLibrary::LocationDefaults patternLocation(UserDefaults& defaults);
// The language model's address and name as stored; each missing or not text reads as its default.
ModelSettings modelSettings(const UserDefaults& defaults);
// Installs both over the store, which must outlive every use (the standard store does).
void connect(UserDefaults& defaults);

} // namespace StoredDefaults
} // namespace quorvex
