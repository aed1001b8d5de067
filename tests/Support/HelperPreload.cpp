// Loaded with LD_PRELOAD into a program the helper daemon trusts, it plays code injected into
// that program: before main it sends each line of $QUORVEX_PRELOAD_REQUESTS as a request to the
// daemon at $QUORVEX_PRELOAD_SOCKET on one connection and prints each reply on its own line
// ("closed" when the daemon closed the connection instead), then lets the program run on.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "helper-kit/HelperProtocol.hpp"

namespace {

__attribute__((constructor)) void sendInjectedRequests() {
    const char* socket = std::getenv("QUORVEX_PRELOAD_SOCKET");
    const char* requests = std::getenv("QUORVEX_PRELOAD_REQUESTS");
    if (!socket || !requests) return;
    using namespace quorvex::HelperProtocol;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = connectAndAwaitGreeting(socket, deadline);
    std::istringstream lines(requests);
    std::string request, reply;
    while (std::getline(lines, request)) {
        if (fd >= 0 && writeMessage(fd, request, deadline) && readMessage(fd, reply, deadline) == ReadStatus::message) {
            std::printf("%s\n", reply.c_str());
        } else {
            std::printf("closed\n");
        }
    }
    std::fflush(stdout);
    if (fd >= 0) ::close(fd);
}

} // namespace
