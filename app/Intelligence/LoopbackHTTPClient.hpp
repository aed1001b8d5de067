#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvex {

// An "http://" address whose host is this computer: "localhost", an IPv4 address in 127.0.0.0/8
// or the IPv6 loopback address. Host names other than "localhost" are never looked up, so
// nothing but a loopback address can ever be reached.
struct LoopbackAddress {
    sockaddr_storage socketAddress{};
    socklen_t socketAddressLength = 0;
    std::string hostHeader; // host[:port] as written in the address
    std::string target;     // path and query, "/" when none
};

enum class AddressProblem {
    notLoopback, // the host is not this computer (or is a name other than localhost)
    invalid,     // not an http address that can be read
};

std::variant<LoopbackAddress, AddressProblem> parseLoopbackAddress(std::string_view url);

// HTTP/1.1 over one fresh connection per request, to loopback only. Redirects are returned,
// never followed; the reply body is capped; the whole request has a deadline; a set cancel flag
// ends the wait within a few hundredths of a second.
namespace LoopbackHTTPClient {

struct Limits {
    int64_t maximumReplyBytes = 1'048'576;
    std::chrono::milliseconds timeout{60'000};
};

struct Response {
    int status = 0;
    std::string body;
};

enum class Failure {
    refused,   // nothing listens there
    timedOut,  // no connection or no complete reply before the deadline
    cancelled,
    tooLarge,  // the reply is longer than the limit
    malformed, // not an HTTP reply that can be read, or the connection broke
};

// True when a connection opens within the timeout.
bool canConnect(const LoopbackAddress& address, std::chrono::milliseconds timeout);

std::variant<Response, Failure> post(const LoopbackAddress& address, std::string_view json, const Limits& limits,
                                     const std::atomic<bool>* cancelled = nullptr);

} // namespace LoopbackHTTPClient
} // namespace quorvex
