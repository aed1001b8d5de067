#include "HelperListenerDelegate.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "helper-kit/HelperProtocol.hpp"
#include "helper-kit/HelperService.hpp"
#include "helper-kit/LinkInstallation.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quorvex {

namespace {

// A descriptor for the peer process itself, so that a pid reused after the peer died is noticed.
class PeerProcess {
public:
    PeerProcess(int connection, pid_t pid) {
        socklen_t length = sizeof fd_;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &fd_, &length) != 0) {
            fd_ = -1;
#ifdef SYS_pidfd_open
            fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
        }
    }
    ~PeerProcess() {
        if (fd_ >= 0) ::close(fd_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // False once the process has exited (its pid may then name another process).
    bool stillRunning() const {
        if (fd_ < 0) return true;
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

private:
    int fd_ = -1;
};

} // namespace

HelperListenerDelegate::HelperListenerDelegate(HelperDaemonSettings settings) : settings_(std::move(settings)) {}

bool HelperListenerDelegate::isTrusted(int connection) const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return false;
    PeerProcess peer(connection, credentials.pid);

    char expectedPath[PATH_MAX];
    struct stat expected;
    if (!::realpath(settings_.expectedCaller.c_str(), expectedPath) || ::stat(expectedPath, &expected) != 0) return false;
    if (!S_ISREG(expected.st_mode) || expected.st_uid != 0 || (expected.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;

    std::string exe = "/proc/" + std::to_string(credentials.pid) + "/exe";
    struct stat running;
    char runningPath[PATH_MAX];
    if (::stat(exe.c_str(), &running) != 0) return false;
    ssize_t size = ::readlink(exe.c_str(), runningPath, sizeof runningPath - 1);
    if (size <= 0) return false;
    runningPath[size] = '\0';
    // Read before this check, so what was read belongs to the process that connected.
    if (!peer.stillRunning()) return false;
    return running.st_dev == expected.st_dev && running.st_ino == expected.st_ino &&
           std::string(runningPath) == expectedPath;
}

std::string HelperListenerDelegate::fetchVersion() const {
    return std::string(HelperService::version);
}

std::optional<std::string> HelperListenerDelegate::installLink(const std::string& destination,
                                                               const std::string& tool) const {
    auto refusal = LinkInstallation::install(tool, destination, settings_.permittedDirectories, settings_.installedTool);
    if (refusal) return refusal->text();
    return std::nullopt;
}

void HelperListenerDelegate::serve(int connection) const {
    if (!isTrusted(connection)) return;
    for (;;) {
        std::string body;
        auto deadline = std::chrono::steady_clock::now() + settings_.requestTimeout;
        if (HelperProtocol::readMessage(connection, body, deadline) != HelperProtocol::ReadStatus::message) return;
        auto request = HelperProtocol::decodeRequest(body);
        if (!request) return;
        std::string reply;
        if (auto install = std::get_if<HelperProtocol::InstallLink>(&*request))
            reply = HelperProtocol::encodeInstallReply(installLink(install->destination, install->tool));
        else
            reply = HelperProtocol::encodeVersionReply(fetchVersion());
        deadline = std::chrono::steady_clock::now() + settings_.requestTimeout;
        if (!HelperProtocol::writeMessage(connection, reply, deadline)) return;
    }
}

} // namespace quorvex
