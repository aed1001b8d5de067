/*
 * Turns requests, replies and greetings into JSON text and back, and moves them over a stream
 * socket as length-prefixed frames. The decoders are strict: a body must be an object with exactly
 * the expected fields, or the result is nothing. On the calling side, fetchVersion and installLink
 * encode a request and pass it to exchange, which connects, waits for the greeting, writes one
 * frame, reads one frame and closes the descriptor. Reads and writes share waitFor, so one
 * absolute deadline covers a whole message however many pieces it arrives in.
 */
#include "helper-kit/HelperProtocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace quorvex::HelperProtocol {

namespace {

using nlohmann::json;

// The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass; as negative
// signed values they would fall below 0x20 and be refused.
bool isWellFormedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::optional<json> parseObject(std::string_view body) {
    // The last argument turns exceptions off, so bad input comes back as a discarded value instead
    // of a throw.
    json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Waits until fd is ready for the given events or the deadline passes.
bool waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        // The cast above drops fractions, so one millisecond is added to keep poll from waking
        // just before the deadline: with 2.7 ms left the count is 2 and poll waits up to 3. An
        // interrupted poll loops and works out the remaining time afresh.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX)));
        // Errors and hang-ups also count as ready; the recv or send that follows reports them.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

enum class Fill { done, closed, failed, timedOut };

// Reads exactly size bytes; `closed` when the peer ends the stream before the first byte.
Fill readExactly(int fd, char* data, size_t size, Deadline deadline) {
    size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline)) return Fill::timedOut;
        // MSG_DONTWAIT keeps a false readiness report from blocking past the deadline; EAGAIN just
        // leads back to waitFor.
        ssize_t got = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (got == 0) return done == 0 ? Fill::closed : Fill::failed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Fill::failed;
        }
        done += static_cast<size_t>(got);
    }
    return Fill::done;
}

} // namespace

std::string encodeRequest(const Request& request) {
    if (auto install = std::get_if<InstallLink>(&request))
        return json{{"request", "installLink"}, {"destination", install->destination}, {"tool", install->tool}}.dump();
    return json{{"request", "fetchVersion"}}.dump();
}

std::optional<Request> decodeRequest(std::string_view body) {
    auto value = parseObject(body);
    if (!value) return std::nullopt;
    auto kind = value->find("request");
    if (kind == value->end() || !kind->is_string()) return std::nullopt;
    // The size check refuses extra fields, so a fetchVersion that also carries a tool is not
    // accepted.
    if (*kind == "fetchVersion" && value->size() == 1) return FetchVersion{};
    if (*kind != "installLink" || value->size() != 3) return std::nullopt;
    auto destination = value->find("destination");
    auto tool = value->find("tool");
    if (destination == value->end() || tool == value->end() || !destination->is_string() || !tool->is_string())
        return std::nullopt;
    InstallLink request{destination->get<std::string>(), tool->get<std::string>()};
    if (!isWellFormedPath(request.destination) || !isWellFormedPath(request.tool)) return std::nullopt;
    return request;
}

std::string encodeGreeting(std::string_view version) {
    return json{{"ready", version}}.dump();
}

bool isGreeting(std::string_view body) {
    auto value = parseObject(body);
    return value && value->size() == 1 && value->contains("ready") && (*value)["ready"].is_string();
}

std::string encodeVersionReply(std::string_view version) {
    return json{{"version", version}}.dump();
}

std::optional<std::string> decodeVersionReply(std::string_view body) {
    auto value = parseObject(body);
    if (!value || value->size() != 1) return std::nullopt;
    auto version = value->find("version");
    if (version == value->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

std::string encodeInstallReply(const std::optional<std::string>& refusal) {
    // The field is written even without a refusal, as null, because decodeInstallReply treats a
    // missing field as unreadable.
    return json{{"refusal", refusal ? json(*refusal) : json(nullptr)}}.dump();
}

std::optional<std::optional<std::string>> decodeInstallReply(std::string_view body) {
    auto value = parseObject(body);
    if (!value || value->size() != 1) return std::nullopt;
    auto refusal = value->find("refusal");
    if (refusal == value->end()) return std::nullopt;
    // The inner type is spelled out because returning std::nullopt here would empty the outer
    // optional and turn success into an unreadable reply.
    if (refusal->is_null()) return std::optional<std::string>{};
    if (!refusal->is_string()) return std::nullopt;
    return std::optional<std::string>{refusal->get<std::string>()};
}

// The body is meaningful only when the result is message: after a failure partway it may hold some
// received bytes followed by zeros.
ReadStatus readMessage(int fd, std::string& body, Deadline deadline) {
    unsigned char header[4];
    switch (readExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline)) {
    case Fill::done: break;
    case Fill::closed: return ReadStatus::closed;
    case Fill::failed: return ReadStatus::malformed;
    case Fill::timedOut: return ReadStatus::timedOut;
    }
    // Most significant byte first: 00 00 01 02 gives 256 + 2 = 258. The casts come before the
    // shifts so that a high first byte does not land in the sign bit of an int.
    uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    if (length == 0) return ReadStatus::malformed;
    // Checked before the body is allocated, so the peer's length cannot demand more memory than
    // the limit. The body stays unread, so the stream cannot be read on as messages.
    if (length > maxMessageBytes) return ReadStatus::oversized;
    body.assign(length, '\0');
    switch (readExactly(fd, body.data(), length, deadline)) {
    case Fill::done: return ReadStatus::message;
    case Fill::timedOut: return ReadStatus::timedOut;
    // The header has already arrived, so an end of stream here cuts a message short, even before
    // the first body byte.
    case Fill::closed:
    case Fill::failed: return ReadStatus::malformed;
    }
    return ReadStatus::malformed;
}

std::string frame(std::string_view body) {
    std::string framed(4, '\0');
    uint32_t length = static_cast<uint32_t>(body.size());
    // The shifts are 24, 16, 8 and 0, and the cast keeps the low byte of each: 258 becomes 00 00
    // 01 02.
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(length >> (24 - 8 * i));
    framed.append(body);
    return framed;
}

bool writeMessage(int fd, std::string_view body, Deadline deadline) {
    // The same limits as in readMessage, so nothing is sent that it would reject for its length.
    if (body.empty() || body.size() > maxMessageBytes) return false;
    std::string frame = HelperProtocol::frame(body);
    size_t done = 0;
    while (done < frame.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that
        // could end the process. A failure may leave part of the frame sent, so the connection
        // cannot carry another message.
        ssize_t sent = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

int connectAndAwaitGreeting(const std::string& socketPath, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, since the copy below includes the
    // terminating null.
    if (socketPath.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    std::string body;
    // On success the caller owns the descriptor and must close it; every other outcome closes it
    // here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        readMessage(fd, body, deadline) == ReadStatus::message && isGreeting(body))
        return fd;
    ::close(fd);
    return -1;
}

std::optional<std::string> exchange(const std::string& socketPath, std::string_view requestBody,
                                    std::chrono::milliseconds timeout) {
    // Fixed once, so the steps share the time: if the greeting takes 200 ms of a 500 ms timeout,
    // 300 ms remain for the request and its reply.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = connectAndAwaitGreeting(socketPath, deadline);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    std::string body;
    if (writeMessage(fd, requestBody, deadline) && readMessage(fd, body, deadline) == ReadStatus::message)
        reply = std::move(body);
    ::close(fd);
    return reply;
}

std::optional<std::string> fetchVersion(const std::string& socketPath, std::chrono::milliseconds timeout) {
    auto reply = exchange(socketPath, encodeRequest(FetchVersion{}), timeout);
    return reply ? decodeVersionReply(*reply) : std::nullopt;
}

std::optional<std::optional<std::string>> installLink(const std::string& socketPath, const InstallLink& request,
                                                      std::chrono::milliseconds timeout) {
    auto reply = exchange(socketPath, encodeRequest(request), timeout);
    if (!reply) return std::nullopt;
    return decodeInstallReply(*reply);
}

} // namespace quorvex::HelperProtocol
