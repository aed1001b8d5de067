/*
 * Catches SIGBUS on registered memory ranges and puts zero pages where the file's bytes are gone,
 * so that the interrupted read can finish. add and remove keep a fixed table of slots under a
 * mutex; handleBusError walks the same table with atomic loads alone, since a signal can arrive
 * while the mutex is held. A fault outside every live slot, or one whose zero pages cannot be
 * mapped, goes to forwardToPrevious.
 */
#include "Platform/MappedRegionGuard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace quorvex::MappedRegionGuard {

namespace {

// Slots are read by the signal handler, so they are plain atomics in static storage: no
// allocation, no lock on the handler's side. A slot is live while its start is not zero.
struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<std::atomic<bool>*> vanished{nullptr};
};

constexpr std::size_t slotCount = 4096;
std::array<Slot, slotCount> slots;
std::mutex registrationLock; // serialises add and remove; never taken by the handler
struct sigaction previousAction {};
uintptr_t pageSize = 4096;

void forwardToPrevious(int signal, siginfo_t* info, void* context) {
    // The flag tells which of the two handler members is set. SIG_IGN is treated as the default:
    // returning without a change would repeat the same faulting access forever.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // Default action: restore it; returning re-runs the faulting access, which then ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

void handleBusError(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start) continue;
        uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (address >= end) continue;
        uintptr_t page = address & ~(pageSize - 1);
        if (page < start) page = start;
        // MAP_FIXED replaces the pages in place, so the reader's pointers stay good. With
        // 4096-byte pages, a fault at 0x5a10 in a region ending at 0x8000 maps 0x5000 to 0x8000.
        void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            if (std::atomic<bool>* flag = slot.vanished.load(std::memory_order_acquire))
                flag->store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
        break;
    }
    forwardToPrevious(signal, info, context);
    errno = savedErrno;
}

void installHandler() {
    // Set before the handler goes in, which rounds addresses with it.
    long size = sysconf(_SC_PAGESIZE);
    if (size > 0) pageSize = uintptr_t(size);
    struct sigaction action {};
    action.sa_sigaction = handleBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
}

} // namespace

Registration add(const void* start, std::size_t length, std::atomic<bool>* vanished) {
    static std::once_flag installed;
    std::call_once(installed, installHandler);
    if (!start || length == 0) return notRegistered;
    std::lock_guard lock(registrationLock);
    for (std::size_t i = 0; i < slotCount; ++i) {
        Slot& slot = slots[i];
        if (slot.start.load(std::memory_order_relaxed) != 0) continue;
        slot.vanished.store(vanished, std::memory_order_relaxed);
        slot.end.store(reinterpret_cast<uintptr_t>(start) + length, std::memory_order_relaxed);
        // Stored last, with release: a handler that sees this start also sees the end and flag
        // stored above.
        slot.start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
        return Registration(i);
    }
    return notRegistered;
}

void remove(Registration registration) {
    // Takes notRegistered (-1) too, so a caller may pass on what a failed add returned.
    if (registration < 0 || std::size_t(registration) >= slotCount) return;
    std::lock_guard lock(registrationLock);
    Slot& slot = slots[std::size_t(registration)];
    // Cleared first, so that a handler looking from now on skips the slot before its other fields
    // go.
    slot.start.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_relaxed);
    slot.vanished.store(nullptr, std::memory_order_relaxed);
}

} // namespace quorvex::MappedRegionGuard
