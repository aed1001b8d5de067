// The entry of the desktop window's module. The executable itself links no Qt: a headless run
// (an index, a search, a rewrite of a multi-gigabyte file) would otherwise spend a large share of
// its time having the loader relocate the widget and web libraries it never uses. The window
// loads this module only when no headless mode ran.
#include "Application/Application.hpp"

extern "C" __attribute__((visibility("default"))) int quorvexRunWindow(int argc, char** argv) {
    return quorvex::runApplication(argc, argv);
}
