#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct HelperDaemonSettings {
    std::string expectedCaller;  // the only executable allowed to connect
    std::string installedTool;   // the only file a link may point to
    std::vector<std::string> permittedDirectories;
    // A connection that does not complete a message for this long is closed.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
    // Connections served at once; one more is closed at once, unanswered.
    size_t maxConnections = 32;
    // Connections of one user served at once; one more of that user's is closed the same way.
    size_t maxConnectionsPerUser = 4;
};

// The process at the other end of an accepted connection, held by a process descriptor so that
// a pid reused after it ended is never mistaken for it.
class Caller {
public:
    // The process that connected, or nothing when it cannot be identified (or has ended).
    static std::optional<Caller> identify(int connection);
    ~Caller();
    Caller(Caller&& other) noexcept;
    Caller& operator=(Caller&& other) noexcept;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }

    struct FileIdentity {
        dev_t device;
        ino_t inode;
        bool operator==(const FileIdentity&) const = default;
    };
    // The file the process runs now, opened through /proc; nothing once the process has ended.
    std::optional<FileIdentity> executable() const;

    // The executable it ran when first checked.
    std::optional<FileIdentity> checkedExecutable;

private:
    Caller(pid_t pid, uid_t uid, int processDescriptor) : pid_(pid), uid_(uid), processDescriptor_(processDescriptor) {}
    bool stillRunning() const;

    pid_t pid_ = 0;
    uid_t uid_ = 0;
    int processDescriptor_ = -1;
};

// Decides who may ask and answers each request. Holds only its settings.
class HelperListenerDelegate {
public:
    explicit HelperListenerDelegate(HelperDaemonSettings settings);

    const HelperDaemonSettings& settings() const { return settings_; }

    // The caller runs the expected executable, which is a regular file owned by root and
    // writable by no one else, and runs the same file it ran when first checked. The first check
    // records that file. Code running inside the expected executable (a preloaded library, a
    // debugger) passes this check; the link installation does not rely on it.
    bool isTrusted(Caller& caller) const;

    // The reply to one message's body, or nothing when the message is not a request (the
    // connection is then closed unanswered).
    std::optional<std::string> answer(std::string_view body) const;

    std::string fetchVersion() const;
    // Nothing when the link was made, else the refusal's text.
    std::optional<std::string> installLink(const std::string& destination, const std::string& tool) const;

private:
    HelperDaemonSettings settings_;
};

} // namespace quorvex
