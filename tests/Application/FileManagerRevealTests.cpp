// The ShowItems call as a file manager on a bus of this test's own receives it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <mutex>

#include "Application/FileManagerReveal.hpp"
#include "Support/QtApplication.hpp"

using namespace quorvex;

namespace {

// Answers every call to its path and keeps what it was asked; lives on a thread of its own, so
// the blocking call from the test's thread is answered.
class FakeFileManager : public QDBusVirtualObject {
public:
    explicit FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        {
            std::lock_guard guard(lock);
            calls.push_back(message);
        }
        bus_.send(message.createReply());
        return true;
    }
    std::mutex lock;
    std::vector<QDBusMessage> calls;

private:
    QDBusConnection bus_;
};

// A message bus of its own for the test's process.
struct PrivateBus {
    QProcess daemon;
    QString address;
    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(10'000)) return;
        (void)QTest::qWaitFor([&] { return daemon.canReadLine(); }, 30'000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.terminate();
        daemon.waitForFinished(10'000);
    }
};

TEST(FileManagerReveal, ShowItemsIsCalledWithTheFilesURI) {
    quorvex::testing::qtApplication();
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection caller = QDBusConnection::connectToBus(bus.address, "reveal-caller");
    ASSERT_TRUE(caller.isConnected());
    const std::string path = "/tmp/a folder/l\u00E9 #1.txt";

    // No file manager on the bus: the call is refused at once and the caller falls back.
    EXPECT_FALSE(FileManagerReveal::showItemsOverDBus(path, caller));

    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "reveal-file-manager");
    QThread thread;
    thread.start();
    auto* fileManager = new FakeFileManager(service);
    fileManager->moveToThread(&thread);
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", fileManager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    EXPECT_TRUE(FileManagerReveal::showItemsOverDBus(path, caller));
    {
        std::lock_guard guard(fileManager->lock);
        ASSERT_EQ(fileManager->calls.size(), 1u);
        const QDBusMessage& call = fileManager->calls.front();
        EXPECT_EQ(call.interface(), "org.freedesktop.FileManager1");
        EXPECT_EQ(call.member(), "ShowItems");
        EXPECT_EQ(call.arguments().value(0).toStringList(),
                  QStringList{"file:///tmp/a%20folder/l%C3%A9%20%231.txt"});
        EXPECT_EQ(call.arguments().value(1).toString(), "");
    }
    service.unregisterObject("/org/freedesktop/FileManager1");
    thread.quit();
    thread.wait();
    delete fileManager;
    QDBusConnection::disconnectFromBus("reveal-caller");
    QDBusConnection::disconnectFromBus("reveal-file-manager");
}

TEST(FileManagerReveal, AnInstalledRevealerTakesTheRequest) {
    std::vector<std::string> asked;
    FileManagerReveal::setRevealer([&](const std::string& path) { asked.push_back(path); });
    FileManagerReveal::reveal("/some/file.txt");
    FileManagerReveal::setRevealer({});
    EXPECT_EQ(asked, std::vector<std::string>{"/some/file.txt"});
}

} // namespace
