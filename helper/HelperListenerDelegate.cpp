/*
 * Ties a socket connection to the process that opened it, decides whether that process may ask,
 * and turns a request body into a reply body. The server loop calls Caller::identify and isTrusted
 * when it admits a connection, and isTrusted again before each answer. Between requests only the
 * caller's checkedExecutable carries over; the delegate itself stays constant. Path checks and the
 * link are left to LinkInstallation::installOnRequest, which takes its limits from the settings.
 */
#include "HelperListenerDelegate.hpp"

#include <fcntl.h>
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

std::optional<Caller> Caller::identify(int connection) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    // The kernel's own descriptor of the process that connected; opening one by pid is the
    // fallback on kernels without it.
    int descriptor = -1;
    // getsockopt overwrote length with the size of the credentials, so it must be set again for
    // the smaller int.
    length = sizeof descriptor;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &descriptor, &length) != 0) {
        descriptor = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
        if (descriptor < 0) return std::nullopt;
    }
    // Built before the check below so that its destructor closes the descriptor when the check
    // fails.
    Caller caller(credentials.pid, credentials.uid, descriptor);
    if (!caller.stillRunning()) return std::nullopt;
    return caller;
}

Caller::~Caller() {
    if (processDescriptor_ >= 0) ::close(processDescriptor_);
}

Caller::Caller(Caller&& other) noexcept
    : checkedExecutable(other.checkedExecutable), pid_(other.pid_), uid_(other.uid_),
      processDescriptor_(std::exchange(other.processDescriptor_, -1)) {}

Caller& Caller::operator=(Caller&& other) noexcept {
    // Swapping hands the old descriptor to other, whose destructor closes it.
    std::swap(pid_, other.pid_);
    std::swap(uid_, other.uid_);
    std::swap(processDescriptor_, other.processDescriptor_);
    std::swap(checkedExecutable, other.checkedExecutable);
    return *this;
}

// A process descriptor turns readable when its process ends, so a zero-wait poll returns 0 only
// while it runs; a poll error (-1) counts as ended.
bool Caller::stillRunning() const {
    pollfd entry{processDescriptor_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

std::optional<Caller::FileIdentity> Caller::executable() const {
    std::string path = "/proc/" + std::to_string(pid_) + "/exe";
    // O_PATH is enough for fstat and needs no read permission on the executable itself.
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info;
    bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    // Looked at before asking, so what was opened belongs to this process and not to a later
    // one with the same pid.
    if (!known || !stillRunning()) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

HelperListenerDelegate::HelperListenerDelegate(HelperDaemonSettings settings) : settings_(std::move(settings)) {}

bool HelperListenerDelegate::isTrusted(Caller& caller) const {
    char expectedPath[PATH_MAX];
    struct stat expected;
    if (!::realpath(settings_.expectedCaller.c_str(), expectedPath) || ::stat(expectedPath, &expected) != 0) return false;
    // Mode 0755 passes; 0775 fails, as its group write bit is set.
    if (!S_ISREG(expected.st_mode) || expected.st_uid != 0 || (expected.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    auto running = caller.executable();
    // Device and inode are compared, not paths: if the installed file is replaced by a new one, a
    // process still running the old one no longer matches.
    if (!running || *running != Caller::FileIdentity{expected.st_dev, expected.st_ino}) return false;
    // Recorded only after a full match. A caller that later execs a replacement installed at the
    // expected path passes the comparison above but fails the one below.
    if (!caller.checkedExecutable) caller.checkedExecutable = running;
    return caller.checkedExecutable == running;
}

std::optional<std::string> HelperListenerDelegate::answer(std::string_view body) const {
    auto request = HelperProtocol::decodeRequest(body);
    if (!request) return std::nullopt;
    if (auto install = std::get_if<HelperProtocol::InstallLink>(&*request))
        return HelperProtocol::encodeInstallReply(installLink(install->destination, install->tool));
    // Every decoded request other than InstallLink gets the version.
    return HelperProtocol::encodeVersionReply(fetchVersion());
}

std::string HelperListenerDelegate::fetchVersion() const {
    return std::string(HelperService::version);
}

std::optional<std::string> HelperListenerDelegate::installLink(const std::string& destination,
                                                               const std::string& tool) const {
    // The tool goes first here, the reverse of this method's own parameters; both are strings, so
    // the compiler would not notice a swap.
    auto refusal = LinkInstallation::installOnRequest(tool, destination, settings_.permittedDirectories,
                                                      settings_.installedTool);
    if (refusal) return refusal->text();
    return std::nullopt;
}

} // namespace quorvex
