#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Support/HelperDaemonProcess.hpp"
#include "Support/TempDir.hpp"
#include "helper-kit/HelperProtocol.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The reply to a link request that succeeded: a reply, carrying no refusal.
const std::optional<std::optional<std::string>> linkMade{std::in_place};

// Sends raw bytes and reports whether the daemon closed the connection without a byte of reply.
bool closedWithoutReply(const std::string& socket, const std::string& bytes, bool endWriting = false) {
    int fd = connectTo(socket);
    if (fd < 0) return false;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (endWriting) ::shutdown(fd, SHUT_WR);
    std::string body;
    auto status = HelperProtocol::readMessage(fd, body, std::chrono::steady_clock::now() + 30s);
    ::close(fd);
    return status == HelperProtocol::ReadStatus::closed;
}

std::string framed(const std::string& body) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = char(uint32_t(body.size()) >> (24 - 8 * i));
    return frame + body;
}

} // namespace

// A daemon on a scratch socket whose permitted folders lie below a scratch root, trusting this
// test binary and pinned to a scratch tool.
class HelperDaemon : public ::testing::Test {
protected:
    TempDir scratch;
    std::string socket = scratch.file("daemon.sock");
    std::string root = scratch.file("root");
    std::string tool = scratch.file("quorvex");

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the trusted caller and tool must belong to root";
        fs::create_directories(root);
        scratch.write("quorvex", "#!/bin/sh\n");
        ::chmod(tool.c_str(), 0755);
    }

    std::vector<std::string> arguments(const std::string& expectedCaller, std::vector<std::string> extra = {}) {
        auto all = helperDaemonArguments(socket, expectedCaller, tool, root);
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    std::optional<std::string> version() { return HelperProtocol::fetchVersion(socket, 30s); }
    std::optional<std::optional<std::string>> install(const std::string& destination, const std::string& toolPath) {
        return HelperProtocol::installLink(socket, {destination, toolPath}, 30s);
    }
};

TEST_F(HelperDaemon, AnswersEachRequestOfATrustedCaller) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));

    EXPECT_EQ(version(), "2.0");
    std::string destination = root + "/usr/local/bin/quorvex";
    EXPECT_EQ(install(destination, tool), linkMade);
    EXPECT_EQ(fs::read_symlink(destination), tool);
    EXPECT_EQ(install("/usr/bin/quorvex", tool), R"(destinationNotPermitted("/usr/bin/quorvex"))");
    EXPECT_EQ(install(root + "/usr/local/sbin/quorvex", "/bin/sh"), R"(toolMissing("/bin/sh"))");
    EXPECT_FALSE(fs::exists(root + "/usr/local/sbin/quorvex"));

    // Several requests on one connection, each answered once and in turn.
    int fd = connectTo(socket);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    ASSERT_TRUE(HelperProtocol::writeMessage(fd, HelperProtocol::encodeRequest(HelperProtocol::FetchVersion{}), deadline));
    ASSERT_TRUE(HelperProtocol::writeMessage(fd, HelperProtocol::encodeRequest(HelperProtocol::InstallLink{destination, tool}), deadline));
    std::string first, second;
    ASSERT_EQ(HelperProtocol::readMessage(fd, first, deadline), HelperProtocol::ReadStatus::message);
    ASSERT_EQ(HelperProtocol::readMessage(fd, second, deadline), HelperProtocol::ReadStatus::message);
    EXPECT_EQ(HelperProtocol::decodeVersionReply(first), "2.0");
    EXPECT_EQ(HelperProtocol::decodeInstallReply(second), linkMade);
    ::close(fd);
}

TEST_F(HelperDaemon, RefusesCallersThatAreNotTheInstalledExecutable) {
    std::string client = QUORVEX_HELPER_TEST_CLIENT;
    std::string copy = scratch.file("client-copy");
    std::string open = scratch.file("client-open");
    fs::copy_file(client, copy);
    fs::copy_file(client, open);
    ::chmod(open.c_str(), 0777);
    struct Case {
        const char* name;
        std::string expected;  // the executable the daemon trusts
        std::string runs;      // the executable that connects
        bool answered;
    } cases[] = {
        {"the trusted program", client, client, true},
        {"a copy at another path", client, copy, false},
        {"a program anyone may rewrite", open, open, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperDaemonProcess daemon(arguments(c.expected));
        ASSERT_TRUE(daemon.waitForSocket(socket));
        std::string command = "'" + c.runs + "' '" + socket + "' > '" + scratch.file("out") + "'";
        int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.answered ? 0 : 1);
        EXPECT_EQ(TempDir::read(scratch.file("out")), c.answered ? "2.0\n" : "");
    }
}

TEST_F(HelperDaemon, ClosesTheConnectionOnABadMessageAndKeepsServing) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    struct Case {
        const char* name;
        std::string bytes;
        bool endWriting;
    } cases[] = {
        {"not json", framed("hello"), false},
        {"unknown request", framed(R"({"request":"uninstall"})"), false},
        {"relative path", framed(R"({"request":"installLink","destination":"quorvex","tool":"/t"})"), false},
        {"control character", framed("{\"request\":\"installLink\",\"destination\":\"/a\\nb\",\"tool\":\"/t\"}"), false},
        {"empty message", std::string(4, '\0'), false},
        {"oversized", std::string("\x00\x01\x00\x01", 4), false},
        {"truncated body", framed(R"({"request":"fetchVersion"})").substr(0, 10), true},
        {"truncated length", std::string("\x00\x00", 2), true},
    };
    for (const auto& c : cases) EXPECT_TRUE(closedWithoutReply(socket, c.bytes, c.endWriting)) << c.name;
    // The largest message is still read (padding after the JSON), and the daemon lives on.
    std::string body = R"({"request":"fetchVersion"})";
    body.resize(HelperProtocol::maxMessageBytes, ' ');
    EXPECT_EQ(HelperProtocol::exchange(socket, body, 30s), HelperProtocol::encodeVersionReply("2.0"));
    EXPECT_FALSE(daemon.hasExited());
}

TEST_F(HelperDaemon, ServesTwoClientsAtOnce) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    // The first client stops halfway through its message; the second is answered meanwhile.
    std::string request = framed(HelperProtocol::encodeRequest(HelperProtocol::FetchVersion{}));
    int slow = connectTo(socket);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, request.data(), 6, MSG_NOSIGNAL), 6);
    EXPECT_EQ(version(), "2.0");
    ASSERT_EQ(::send(slow, request.data() + 6, request.size() - 6, MSG_NOSIGNAL), ssize_t(request.size() - 6));
    std::string reply;
    EXPECT_EQ(HelperProtocol::readMessage(slow, reply, std::chrono::steady_clock::now() + 30s),
              HelperProtocol::ReadStatus::message);
    EXPECT_EQ(HelperProtocol::decodeVersionReply(reply), "2.0");
    ::close(slow);
}

TEST_F(HelperDaemon, ExitsWhenIdleButNotDuringAConnection) {
    HelperDaemonProcess held(arguments(thisExecutable(), {"--idle-timeout", "1"}));
    // The first connection that succeeds is kept, so the daemon is never idle before it.
    int connection = -1;
    ASSERT_TRUE(eventually([&] { return (connection = connectTo(socket)) >= 0; }));
    std::string body;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    ASSERT_TRUE(HelperProtocol::writeMessage(connection, HelperProtocol::encodeRequest(HelperProtocol::FetchVersion{}), deadline));
    ASSERT_EQ(HelperProtocol::readMessage(connection, body, deadline), HelperProtocol::ReadStatus::message);

    // A second daemon started later with the same idle time: once it has gone, the first one's
    // idle time has passed too, and only the open connection keeps it.
    std::string otherSocket = scratch.file("other.sock");
    auto otherArguments = arguments(thisExecutable(), {"--idle-timeout", "1"});
    otherArguments[1] = otherSocket;
    HelperDaemonProcess idle(otherArguments);
    ASSERT_TRUE(idle.waitForSocket(otherSocket));
    EXPECT_EQ(idle.waitForExit(), 0);
    EXPECT_FALSE(held.hasExited());

    ::close(connection);
    EXPECT_EQ(held.waitForExit(), 0);
}

TEST_F(HelperDaemon, ServesTheSocketSystemdPasses) {
    int listener = listenOn(socket);
    ASSERT_GE(listener, 0);
    // Without --socket: the daemon serves what it is passed.
    auto options = helperDaemonArguments(socket, thisExecutable(), tool, root);
    options.erase(options.begin(), options.begin() + 2);
    options.insert(options.end(), {"--idle-timeout", "0.5"});
    HelperDaemonProcess daemon(options, listener);
    ::close(listener);
    EXPECT_EQ(version(), "2.0");
    EXPECT_EQ(daemon.waitForExit(), 0);
}

TEST(HelperDaemonStart, RefusesToRunWithoutASocket) {
    HelperDaemonProcess withoutSocket({});
    EXPECT_EQ(withoutSocket.waitForExit(), 2);
    HelperDaemonProcess badOption({"--socket", "/tmp/x", "--unknown", "1"});
    EXPECT_EQ(badOption.waitForExit(), 2);
}
