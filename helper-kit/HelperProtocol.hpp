#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvex {

// What the application and the helper daemon say to each other over the daemon's Unix-domain
// socket: each message is a 4-byte big-endian length followed by that many bytes of JSON.
// Every request gets exactly one reply; a connection may carry several requests in turn.
// The daemon speaks first: once it has checked the caller it sends the greeting, and a caller
// sends nothing before it (bytes that arrive earlier close the connection), so every request is
// written by the program the daemon checked.
//
//   (daemon, once)                                            → {"ready":"2.0"}
//   {"request":"fetchVersion"}                                → {"version":"2.0"}
//   {"request":"installLink","destination":D,"tool":T}        → {"refusal":null} or {"refusal":"…"}
namespace HelperProtocol {

// The largest message body either side accepts.
inline constexpr size_t maxMessageBytes = 64 * 1024;

struct FetchVersion {
    bool operator==(const FetchVersion&) const = default;
};
struct InstallLink {
    std::string destination;
    std::string tool;
    bool operator==(const InstallLink&) const = default;
};
using Request = std::variant<FetchVersion, InstallLink>;

std::string encodeRequest(const Request& request);
// Nothing for anything but a known request with exactly its fields, whose paths are absolute
// and free of control characters.
std::optional<Request> decodeRequest(std::string_view body);

std::string encodeGreeting(std::string_view version);
bool isGreeting(std::string_view body);

std::string encodeVersionReply(std::string_view version);
std::optional<std::string> decodeVersionReply(std::string_view body);
// The reply to installLink: no refusal means the link was made.
std::string encodeInstallReply(const std::optional<std::string>& refusal);
std::optional<std::optional<std::string>> decodeInstallReply(std::string_view body);

// The body with its 4-byte length in front.
std::string frame(std::string_view body);

// Both ends use these blocking calls with a deadline.
using Deadline = std::chrono::steady_clock::time_point;
enum class ReadStatus { message, closed, malformed, oversized, timedOut };
ReadStatus readMessage(int fd, std::string& body, Deadline deadline);
bool writeMessage(int fd, std::string_view body, Deadline deadline);

// Opens a connection to the socket and waits for the daemon's greeting: the descriptor, or -1 when
// the daemon is not there, refuses the caller or does not greet in time.
int connectAndAwaitGreeting(const std::string& socketPath, Deadline deadline);

// Opens a connection to the socket, sends one request and waits for its reply until the time-out.
// Nothing when the daemon is not there, closes the connection without replying (it refused the
// caller or the message), answers something unreadable, or does not answer in time.
std::optional<std::string> exchange(const std::string& socketPath, std::string_view requestBody,
                                    std::chrono::milliseconds timeout);

std::optional<std::string> fetchVersion(const std::string& socketPath, std::chrono::milliseconds timeout);
// Outer nothing: no usable reply. Inner nothing: the link was made; else the refusal's text.
std::optional<std::optional<std::string>> installLink(const std::string& socketPath, const InstallLink& request,
                                                      std::chrono::milliseconds timeout);

} // namespace HelperProtocol
} // namespace quorvex
