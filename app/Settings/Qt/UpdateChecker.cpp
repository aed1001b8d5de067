/*
 * Fetches a small JSON feed over the network and tells the caller whether it names a newer version
 * than the running one. A check goes from checkForUpdates, which validates the stored address and
 * starts the request, to finish, which reads the reply and hands one result to the completion. The
 * running_ and completion_ members describe the one check in progress, so a new check first
 * detaches and aborts the old one. Failures reach the caller as a result carrying a sentence to
 * show.
 */
#include "Settings/Qt/UpdateChecker.hpp"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

#include "Settings/UserDefaults.hpp"

namespace quorvex {

namespace {

// Set on a reply before it is aborted for its size and read back in finish, since the abort alone
// looks like a time-out there.
constexpr const char* tooLargeProperty = "quorvexTooLarge";

// Accepts the name localhost or a literal loopback IP address. Any other host name gives a null
// QHostAddress and is refused without a DNS lookup.
bool isLoopback(const QUrl& address) {
    if (address.host() == "localhost") return true;
    const QHostAddress host(address.host());
    return !host.isNull() && host.isLoopback();
}

// https anywhere; http only where nobody else can answer.
bool isAllowed(const QUrl& address) {
    if (!address.isValid() || address.host().isEmpty()) return false;
    if (address.scheme() == "https") return true;
    return address.scheme() == "http" && isLoopback(address);
}

// Splits at the dots and keeps the leading digits of each part: "1.10b" gives 1 and 10. A part
// without leading digits counts as 0, so even an empty version gives one part.
std::vector<long long> versionParts(const std::string& version) {
    std::vector<long long> parts;
    std::size_t position = 0;
    while (position <= version.size()) {
        const std::size_t dot = version.find('.', position);
        const std::string part = version.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
        long long number = 0;
        for (char c : part) {
            // Digits stop being added once the number passes a thousand million, which keeps the
            // multiplication below far from overflowing.
            if (!std::isdigit(static_cast<unsigned char>(c)) || number > 1'000'000'000) break;
            number = number * 10 + (c - '0');
        }
        parts.push_back(number);
        if (dot == std::string::npos) break;
        position = dot + 1;
    }
    return parts;
}

UpdateCheckResult failure(const std::string& sentence) {
    UpdateCheckResult result;
    result.status = UpdateCheckResult::Status::failed;
    result.failure = sentence;
    return result;
}

} // namespace

UpdateChecker::UpdateChecker(UserDefaults& defaults, std::string currentVersion, QObject* parent)
    : QObject(parent), defaults_(defaults), currentVersion_(std::move(currentVersion)),
      network_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() {
    if (running_) {
        // Disconnecting comes first because abort emits finished at once, which would call finish
        // on an object being destroyed.
        running_->disconnect(this);
        running_->abort();
    }
}

bool UpdateChecker::automaticallyChecksForUpdates() const {
    // Without a feed there is nothing to check: the switch starts off.
    return defaults_.boolValue(checksAutomaticallyKey).value_or(!feedAddress().isEmpty());
}

void UpdateChecker::setAutomaticallyChecksForUpdates(bool value) { defaults_.setBool(checksAutomaticallyKey, value); }

QUrl UpdateChecker::feedAddress() const {
    return QUrl(QString::fromStdString(defaults_.stringValue(feedAddressKey).value_or(std::string())), QUrl::StrictMode);
}

bool UpdateChecker::isNewer(const std::string& candidate, const std::string& current) {
    const std::vector<long long> a = versionParts(candidate);
    const std::vector<long long> b = versionParts(current);
    // The shorter version is filled up with zeros: "1.4" equals "1.4.0", while "1.4.1" is newer
    // than "1.4".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long long left = i < a.size() ? a[i] : 0;
        const long long right = i < b.size() ? b[i] : 0;
        if (left != right) return left > right;
    }
    return false;
}

void UpdateChecker::checkInBackgroundIfAutomatic(std::function<void(UpdateCheckResult)> completion) {
    // The switch can be stored as on while no feed is set. Both cases end silently, without
    // calling the completion, so a launch shows no failure.
    if (!automaticallyChecksForUpdates() || feedAddress().isEmpty()) return;
    checkForUpdates(std::move(completion));
}

void UpdateChecker::checkForUpdates(std::function<void(UpdateCheckResult)> completion) {
    if (running_) {
        // With the signals cut, the aborted reply never reaches finish, so its deletion has to be
        // scheduled here.
        running_->disconnect(this);
        running_->abort();
        running_->deleteLater();
        running_ = nullptr;
    }
    const QUrl address = feedAddress();
    if (address.isEmpty())
        return completion(failure("This copy of Quorvex has no address to look for updates at, so it cannot check for them."));
    // Like the empty address above, this calls the completion before checkForUpdates returns.
    if (!isAllowed(address)) {
        return completion(failure("The update feed address must be a secure (https) web address."));
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(transferTimeout_);
    // A redirect must not lead from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    completion_ = std::move(completion);
    running_ = network_->get(request);
    connect(running_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // Exactly 65536 bytes still pass; one more ends the transfer without waiting for the rest.
        if (received <= maximumFeedSize || !running_) return;
        // Told apart from the time-out's cancel, which ends a reply the same way.
        running_->setProperty(tooLargeProperty, true);
        running_->abort();
    });
    connect(running_, &QNetworkReply::finished, this, [this, reply = running_] { finish(reply); });
}

void UpdateChecker::finish(QNetworkReply* reply) {
    reply->deleteLater();
    // Only the current reply may use the stored completion.
    if (reply != running_) return;
    running_ = nullptr;
    // The state is cleared before the completion runs, so the completion can itself start another
    // check.
    auto completion = std::move(completion_);
    completion_ = nullptr;

    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || body.size() > maximumFeedSize) {
        std::string reason;
        if (body.size() > maximumFeedSize || reply->property(tooLargeProperty).toBool())
            reason = "the answer is too large";
        else if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            reason = "it did not answer in time";
        else
            reason = reply->errorString().toStdString();
        return completion(failure("The update feed could not be read: " + reason + "."));
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value. The contains
    // checks must precede each lookup, because indexing a const object needs the key to exist.
    const auto feed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (feed.is_discarded() || !feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
        return completion(failure("The update feed does not name a version."));
    }
    UpdateCheckResult result;
    result.version = feed["version"].get<std::string>();
    // The page is optional: a missing or unusable one leaves the field empty and the version is
    // still reported.
    if (feed.contains("page") && feed["page"].is_string()) {
        const QUrl page(QString::fromStdString(feed["page"].get<std::string>()), QUrl::StrictMode);
        // Only a secure page is passed on to be shown or opened.
        if (page.isValid() && page.scheme() == "https" && !page.host().isEmpty()) result.page = page;
    }
    result.status = isNewer(result.version, currentVersion_) ? UpdateCheckResult::Status::available
                                                             : UpdateCheckResult::Status::upToDate;
    completion(result);
}

} // namespace quorvex
