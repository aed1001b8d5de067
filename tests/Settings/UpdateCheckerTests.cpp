/*
 * Runs an update check end to end against a small HTTP server in the same process and compares the
 * outcome with what the feed said. A test puts the feed's address into a settings store kept in a
 * temporary folder, starts the check, and spins the Qt event loop until the callback delivers a
 * result. Server and checker share that one loop, so the answer is sent only while the test is
 * waiting. The last two tests cover the stored switch for checks at launch and the comparison of
 * version strings.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

#include "Settings/Qt/UpdateChecker.hpp"
#include "Settings/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
using Status = UpdateCheckResult::Status;

namespace {

// A feed on this machine's loopback that answers every request with one HTTP response.
class FeedServer {
public:
    // The application object has to exist before the sockets are used, since their signals arrive
    // through its event loop. No port is given to listen, so the system picks a free one and
    // address() reads it back.
    explicit FeedServer(QByteArray body, QByteArray status = "200 OK") {
        quorvex::testing::qtApplication();
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        // Body and status are captured by copy because the handler runs long after the
        // constructor's arguments are gone.
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, body, status] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body, status] {
                    socket->readAll();
                    // Content-Length is taken from the body itself, so even "<rss/>" arrives as a
                    // complete response of 6 bytes. disconnectFromHost() closes only after the
                    // pending bytes are written.
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/feed.json"; }

private:
    QTcpServer server_;
};

// Declaration order matters here: the folder must exist before the store opens a file in it, and
// the store before the checker that uses it. Destruction runs the other way round.
struct Checker {
    TempDir folder;
    UserDefaults defaults{folder.file("defaults.json")};
    UpdateChecker checker{defaults, "1.4.2"};

    Checker() {
        quorvex::testing::qtApplication();
        // The feed is on this machine: a proxy from the environment must not stand in between.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    // Turns the callback into a return value by waiting up to 20 seconds for it. A timeout is
    // recorded as a test failure and yields a default result, so the caller can go on with its
    // remaining checks.
    UpdateCheckResult check(const std::string& feedAddress) {
        defaults.setString(UpdateChecker::feedAddressKey, feedAddress);
        std::optional<UpdateCheckResult> result;
        checker.checkForUpdates([&](UpdateCheckResult found) { result = found; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        return result.value_or(UpdateCheckResult{});
    }
};

} // namespace

// Each body is checked against the running version 1.4.2. "1.10.0" counts as newer because 10 is
// greater than 4, although as text it would sort first. A version given as the number 2 instead of
// a string fails the check.
TEST(UpdateChecker, TheFeedTellsWhetherANewerVersionExists) {
    struct Case { QByteArray body; Status status; std::string version; QString page; };
    const Case cases[] = {
        {R"({"version": "1.10.0", "page": "https://example.org/quorvex"})", Status::available, "1.10.0",
         "https://example.org/quorvex"},
        {R"({"version": "1.4.2"})", Status::upToDate, "1.4.2", ""},
        {R"({"version": "1.3.9", "page": "https://example.org/"})", Status::upToDate, "1.3.9", "https://example.org/"},
        // A page that is not secure is not passed on.
        {R"({"version": "2.0", "page": "http://example.org/quorvex"})", Status::available, "2.0", ""},
        {R"({"version": 2})", Status::failed, "", ""},
        {"<rss/>", Status::failed, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        FeedServer server(c.body);
        Checker checker;
        const UpdateCheckResult result = checker.check(server.address());
        EXPECT_EQ(result.status, c.status) << result.failure;
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.page.toString(), c.page);
    }
}

TEST(UpdateChecker, FailuresAreReportedWithoutAnswerOrWithoutASafeAddress) {
    {
        FeedServer server("not here", "404 Not Found");
        Checker checker;
        const UpdateCheckResult result = checker.check(server.address());
        EXPECT_EQ(result.status, Status::failed);
        EXPECT_NE(result.failure.find("could not be read"), std::string::npos) << result.failure;
    }
    {
        FeedServer server(QByteArray(UpdateChecker::maximumFeedSize + 10, ' '));
        Checker checker;
        EXPECT_EQ(checker.check(server.address()).status, Status::failed);
    }
    // Plain http is refused for a host other than this machine, while the tests above use it on
    // 127.0.0.1. Another scheme, an empty address and text that is no address fail too, each with
    // an explanation.
    for (const char* address : {"http://example.org/feed.json", "ftp://127.0.0.1/feed", "", "no address"}) {
        SCOPED_TRACE(address);
        Checker checker;
        const UpdateCheckResult result = checker.check(address);
        EXPECT_EQ(result.status, Status::failed);
        EXPECT_FALSE(result.failure.empty());
    }
}

TEST(UpdateChecker, TheAutomaticSwitchIsStoredAndGatesTheLaunchCheck) {
    Checker checker;
    // Without a feed address the switch starts off; with one, on.
    EXPECT_FALSE(checker.checker.automaticallyChecksForUpdates());
    checker.defaults.setString(UpdateChecker::feedAddressKey, "https://example.org/feed.json");
    EXPECT_TRUE(checker.checker.automaticallyChecksForUpdates());
    checker.defaults.setString(UpdateChecker::feedAddressKey, "");
    EXPECT_EQ(checker.check("").failure,
              "This copy of Quorvex has no address to look for updates at, so it cannot check for them.");
    // A second store opened on the same file shows that the choice reached the disk. boolValue()
    // returns an optional, so a missing key would not pass for a stored false.
    checker.checker.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(UserDefaults(checker.folder.file("defaults.json")).boolValue(UpdateChecker::checksAutomaticallyKey),
              false);

    // Switched off, or without an address, the launch check asks nothing. Were it to check, these
    // addresses fail before any request, so the report would already have come.
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "no address" : "switched off");
        checker.checker.setAutomaticallyChecksForUpdates(automatic);
        // Each round leaves one obstacle: first the switch is off with an address present, then
        // the switch is on with the address empty.
        checker.defaults.setString(UpdateChecker::feedAddressKey, automatic ? "" : "http://example.org/feed.json");
        bool called = false;
        checker.checker.checkInBackgroundIfAutomatic([&](UpdateCheckResult) { called = true; });
        EXPECT_FALSE(called);
    }

    // With both conditions met the launch check does ask, and "9" is newer than 1.4.2.
    FeedServer server(R"({"version": "9"})");
    checker.defaults.setString(UpdateChecker::feedAddressKey, server.address());
    checker.checker.setAutomaticallyChecksForUpdates(true);
    std::optional<UpdateCheckResult> result;
    checker.checker.checkInBackgroundIfAutomatic([&](UpdateCheckResult found) { result = found; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->status, Status::available);
}

// Missing parts count as zero, so 1.4.0 and 1.4 are equal and neither is newer. The suffix in
// "1.5-beta" does not keep it from being newer than 1.4.
TEST(UpdateChecker, VersionsCompareAsNumbers) {
    struct Case { const char* candidate; const char* current; bool newer; };
    const Case cases[] = {
        {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"2", "1.99.99", true},
        {"1.4", "1.4.0", false}, {"1.4.1", "1.4", true}, {"1.5-beta", "1.4", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}
