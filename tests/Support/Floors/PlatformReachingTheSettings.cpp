// Must not compile: the platform sits below every other folder, the settings among them.
#include "Settings/UserDefaults.hpp"
