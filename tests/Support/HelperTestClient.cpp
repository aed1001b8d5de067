// Asks a helper daemon for its version: `client SOCKET`. Prints the version and exits 0, or
// exits 1 when no reply came. Tests run it from other paths to play an untrusted caller.
#include <chrono>
#include <cstdio>

#include "helper-kit/HelperProtocol.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto version = quorvex::HelperProtocol::fetchVersion(argv[1], std::chrono::seconds(20));
    if (!version) return 1;
    std::printf("%s\n", version->c_str());
    return 0;
}
