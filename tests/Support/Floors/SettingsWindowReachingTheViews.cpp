// Must not compile: the settings window sits below the views.
#include "Views/Viewport/KeyBindings.hpp"
