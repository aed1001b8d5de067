#include "Platform/TemporaryFileCleanup.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace quorvex::TemporaryFileCleanup {

namespace {

// Static storage only: the handler may neither allocate nor lock. A slot's path is complete
// before its state turns ready, and the handler reads ready slots only.
enum State : int { freeSlot, filling, ready };

struct Slot {
    std::atomic<int> state{freeSlot};
    char path[PATH_MAX]{};
};

constexpr std::size_t slotCount = 64;
// Initialised at compile time: no start-up pass touches its quarter megabyte, a page at a time.
constinit std::array<Slot, slotCount> slots;

void removeAndEnd(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == ready) ::unlink(slot.path);
    }
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND: the signal raised here is held until the
    // handler returns and then takes its default action.
    ::raise(signal);
}

} // namespace

Registration add(const std::string& path) {
    if (path.empty() || path.size() >= PATH_MAX) return notRegistered;
    for (std::size_t i = 0; i < slotCount; ++i) {
        int expected = freeSlot;
        if (!slots[i].state.compare_exchange_strong(expected, filling, std::memory_order_acq_rel)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(ready, std::memory_order_release);
        return Registration(i);
    }
    return notRegistered;
}

void remove(Registration registration) {
    if (registration < 0 || std::size_t(registration) >= slotCount) return;
    slots[std::size_t(registration)].state.store(freeSlot, std::memory_order_release);
}

void installSignalHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) continue;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace quorvex::TemporaryFileCleanup
