#include <cstdio>

#include "Application/Headless/HeadlessModes.hpp"
#ifdef QUORVEX_GUI
#include "Application/Application.hpp"
#endif

int main(int argc, char** argv) {
    // Headless modes run before any Qt object exists: no display needed, and the locale stays "C"
    // so timings print as "0.123 s".
    if (auto status = quorvex::HeadlessModes::run(argc, argv)) return *status;
#ifdef QUORVEX_GUI
    return quorvex::runApplication(argc, argv);
#else
    std::fprintf(stderr, "Quorvex: this build has no desktop window\n");
    return 1;
#endif
}
