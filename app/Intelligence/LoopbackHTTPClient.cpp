/*
 * Turns an address into a loopback socket address and posts JSON to it over a plain socket.
 * parseLoopbackAddress comes first: the LoopbackAddress it fills gives connectTo the socket
 * address and gives post the Host header and request target. post then connects, sends the request
 * and gathers bytes until parseHead and the body rules find the reply complete. The socket is
 * non-blocking and its waits go through waitFor, so one deadline and one cancel flag govern
 * connecting, sending and receiving.
 */
#include "Intelligence/LoopbackHTTPClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace quorvex {

namespace {

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Five digits can reach 99999 at most, so value cannot overflow before the range check. "11434" is
// accepted; "0", "70000" and "+80" are not.
std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

std::variant<LoopbackAddress, AddressProblem> parseLoopbackAddress(std::string_view url) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return AddressProblem::invalid;
    std::string_view rest = url.substr(schemeEnd + 3);
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string target(authorityEnd == std::string_view::npos ? "/" : std::string(rest.substr(authorityEnd)));
    if (size_t fragment = target.find('#'); fragment != std::string::npos) target.erase(fragment);
    // A target must start with a slash: "?q=1" becomes "/?q=1", and a lone "#top", emptied by the
    // line above, becomes "/".
    if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');

    // Whatever stands before an "@" is user information; the host follows it.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view portText;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8080"
    // gives "::1" and ":8080". A bare "::1" is split at its last colon, and the ":" left as host
    // matches no address form.
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return AddressProblem::invalid;
        portText = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!portText.empty() && portText.front() != ':') return AddressProblem::invalid;
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        portText = host.substr(colon);
        host = host.substr(0, colon);
    }
    // portText still has its colon here. "localhost:" leaves it empty, which means the default
    // port, as if no colon were there.
    if (!portText.empty()) portText.remove_prefix(1);

    LoopbackAddress address;
    std::string hostText(host);
    in_addr v4{};
    in6_addr v6{};
    // The length makes the prefix test a whole match, so "localhost.example" does not count as
    // this computer.
    bool isLocalhostName = hostText.size() == 9 && startsWithCaseless(hostText, "localhost");
    if (isLocalhostName || ::inet_pton(AF_INET, hostText.c_str(), &v4) == 1) {
        if (isLocalhostName) v4.s_addr = htonl(INADDR_LOOPBACK);
        if ((ntohl(v4.s_addr) >> 24) != 127) return AddressProblem::notLoopback;
        auto* socketAddress = reinterpret_cast<sockaddr_in*>(&address.socketAddress);
        socketAddress->sin_family = AF_INET;
        socketAddress->sin_addr = v4;
        address.socketAddressLength = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, hostText.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6)) return AddressProblem::notLoopback;
        auto* socketAddress = reinterpret_cast<sockaddr_in6*>(&address.socketAddress);
        socketAddress->sin6_family = AF_INET6;
        socketAddress->sin6_addr = v6;
        address.socketAddressLength = sizeof(sockaddr_in6);
    } else {
        return AddressProblem::notLoopback;
    }

    if (!startsWithCaseless(url, "http://")) return AddressProblem::invalid;
    uint16_t port = 80;
    if (!portText.empty()) {
        std::optional<uint16_t> parsed = parsePort(portText);
        if (!parsed) return AddressProblem::invalid;
        port = *parsed;
    }
    if (address.socketAddress.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address.socketAddress)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(&address.socketAddress)->sin6_port = htons(port);
    // authority has lost its user information by now, so a name or password in the address does
    // not reach the Host header.
    address.hostHeader = std::string(authority);
    address.target = std::move(target);
    return address;
}

namespace LoopbackHTTPClient {

namespace {

using Clock = std::chrono::steady_clock;
// The longest sleep of one poll, and so roughly the longest a set cancel flag goes unseen during a
// wait. A smaller value wakes the thread more often.
constexpr int pollSliceMilliseconds = 20;
constexpr size_t maximumHeaderBytes = 65'536;

// Sole owner of a descriptor, closed on destruction. Copies are forbidden because two owners would
// close the same number twice, the second time perhaps hitting a descriptor opened since.
class Socket {
public:
    explicit Socket(int descriptor) : descriptor_(descriptor) {}
    ~Socket() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return descriptor_; }
    // Leaves -1 behind, which the destructor passes over; from then on the caller must close the
    // descriptor.
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

enum class Wait { ready, timedOut, cancelled, failed };

// Waits for events on the socket in short slices so that a cancel flag is seen promptly.
Wait waitFor(int descriptor, short events, Clock::time_point deadline, const std::atomic<bool>* cancelled) {
    for (;;) {
        if (cancelled && cancelled->load()) return Wait::cancelled;
        // Rounds down to whole milliseconds, so less than one millisecond left already counts as
        // timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::timedOut;
        pollfd entry{descriptor, events, 0};
        int result = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, pollSliceMilliseconds)));
        // poll also returns a positive result for errors and hang-ups. Ready therefore means only
        // that the next socket call will not wait; that call, or SO_ERROR, tells what happened.
        if (result > 0) return Wait::ready;
        // An interrupted poll goes round again with left worked out anew, so signals do not
        // stretch the deadline.
        if (result < 0 && errno != EINTR) return Wait::failed;
    }
}

// Callers pass only a wait that did not end in ready. A failed poll falls to the default and
// counts as a broken connection.
Failure failureOf(Wait wait) {
    switch (wait) {
    case Wait::timedOut: return Failure::timedOut;
    case Wait::cancelled: return Failure::cancelled;
    default: return Failure::malformed;
    }
}

// A connected socket, or why there is none.
std::variant<int, Failure> connectTo(const LoopbackAddress& address, Clock::time_point deadline,
                                     const std::atomic<bool>* cancelled) {
    // Non-blocking, so that connect returns at once and the waiting is done in waitFor, where the
    // deadline and the cancel flag are seen.
    int descriptor = ::socket(address.socketAddress.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return Failure::refused;
    // Closes the descriptor on each early return below; release at the end hands it to the caller
    // instead.
    Socket guard(descriptor);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address.socketAddress),
                  address.socketAddressLength) != 0) {
        if (errno != EINPROGRESS) return errno == ECONNREFUSED ? Failure::refused : Failure::malformed;
        // Writable means the attempt is over, not that it succeeded. SO_ERROR holds its outcome,
        // with zero for an open connection.
        Wait wait = waitFor(descriptor, POLLOUT, deadline, cancelled);
        if (wait != Wait::ready) return failureOf(wait);
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return error == ECONNREFUSED ? Failure::refused : Failure::malformed;
    }
    return guard.release();
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Head {
    int status = 0;
    // Unset differs from zero: "Content-Length: 0" completes the reply at once, while without the
    // header, and unless chunked, the body runs until the server closes.
    std::optional<int64_t> contentLength;
    bool chunked = false;
};

std::optional<Head> parseHead(std::string_view head) {
    // Status line: HTTP/1.x SSS reason
    if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') return std::nullopt;
    Head parsed;
    // The three digits stand at positions 9 to 11: "HTTP/1.1 200 OK" builds 2, 20, 200.
    for (size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return std::nullopt;
        parsed.status = parsed.status * 10 + (head[i] - '0');
    }
    size_t lineStart = head.find("\r\n");
    // post passes the head with the line end of its last header, so the search for lineEnd
    // succeeds for every line and the loop stops when nothing follows it.
    while (lineStart != std::string_view::npos && lineStart + 2 < head.size()) {
        lineStart += 2;
        size_t lineEnd = head.find("\r\n", lineStart);
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name = lowercased(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (name == "content-length") {
                int64_t length = 0;
                // Fifteen decimal digits fit easily in int64_t, so the sum below needs no overflow
                // check. Signs and inner blanks fail the digit test.
                if (value.empty() || value.size() > 15) return std::nullopt;
                for (char c : value) {
                    if (c < '0' || c > '9') return std::nullopt;
                    length = length * 10 + (c - '0');
                }
                parsed.contentLength = length;
            } else if (name == "transfer-encoding") {
                parsed.chunked = lowercased(value).find("chunked") != std::string::npos;
            }
        }
        lineStart = lineEnd;
    }
    return parsed;
}

enum class ChunkState { incomplete, complete, malformed };

// Decodes a chunked body as far as it has arrived.
ChunkState decodeChunks(std::string_view raw, std::string& body) {
    // post hands over the whole body so far after each receive, so decoding starts again at the
    // first chunk and must drop the earlier result.
    body.clear();
    size_t at = 0;
    for (;;) {
        size_t lineEnd = raw.find("\r\n", at);
        // A size line that is still arriving is short; more than 32 bytes without a line end is
        // taken as something other than chunked data.
        if (lineEnd == std::string_view::npos) return raw.size() - at > 32 ? ChunkState::malformed : ChunkState::incomplete;
        std::string_view sizeText = raw.substr(at, lineEnd - at);
        if (size_t extension = sizeText.find(';'); extension != std::string_view::npos) sizeText = sizeText.substr(0, extension);
        // Fifteen hexadecimal digits are 60 bits, so size stays positive and the additions below
        // cannot wrap.
        if (sizeText.empty() || sizeText.size() > 15) return ChunkState::malformed;
        int64_t size = 0;
        for (char c : sizeText) {
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return ChunkState::malformed;
            size = size * 16 + digit;
        }
        // In "4\r\nWiki\r\n0\r\n", at is 3 after the first size line, "Wiki" is appended, and at
        // moves by 4 + 2 to 9, where the zero size ends the body.
        at = lineEnd + 2;
        if (size == 0) return ChunkState::complete; // trailers are not needed
        // The part of a chunk that has arrived is appended even so, which lets post hold it
        // against the reply limit before a huge chunk is complete.
        if (raw.size() < at + static_cast<size_t>(size) + 2) {
            body.append(raw.substr(at, std::min(raw.size() - at, static_cast<size_t>(size))));
            return ChunkState::incomplete;
        }
        body.append(raw.substr(at, static_cast<size_t>(size)));
        at += static_cast<size_t>(size) + 2;
    }
}

} // namespace

bool canConnect(const LoopbackAddress& address, std::chrono::milliseconds timeout) {
    auto connected = connectTo(address, Clock::now() + timeout, nullptr);
    if (auto* descriptor = std::get_if<int>(&connected)) {
        ::close(*descriptor);
        return true;
    }
    return false;
}

std::variant<Response, Failure> post(const LoopbackAddress& address, std::string_view json, const Limits& limits,
                                     const std::atomic<bool>* cancelled) {
    // Fixed once for the whole exchange: time spent connecting is no longer there for the reply.
    Clock::time_point deadline = Clock::now() + limits.timeout;
    auto connected = connectTo(address, deadline, cancelled);
    if (auto* failure = std::get_if<Failure>(&connected)) return *failure;
    Socket socket(std::get<int>(connected));

    std::string request = "POST " + address.target + " HTTP/1.1\r\nHost: " + address.hostHeader +
                          "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                          std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n";
    request.append(json);
    // send may take only part of the request; sent marks where the next call goes on.
    for (size_t sent = 0; sent < request.size();) {
        Wait wait = waitFor(socket.get(), POLLOUT, deadline, cancelled);
        if (wait != Wait::ready) return failureOf(wait);
        // With MSG_NOSIGNAL, a connection closed by the server gives an error here instead of a
        // SIGPIPE, which by default ends the process.
        ssize_t written = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Failure::malformed;
        }
        sent += static_cast<size_t>(written);
    }

    std::string received;
    std::optional<Head> head;
    size_t bodyStart = 0;
    std::string chunkedBody;
    const auto limit = static_cast<size_t>(limits.maximumReplyBytes);
    char buffer[16384];
    // Completeness is tested before each receive, so a reply with a length or a final chunk
    // returns without waiting for the server to close.
    for (;;) {
        // Is the reply complete with what has arrived?
        if (!head) {
            size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos && received.size() > maximumHeaderBytes) return Failure::malformed;
            if (end != std::string::npos) {
                // Keeps the first two of the four bytes, the line end of the last header; the body
                // starts after all four.
                head = parseHead(std::string_view(received).substr(0, end + 2));
                if (!head) return Failure::malformed;
                bodyStart = end + 4;
            }
        }
        if (head) {
            std::string_view raw = std::string_view(received).substr(bodyStart);
            // Chunked coding goes before a Content-Length, as HTTP requires when a reply has both.
            if (head->chunked) {
                ChunkState state = decodeChunks(raw, chunkedBody);
                // Measures the decoded bytes, and before the state, so that a complete body over
                // the limit is refused too.
                if (chunkedBody.size() > limit) return Failure::tooLarge;
                if (state == ChunkState::malformed) return Failure::malformed;
                if (state == ChunkState::complete) return Response{head->status, std::move(chunkedBody)};
            } else if (head->contentLength) {
                // The announced length is enough to refuse a reply, before its body has been
                // received.
                if (*head->contentLength > limits.maximumReplyBytes) return Failure::tooLarge;
                if (raw.size() >= static_cast<size_t>(*head->contentLength))
                    return Response{head->status, std::string(raw.substr(0, *head->contentLength))};
            } else if (raw.size() > limit) {
                return Failure::tooLarge;
            }
        }

        Wait wait = waitFor(socket.get(), POLLIN, deadline, cancelled);
        if (wait != Wait::ready) return failureOf(wait);
        ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Failure::malformed;
        }
        if (count == 0) {
            // The server closed: only a reply without a length may end this way.
            if (head && !head->chunked && !head->contentLength)
                return Response{head->status, received.substr(bodyStart)};
            return Failure::malformed;
        }
        received.append(buffer, static_cast<size_t>(count));
    }
}

} // namespace LoopbackHTTPClient
} // namespace quorvex
