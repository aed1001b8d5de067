/*
 * Gets a link to the command line tool made by a separate helper daemon, and turns each way this
 * can fail into a thrown HelperFailure that carries a readable message. ensureDaemonEnabled
 * settles the registration first; installCommandLineTool then sends the request over the socket
 * and reads the reply. The second does not check the registration itself, so a caller that skips
 * the first loses the specific messages about approval or absent units.
 */
#include "Application/PrivilegedHelperInstaller.hpp"

#include <utility>

#include "helper-kit/HelperProtocol.hpp"
#include "helper-kit/LinkInstallation.hpp"

namespace quorvex {

namespace {

// What an administrator runs to see the helper's state, quoted.
std::string statusCommand() {
    return "\u201Csystemctl status " + std::string(HelperService::socketUnitName) + "\u201D";
}

// The daemon's refusal, told as a sentence.
std::string refusalSentence(const std::string& reply) {
    auto refusal = LinkInstallation::parseRefusal(reply);
    // A reply that cannot be parsed is shown word for word, so its content still reaches the user.
    if (!refusal) return "The helper refused to make the link: " + reply + ".";
    switch (refusal->kind) {
    case LinkInstallation::Refusal::Kind::destinationNotPermitted:
        return "The helper may not make a link at " + refusal->payload +
               "; it makes only the quorvex link in /usr/local/bin, /opt/homebrew/bin or /usr/local/sbin.";
    case LinkInstallation::Refusal::Kind::toolMissing:
        return "The helper links only the quorvex command of the installed Quorvex, owned by root and writable by no "
               "one else, and " + refusal->payload + " is not that command. Reinstalling Quorvex puts it in place.";
    case LinkInstallation::Refusal::Kind::failed:
        return "The helper could not make the link (" + refusal->payload +
               "). An administrator can clear what is in the way and try again.";
    }
    return {};
}

// Only registrationFailed and refused use the payload: the first as a reason in brackets, the
// second as the daemon's raw reply, still to be parsed. The other kinds ignore it, so they are
// thrown without one.
std::string textOf(HelperFailure::Kind kind, const std::string& payload) {
    switch (kind) {
    case HelperFailure::Kind::registrationFailed:
        return "Quorvex could not learn whether its helper may run (" + payload + "). An administrator can look at "
               "the helper with " + statusCommand() + ".";
    case HelperFailure::Kind::refused: return refusalSentence(payload);
    case HelperFailure::Kind::requiresApproval:
        return "The helper that links the command is not allowed to run. An administrator allows it once with "
               "\u201Csystemctl enable --now " + std::string(HelperService::socketUnitName) + "\u201D.";
    case HelperFailure::Kind::daemonMissingFromBundle:
        return "The helper's systemd units (" + std::string(HelperService::socketUnitName) + " and " +
               std::string(HelperService::serviceUnitName) + ") are not installed. Reinstalling Quorvex puts them "
               "in place.";
    case HelperFailure::Kind::notReachable:
        return "The helper did not answer: it is not running, or it did not accept this copy of Quorvex (only the "
               "installed one, owned by root, may ask it). An administrator can look at the helper with " +
               statusCommand() + ".";
    }
    return {};
}

} // namespace

// The text is built from the members, since the payload parameter has already been moved from.
// Members are initialised in declaration order, so kind_ and payload_ must stay declared before
// text_.
HelperFailure::HelperFailure(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), text_(textOf(kind_, payload_)) {}

PrivilegedHelperInstaller::PrivilegedHelperInstaller(HelperRegistration& registration, std::string socketPath,
                                                     std::chrono::milliseconds replyTimeout)
    : registration_(registration), socketPath_(std::move(socketPath)), replyTimeout_(replyTimeout) {}

void PrivilegedHelperInstaller::ensureDaemonEnabled() {
    if (registration_.status() == HelperRegistration::notRegistered) registerDaemon();
    // The status is read again because registering may have changed it: notRegistered can become
    // requiresApproval, which then throws.
    requireEnabled(registration_.status());
}

// A normal return does not prove the daemon is enabled, as a pending approval also returns; the
// caller must check the status afterwards.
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
    // The status is a plain int, so a value outside the named ones is possible and is reported by
    // its number.
    default:
        throw HelperFailure(HelperFailure::Kind::registrationFailed,
                            "unknown helper status (" + std::to_string(status) + ")");
    }
}

void PrivilegedHelperInstaller::installCommandLineTool(const std::string& toolPath, const std::string& destination) {
    // The request takes the destination first, the reverse of this method's parameters; both are
    // strings, so a swap would still compile.
    auto reply = HelperProtocol::installLink(socketPath_, {destination, toolPath}, replyTimeout_);
    if (!reply) throw HelperFailure(HelperFailure::Kind::notReachable);
    // The reply has two layers: an empty outer one means no answer came, an empty inner one means
    // no refusal, and an inner string is the refusal itself.
    if (*reply) throw HelperFailure(HelperFailure::Kind::refused, **reply);
}

} // namespace quorvex
