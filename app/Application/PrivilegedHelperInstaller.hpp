#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "helper-kit/HelperService.hpp"

namespace quorvex {

// Why the helper daemon could not make the link. The text form is what the user sees.
class HelperFailure : public std::exception {
public:
    enum class Kind { registrationFailed, refused, requiresApproval, daemonMissingFromBundle, notReachable };

    explicit HelperFailure(Kind kind, std::string payload = {});

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    // What happened and what an administrator can do, in a sentence or two.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    bool operator==(const HelperFailure& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    Kind kind_;
    std::string payload_;
    std::string text_;
};

// The daemon's registration with the system's service manager.
class HelperRegistration {
public:
    // Raw values as the service manager reports them; other values may appear.
    enum Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~HelperRegistration() = default;
    // Throws HelperFailure when the status cannot be read.
    virtual int status() = 0;
    // Asks for the daemon to be registered; the error's description on failure.
    virtual std::optional<std::string> registerDaemon() = 0;
};

// Makes sure the daemon may run and asks it to make the link. Each request opens its own
// connection; the calling thread waits for the reply at most the reply time-out.
class PrivilegedHelperInstaller {
public:
    explicit PrivilegedHelperInstaller(HelperRegistration& registration,
                                       std::string socketPath = std::string(HelperService::socketPath),
                                       std::chrono::milliseconds replyTimeout = std::chrono::seconds(30));

    // Registers the daemon when it is not, then requires it to be enabled. Throws HelperFailure.
    void ensureDaemonEnabled();
    // Throws HelperFailure: refused with the daemon's text, or notReachable.
    void installCommandLineTool(const std::string& toolPath, const std::string& destination);

private:
    void registerDaemon();
    static void requireEnabled(int status);

    HelperRegistration& registration_;
    std::string socketPath_;
    std::chrono::milliseconds replyTimeout_;
};

} // namespace quorvex
