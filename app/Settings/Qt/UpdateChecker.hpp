#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QUrl>

#include "Settings/UpdateSettings.hpp"

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvex {

class UserDefaults;

// What a check for updates found.
struct UpdateCheckResult {
    enum class Status { upToDate, available, failed };
    Status status = Status::upToDate;
    std::string version;      // the feed's newest version, when one was read
    QUrl page;                // where the user can read about and fetch it (https only), may be empty
    std::string failure;      // the sentence shown when the check failed
};

// The software updater: asks the feed whose address is in the defaults for the newest version
// and reports it. It only reads the feed, a small JSON object
//     {"version": "1.4.0", "page": "https://…"}
// and never downloads or runs code: installing is left to the user and the page. The feed must be
// https, or http on this machine's loopback. Its switch for automatic checks is a stored setting.
class UpdateChecker : public QObject, public Updater {
public:
    static constexpr const char* checksAutomaticallyKey = "QuorvexChecksForUpdatesAutomatically";
    static constexpr const char* feedAddressKey = "QuorvexUpdateFeedAddress";
    // A feed larger than this is not a feed.
    static constexpr qint64 maximumFeedSize = 65536;
    // A feed that sends nothing for this long is given up.
    static constexpr int transferTimeoutMilliseconds = 30000;

    UpdateChecker(UserDefaults& defaults, std::string currentVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Stored; when never set, on exactly when a feed address is set.
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;

    // Starts one check; the completion runs once on the main thread. A check started while one
    // runs replaces it (the earlier completion is not called).
    void checkForUpdates(std::function<void(UpdateCheckResult)> completion);
    // The check at launch: only when automatic checks are on and a feed is set.
    void checkInBackgroundIfAutomatic(std::function<void(UpdateCheckResult)> completion);

    // Dotted version numbers compared part by part as numbers ("1.10" is newer than "1.9");
    // text after the numbers of a part is ignored.
    static bool isNewer(const std::string& candidate, const std::string& current);

    // Tests wait less than a user would.
    void setTransferTimeout(int milliseconds) { transferTimeout_ = milliseconds; }

private:
    void finish(QNetworkReply* reply);
    QUrl feedAddress() const;

    UserDefaults& defaults_;
    std::string currentVersion_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* running_ = nullptr;
    std::function<void(UpdateCheckResult)> completion_;
    int transferTimeout_ = transferTimeoutMilliseconds;
};

} // namespace quorvex
