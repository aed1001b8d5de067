/*
 * Stands in for a chat-completions endpoint so that tests can script replies and inspect what a
 * client sent. One acceptor thread polls the listener and gives each accepted connection its own
 * worker thread, which reads a single request, records its body, picks a reply, sends it and
 * closes. The test's thread and these threads share the queue, the counters and the flags under
 * one mutex, and one condition variable announces the changes that the waiting methods sleep on.
 * Enqueue a reply before the client sends: a request that finds the queue empty gets a closed
 * connection and no bytes.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testing {

// A small HTTP server on 127.0.0.1 that answers each request with the next fixture reply and
// records what it received. It listens on loopback only and stops by itself after a minute.
class FakeModelServer {
public:
    struct Reply {
        std::string raw;       // the whole HTTP reply, as sent
        bool held = false;     // sent only once release() is called
    };

    // Each extra header must end with its own CRLF, because the Connection line follows directly.
    // A body of "{}" gives Content-Length: 2, counted in bytes.
    static std::string http(int status, std::string_view body, std::string_view extraHeaders = "") {
        return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) + "Connection: close\r\n\r\n" +
               std::string(body);
    }

    FakeModelServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still zero at bind, so the kernel picks a free one and getsockname reads it
        // back.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        // Started last, since the thread uses the listener at once.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeModelServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // The acceptor goes first because it is the one that adds to workers_; after this join the
        // list can no longer grow while it is walked.
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string address(std::string_view host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + "/v1/chat/completions";
    }

    // Replies are used in order; the last one serves every further request.
    void enqueue(Reply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            // Stays set, so held replies picked after this go out without waiting.
            released_ = true;
        }
        changed_.notify_all();
    }

    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // Waits until count connections have been accepted.
    bool waitForConnections(int count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // Connections that close without sending a request count too, so this number can exceed
        // that of the requests.
        return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until count requests have arrived.
    bool waitForRequests(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    // Waits until count replies have been sent (or refused by a client that gave up).
    bool waitForAnswers(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return answered_ >= count; });
    }

private:
    void acceptLoop() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            pollfd entry{listener_, POLLIN, 0};
            // The short timeout brings the loop back to look at stopping_ about every 20 ms, where
            // a blocking accept would keep the destructor waiting.
            if (::poll(&entry, 1, 20) <= 0) continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            changed_.notify_all();
            workers_.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        std::string received;
        char buffer[4096];
        size_t bodyStart = std::string::npos;
        size_t contentLength = 0;
        for (;;) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) break;
            ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) break; // an availability probe closes without a request
            received.append(buffer, static_cast<size_t>(count));
            if (bodyStart == std::string::npos) {
                // Searches all that has arrived, so a blank line split between two reads is still
                // found.
                size_t end = received.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                bodyStart = end + 4;
                size_t at = received.find("Content-Length: ");
                // The label is 16 characters long, and stoul stops at the CR after the digits.
                // Requiring at < end keeps the same text inside a body from being taken for the
                // header.
                if (at != std::string::npos && at < end) contentLength = std::stoul(received.substr(at + 16));
            }
            // With the headers ending at 100, bodyStart is 104; a length of 50 is complete once
            // 154 bytes are in.
            if (received.size() - bodyStart >= contentLength) {
                answer(connection, received.substr(bodyStart, contentLength));
                break;
            }
        }
        ::close(connection);
    }

    void answer(int connection, std::string body) {
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Recorded under the same lock that picks the reply, so bodies and replies pair up in
            // order.
            requests_.push_back(std::move(body));
            if (!replies_.empty()) {
                reply = replies_.front();
                // With A and B queued, the first request takes A and removes it; the second gets
                // B, which stays.
                if (replies_.size() > 1) replies_.pop_front();
            }
            // Announced before the hold, so that waitForRequests can return while the reply is
            // still held back.
            changed_.notify_all();
            if (reply.held)
                changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_ || stopping_; });
        }
        for (size_t sent = 0; sent < reply.raw.size();) {
            // A send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
            // error instead of a SIGPIPE that would end the test process.
            ssize_t count = ::send(connection, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) break; // the client gave up
            sent += static_cast<size_t>(count);
        }
        std::lock_guard lock(mutex_);
        ++answered_;
        changed_.notify_all();
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    int connections_ = 0;
    mutable std::mutex mutex_;
    // Shared by waiters with different conditions, hence notify_all throughout.
    std::condition_variable changed_;
    std::deque<Reply> replies_;
    std::vector<std::string> requests_;
    size_t answered_ = 0;
    bool released_ = false;
    bool stopping_ = false;
};

} // namespace quorvex::testing
