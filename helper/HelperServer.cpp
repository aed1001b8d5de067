#include "HelperServer.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "helper-kit/HelperProtocol.hpp"
#include "helper-kit/HelperService.hpp"

namespace quorvex {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd;
    Caller caller;
    std::string input;
    std::string output;
    Clock::time_point deadline;
    bool inputEnded = false; // the caller has stopped writing; what it sent is still answered
    bool answered = false;   // a request of it was answered: its end restarts the idle clock
};

// Takes a new connection when the caller is trusted and nothing was sent before the greeting,
// which is queued; else closes it. Every later chunk of bytes must come from this same process,
// which the kernel's per-message credentials tell.
std::optional<Connection> admit(const HelperListenerDelegate& delegate, int fd) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0) {
        if (auto caller = Caller::identify(fd); caller && delegate.isTrusted(*caller)) {
            // Checked after the executable: bytes already here were written before the check, perhaps
            // by the program the process ran before it exec'd the trusted one.
            int queued = 0;
            if (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) {
                return Connection{fd, std::move(*caller), {}, HelperProtocol::frame(HelperProtocol::encodeGreeting(HelperService::version)),
                                  Clock::now() + delegate.settings().requestTimeout};
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

enum class Received { open, ended, refused };

// Reads what has arrived, up to a bound per turn: `ended` once the caller has stopped writing,
// `refused` when the connection failed or bytes came from another process or carried descriptors.
Received receive(Connection& connection) {
    for (size_t turn = 0; turn < 2 * HelperProtocol::maxMessageBytes;) {
        char data[8192];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(connection.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Received::open : Received::refused;
        }
        if (got == 0) return Received::ended;
        pid_t sender = 0;
        bool descriptors = (message.msg_flags & MSG_CTRUNC) != 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET) continue;
            if (header->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                sender = credentials.pid;
            } else if (header->cmsg_type == SCM_RIGHTS) {
                descriptors = true;
                size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
                    ::close(passed);
                }
            }
        }
        if (descriptors || sender != connection.caller.pid()) return Received::refused;
        connection.input.append(data, static_cast<size_t>(got));
        turn += static_cast<size_t>(got);
    }
    return Received::open;
}

// The length of the message at the front of the input, once its header has come.
std::optional<uint32_t> frontLength(const Connection& connection) {
    if (connection.input.size() < 4) return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(connection.input.data());
    return uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
}

// A whole message waits at the front of the input, or a header no message may have.
bool holdsRequest(const Connection& connection) {
    auto length = frontLength(connection);
    return length && (*length == 0 || *length > HelperProtocol::maxMessageBytes || connection.input.size() >= 4 + size_t(*length));
}

// Answers the message at the front of the input, when one is whole; false when the connection
// must close unanswered.
bool answerOne(const HelperListenerDelegate& delegate, Connection& connection) {
    if (!holdsRequest(connection)) return true;
    const uint32_t length = *frontLength(connection);
    if (length == 0 || length > HelperProtocol::maxMessageBytes) return false;
    std::string body = connection.input.substr(4, length);
    connection.input.erase(0, 4 + size_t(length));
    // Looked at again for every request: the process must still run the file it ran at first.
    if (!delegate.isTrusted(connection.caller)) return false;
    auto reply = delegate.answer(body);
    if (!reply) return false;
    connection.output += HelperProtocol::frame(*reply);
    connection.answered = true;
    connection.deadline = Clock::now() + delegate.settings().requestTimeout;
    return true;
}

// Sends what is pending; false when the connection failed.
bool send(Connection& connection) {
    while (!connection.output.empty()) {
        ssize_t sent = ::send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        connection.output.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

// A caller that does not read its replies is neither read from nor answered, so what the daemon
// holds for one connection stays bounded; its time-out then ends it.
bool readsOn(const Connection& connection) {
    return connection.output.size() < HelperProtocol::maxMessageBytes;
}

// More is read only once what was read is answered: a caller that sends many requests at once is
// served one a turn, as every other caller is.
bool wantsInput(const Connection& connection) {
    return readsOn(connection) && !connection.inputEnded && !holdsRequest(connection);
}

// A request waits that this turn can answer.
bool readyToAnswer(const Connection& connection) {
    return readsOn(connection) && holdsRequest(connection);
}

// It asked something: a request of it was answered, or bytes of one have come. Only such a
// connection keeps the daemon from its idle exit.
bool asked(const Connection& connection) { return connection.answered || !connection.input.empty(); }

// Its caller closed it: nothing it sent is left to answer, and nobody would read a reply.
bool closedByCaller(const Connection& connection) {
    pollfd entry{connection.fd, 0, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) && !holdsRequest(connection);
}

int millisecondsUntil(Clock::time_point when) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

} // namespace

void serveConnections(const HelperListenerDelegate& delegate, int listener,
                      std::optional<std::chrono::milliseconds> idleTimeout) {
    std::list<Connection> connections;
    auto lastEnded = Clock::now();
    std::vector<pollfd> entries;
    for (;;) {
        auto now = Clock::now();
        std::optional<Clock::time_point> wake;
        // The idle clock runs while no open connection has asked anything: connections that send
        // nothing, however many and however long, do not keep the daemon.
        if (idleTimeout && std::none_of(connections.begin(), connections.end(), asked)) {
            if (now - lastEnded >= *idleTimeout) {
                for (const auto& connection : connections) ::close(connection.fd);
                return;
            }
            wake = lastEnded + *idleTimeout;
        }
        entries.assign(1, pollfd{listener, POLLIN, 0});
        for (const auto& connection : connections) {
            entries.push_back({connection.fd, short((wantsInput(connection) ? POLLIN : 0) | (connection.output.empty() ? 0 : POLLOUT)), 0});
            // Requests already read are answered on the next turn without waiting for more bytes.
            const auto due = readyToAnswer(connection) ? now : connection.deadline;
            wake = wake ? std::min(*wake, due) : due;
        }
        int ready = ::poll(entries.data(), entries.size(), wake ? millisecondsUntil(*wake) : -1);
        if (ready < 0 && errno != EINTR) return;

        now = Clock::now();
        auto entry = entries.begin() + 1;
        for (auto connection = connections.begin(); connection != connections.end(); ++entry) {
            bool keep = now < connection->deadline;
            if (keep && wantsInput(*connection) && (entry->revents & (POLLIN | POLLHUP | POLLERR))) {
                auto received = receive(*connection);
                keep = received != Received::refused;
                connection->inputEnded = received == Received::ended;
            }
            // At most one request of each connection a turn, so one caller's pipelined requests
            // cannot hold every other caller up.
            if (keep && readsOn(*connection)) keep = answerOne(delegate, *connection);
            if (keep) keep = send(*connection);
            // A caller that stopped writing gets the replies to what it sent, then the connection ends.
            if (keep && connection->inputEnded && !holdsRequest(*connection) && connection->output.empty()) keep = false;
            if (keep) {
                ++connection;
                continue;
            }
            // Only a connection that asked something counts as use: one that connects and sends
            // nothing, however often, does not keep the daemon running.
            if (connection->answered) lastEnded = now;
            ::close(connection->fd);
            connection = connections.erase(connection);
        }

        if (!(entries.front().revents & POLLIN)) continue;
        for (int accepted = 0; accepted < 16; ++accepted) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            // Refused connections leave the idle clock alone: only answered ones keep the daemon.
            if (connections.size() >= delegate.settings().maxConnections) {
                ::close(fd);
                continue;
            }
            auto connection = admit(delegate, fd);
            if (!connection) continue;
            // One user cannot take every place: the others are still served. A connection its caller
            // closed since the last turn holds no place.
            uid_t user = connection->caller.uid();
            for (auto other = connections.begin(); other != connections.end();) {
                if (other->caller.uid() != user || !closedByCaller(*other)) {
                    ++other;
                    continue;
                }
                if (other->answered) lastEnded = Clock::now();
                ::close(other->fd);
                other = connections.erase(other);
            }
            auto held = std::count_if(connections.begin(), connections.end(),
                                      [user](const Connection& other) { return other.caller.uid() == user; });
            if (size_t(held) >= delegate.settings().maxConnectionsPerUser) {
                ::close(connection->fd);
                continue;
            }
            connections.push_back(std::move(*connection));
            if (!send(connections.back())) {
                ::close(connections.back().fd);
                connections.pop_back();
            }
        }
    }
}

} // namespace quorvex
