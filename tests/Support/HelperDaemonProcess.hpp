#pragma once

// Runs the built helper daemon as a process of its own, the way systemd or a test harness starts
// it, and talks to it over raw sockets.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef QUORVEX_HELPER_EXECUTABLE
#error "QUORVEX_HELPER_EXECUTABLE must name the built daemon"
#endif

namespace quorvex::testing {

// Waits for a condition with a generous deadline (the machine may be loaded).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The running test binary's own path: the caller the daemon is told to trust.
inline std::string thisExecutable() {
    char path[PATH_MAX];
    return ::realpath("/proc/self/exe", path) ? path : "";
}

// A connected stream socket to path, or -1.
inline int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening stream socket bound to path, or -1.
inline int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The daemon's options for a test: its socket, the caller it trusts, the only tool it links,
// and the scratch folder below which its permitted folders lie.
inline std::vector<std::string> helperDaemonArguments(const std::string& socket, const std::string& expectedCaller,
                                                      const std::string& installedTool, const std::string& root) {
    return {"--socket", socket, "--expected-caller", expectedCaller, "--installed-tool", installedTool, "--root", root};
}

class HelperDaemonProcess {
public:
    // Starts the daemon with the arguments. With activatedSocket ≥ 0 the daemon gets it as
    // descriptor 3 with LISTEN_FDS and LISTEN_PID set, as systemd passes a socket.
    // The executable is the built daemon unless another copy is named.
    explicit HelperDaemonProcess(std::vector<std::string> arguments, int activatedSocket = -1,
                                 std::string executable = QUORVEX_HELPER_EXECUTABLE) {
        arguments.insert(arguments.begin(), executable);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The pid is written into this buffer by the child, which must not allocate.
        char listenPid[32] = "LISTEN_PID=";
        char listenFds[] = "LISTEN_FDS=1";
        char* envp[] = {listenPid, listenFds, nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            if (activatedSocket >= 0) {
                if (activatedSocket == 3) {
                    ::fcntl(3, F_SETFD, 0);
                } else {
                    ::dup2(activatedSocket, 3);
                }
                char digits[16];
                int count = 0;
                for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = char('0' + pid % 10);
                char* end = listenPid + std::strlen(listenPid);
                while (count > 0) *end++ = digits[--count];
                *end = '\0';
                ::execve(argv[0], argv.data(), envp);
            } else {
                char* none[] = {nullptr};
                ::execve(argv[0], argv.data(), none);
            }
            ::_exit(127);
        }
    }
    ~HelperDaemonProcess() {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HelperDaemonProcess(const HelperDaemonProcess&) = delete;
    HelperDaemonProcess& operator=(const HelperDaemonProcess&) = delete;

    // True once a connection to the socket succeeds (the probe connection is closed at once).
    bool waitForSocket(const std::string& path) {
        return eventually([&] {
            if (hasExited()) return true;
            int fd = connectTo(path);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        }) && !exitStatus_;
    }

    pid_t pid() const { return pid_; }

    bool hasExited() {
        if (exitStatus_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    // The exit status once the process has ended within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        eventually([&] { return hasExited(); }, limit);
        return exitStatus_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

} // namespace quorvex::testing
