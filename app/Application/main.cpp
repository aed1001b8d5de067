#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Application/Headless/HeadlessModes.hpp"
#include "Platform/ModuleEntry.hpp"

namespace {

#ifdef QUORVEX_WINDOW_MODULE
// The window's module lies beside the executable in a build, and in lib/quorvex/ beside bin/
// once installed.
int runWindow(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    std::string reasons;
    using Entry = int (*)(int, char**);
    if (auto entry = reinterpret_cast<Entry>(quorvex::loadModuleEntry(
            {folder / QUORVEX_WINDOW_MODULE, folder / "../lib/quorvex" / QUORVEX_WINDOW_MODULE}, "quorvexRunWindow", reasons)))
        return entry(argc, argv);
    std::fprintf(stderr, "Quorvex: cannot load the desktop window:%s\n", reasons.c_str());
    return 1;
}
#endif

} // namespace

int main(int argc, char** argv) {
    // Headless modes, --help, --version and a misused option are answered before any Qt library is
    // loaded: no display needed, a fast start, and the locale stays "C" so timings print as "0.123 s".
    if (auto status = quorvex::HeadlessModes::run(argc, argv, QUORVEX_VERSION)) return *status;
#ifdef QUORVEX_WINDOW_MODULE
    return runWindow(argc, argv);
#else
    std::fprintf(stderr, "Quorvex: this build has no desktop window\n");
    return 1;
#endif
}
