#include "Platform/FileLease.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quorvex::FileLease {

namespace {

// Written by the signal handler, read by the lease thread: the descriptors whose leases break.
int breaks[2] = {-1, -1};

std::mutex& handlerLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::function<void(int)>& handler() {
    static auto* stored = new std::function<void(int)>;
    return *stored;
}

int leaseSignal() { return SIGRTMIN + 6; }

void noteBreak(int, siginfo_t* info, void*) {
    const int saved = errno;
    // SIGIO comes in place of the realtime signal when its queue is full: it names no descriptor.
    const int descriptor = info && info->si_signo == leaseSignal() ? info->si_fd : -1;
    (void)!::write(breaks[1], &descriptor, sizeof descriptor);
    errno = saved;
}

void serveBreaks() {
    for (;;) {
        int descriptor = -1;
        const ssize_t got = ::read(breaks[0], &descriptor, sizeof descriptor);
        if (got < 0 && errno == EINTR) continue;
        if (got != sizeof descriptor) return;
        std::function<void(int)> call;
        {
            std::lock_guard guard(handlerLock());
            call = handler();
        }
        if (call) call(descriptor);
    }
}

bool startService() {
    if (::pipe2(breaks, O_CLOEXEC) != 0) return false;
    // The handler never waits: a full pipe already holds a wake-up for the thread.
    ::fcntl(breaks[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_sigaction = noteBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(leaseSignal(), &action, nullptr) != 0) return false;
    struct sigaction previous {};
    if (::sigaction(SIGIO, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
        previous.sa_handler == SIG_DFL)
        ::sigaction(SIGIO, &action, nullptr);
    // A thread of its own, with every signal blocked, so that it never runs the handler itself.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(serveBreaks).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

} // namespace

int take(int descriptor, Kind kind) {
    static const bool started = startService();
    if (!started) return ENOSYS;
    if (::fcntl(descriptor, F_SETSIG, leaseSignal()) != 0) return errno;
    if (::fcntl(descriptor, F_SETLEASE, kind == Kind::read ? F_RDLCK : F_WRLCK) != 0) return errno;
    return 0;
}

void release(int descriptor) { ::fcntl(descriptor, F_SETLEASE, F_UNLCK); }

int breakTimeSeconds() {
    int seconds = 45;
    if (FILE* limit = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(limit, "%d", &seconds) != 1) seconds = 45;
        std::fclose(limit);
    }
    return seconds;
}

bool isBreaking(int descriptor) {
    // While a break is pending the lease reads as what it is being broken to; a read lease held
    // in peace reads as F_RDLCK, a write lease as F_WRLCK.
    const int held = ::fcntl(descriptor, F_GETLEASE);
    return held == F_UNLCK;
}

void onBreak(std::function<void(int descriptor)> call) {
    std::lock_guard guard(handlerLock());
    handler() = std::move(call);
}

} // namespace quorvex::FileLease
