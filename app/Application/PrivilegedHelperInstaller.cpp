#include "Application/PrivilegedHelperInstaller.hpp"

#include <utility>

#include "helper-kit/HelperProtocol.hpp"
#include "helper-kit/LinkInstallation.hpp"

namespace quorvex {

namespace {

std::string textOf(HelperFailure::Kind kind, const std::string& payload) {
    switch (kind) {
    case HelperFailure::Kind::registrationFailed: return LinkInstallation::quotedCase("registrationFailed", payload);
    case HelperFailure::Kind::refused: return LinkInstallation::quotedCase("refused", payload);
    case HelperFailure::Kind::requiresApproval: return "requiresApproval";
    case HelperFailure::Kind::daemonMissingFromBundle: return "daemonMissingFromBundle";
    case HelperFailure::Kind::notReachable: return "notReachable";
    }
    return {};
}

} // namespace

HelperFailure::HelperFailure(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), text_(textOf(kind_, payload_)) {}

PrivilegedHelperInstaller::PrivilegedHelperInstaller(HelperRegistration& registration, std::string socketPath,
                                                     std::chrono::milliseconds replyTimeout)
    : registration_(registration), socketPath_(std::move(socketPath)), replyTimeout_(replyTimeout) {}

void PrivilegedHelperInstaller::ensureDaemonEnabled() {
    if (registration_.status() == HelperRegistration::notRegistered) registerDaemon();
    requireEnabled(registration_.status());
}

void PrivilegedHelperInstaller::registerDaemon() {
    auto error = registration_.registerDaemon();
    if (!error) return;
    // Registering fails while the daemon awaits approval; the status check then says so.
    if (registration_.status() == HelperRegistration::requiresApproval) return;
    throw HelperFailure(HelperFailure::Kind::registrationFailed, *error);
}

void PrivilegedHelperInstaller::requireEnabled(int status) {
    switch (status) {
    case HelperRegistration::notRegistered:
        throw HelperFailure(HelperFailure::Kind::registrationFailed, "the helper is not registered");
    case HelperRegistration::enabled: return;
    case HelperRegistration::requiresApproval: throw HelperFailure(HelperFailure::Kind::requiresApproval);
    case HelperRegistration::notFound: throw HelperFailure(HelperFailure::Kind::daemonMissingFromBundle);
    default:
        throw HelperFailure(HelperFailure::Kind::registrationFailed,
                            "unknown helper status (" + std::to_string(status) + ")");
    }
}

void PrivilegedHelperInstaller::installCommandLineTool(const std::string& toolPath, const std::string& destination) {
    auto reply = HelperProtocol::installLink(socketPath_, {destination, toolPath}, replyTimeout_);
    if (!reply) throw HelperFailure(HelperFailure::Kind::notReachable);
    if (*reply) throw HelperFailure(HelperFailure::Kind::refused, **reply);
}

} // namespace quorvex
