// Must not compile: the views sit below the application shell.
#include "Application/AppDelegate.hpp"
