#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <signal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Support/HeadlessHarness.hpp"
#include "Support/HelperDaemonProcess.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"
#include "helper-kit/HelperProtocol.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The reply to a link request that succeeded: a reply, carrying no refusal.
const std::optional<std::optional<std::string>> linkMade{std::in_place};

// A connection on which the daemon has greeted this process, or -1.
int greeted(const std::string& socket) {
    return HelperProtocol::connectAndAwaitGreeting(socket, std::chrono::steady_clock::now() + 30s);
}

// Sends raw bytes after the greeting and reports whether the daemon closed the connection without
// a byte of reply.
bool closedWithoutReply(const std::string& socket, const std::string& bytes, bool endWriting = false) {
    int fd = greeted(socket);
    if (fd < 0) return false;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (endWriting) ::shutdown(fd, SHUT_WR);
    std::string body;
    auto status = HelperProtocol::readMessage(fd, body, std::chrono::steady_clock::now() + 30s);
    ::close(fd);
    return status == HelperProtocol::ReadStatus::closed;
}

std::string framed(const std::string& body) {
    return HelperProtocol::frame(body);
}

} // namespace

// A daemon on a scratch socket whose permitted folders lie below a scratch root, trusting this
// test binary and pinned to a scratch tool. Other users connect to its socket, so the scratch
// folder lies where they can reach it even when the temporary folder is a private one.
class HelperDaemon : public ::testing::Test {
protected:
    TempDir scratch{folderOpenToUnprivilegedUser()};
    std::string socket = scratch.file("daemon.sock");
    std::string root = scratch.file("root");
    std::string tool = scratch.file("quorvex");

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the trusted caller and tool must belong to root";
        // The first permitted folder is made before the daemon starts, as its unit makes it.
        fs::create_directories(root + "/usr/local/bin");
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
    EXPECT_EQ(fs::read_symlink(destination), fs::canonical(tool));
    EXPECT_EQ(install("/usr/bin/quorvex", tool), R"(destinationNotPermitted("/usr/bin/quorvex"))");
    EXPECT_EQ(install(root + "/usr/local/sbin/quorvex", "/bin/sh"), R"(toolMissing("/bin/sh"))");
    EXPECT_FALSE(fs::exists(root + "/usr/local/sbin/quorvex"));

    // Several requests on one connection, each answered once and in turn.
    int fd = greeted(socket);
    ASSERT_GE(fd, 0);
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
    int slow = greeted(socket);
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
    ASSERT_TRUE(eventually([&] { return (connection = greeted(socket)) >= 0; }));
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

// As GNU tools answer: --help (what each option does) and --version on standard output, a misuse
// with the usage on standard error and status 2; the first of them met from the left decides.
TEST(HelperDaemonStart, AnswersHelpAndRefusesMisusedOptions) {
    const std::string usage = "usage: QuorvexHelper [--socket PATH] [--idle-timeout SECONDS]\n"
                              "       [--expected-caller PATH] [--installed-tool PATH] [--root FOLDER]\n"
                              "       QuorvexHelper --help | --version\n";
    const std::string help = "usage: QuorvexHelper .*  --idle-timeout SECONDS   exit after this long without a request.*";
    const std::string badTimeOut = "': seconds from 0.001 to 86400 are needed\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out; // a regular expression for the whole of standard output
        std::string err;
    } cases[] = {
        {{"--help"}, 0, help, ""},
        {{"--idle-timeout", "5", "--help"}, 0, help, ""},
        {{"--help", "--bogus"}, 0, help, ""},
        {{"--version"}, 0, "QuorvexHelper [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {{}, 2, "", "QuorvexHelper: not started by systemd and no --socket given\n" + usage},
        {{"--socket", "/tmp/x", "--unknown", "1"}, 2, "", "QuorvexHelper: unknown option --unknown\n" + usage},
        {{"--socket", "/tmp/x", "--unknown"}, 2, "", "QuorvexHelper: unknown option --unknown\n" + usage},
        {{"--bogus", "--help"}, 2, "", "QuorvexHelper: unknown option --bogus\n" + usage},
        {{"--socket", "/tmp/x", "extra"}, 2, "", "QuorvexHelper: extra operand 'extra'\n" + usage},
        {{"--socket"}, 2, "", "QuorvexHelper: option '--socket' requires an argument\n" + usage},
        {{"--idle-timeout", "0.0001"}, 2, "", "QuorvexHelper: bad idle time-out '0.0001" + badTimeOut + usage},
        {{"--idle-timeout", "nan"}, 2, "", "QuorvexHelper: bad idle time-out 'nan" + badTimeOut + usage},
    };
    for (const auto& [arguments, status, out, err] : cases) {
        auto result = runQuorvex(arguments, {.program = QUORVEX_HELPER_EXECUTABLE});
        EXPECT_EQ(result.status, status) << ::testing::PrintToString(arguments);
        EXPECT_THAT(result.out, ::testing::MatchesRegex(out)) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.err, err) << ::testing::PrintToString(arguments);
    }
}

namespace {

constexpr uid_t nobody = 65534;

struct Run {
    int status = -1;
    std::string output;
};

// Runs a program as another user (nobody) with the given environment, collecting its output.
Run runAsNobody(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<char*> argv, envp;
    auto args = arguments;
    auto env = environment;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    Run run;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The environment in which the preloaded library first sends these requests (one a line).
std::vector<std::string> injecting(const std::string& socket, const std::string& requests) {
    std::vector<std::string> environment = {"LD_PRELOAD=" + std::string(QUORVEX_HELPER_TEST_PRELOAD),
                                            "QUORVEX_PRELOAD_SOCKET=" + socket, "QUORVEX_PRELOAD_REQUESTS=" + requests};
#ifdef QUORVEX_SANITIZED
    // The sanitizer's runtime comes in with the preloaded library, not ahead of it.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":verify_asan_link_order=0");
#endif
    return environment;
}

std::string installRequest(const std::string& destination, const std::string& tool) {
    return HelperProtocol::encodeRequest(HelperProtocol::InstallLink{destination, tool});
}

std::string refusal(const std::optional<std::string>& text) {
    return HelperProtocol::encodeInstallReply(text);
}

} // namespace

// The daemon as another user meets it: the socket open to everyone, a home folder of that user's
// own with a script and links of its choosing, and a few files already in the permitted folders.
class HelperDaemonAgainstAnotherUser : public HelperDaemon {
protected:
    std::string client = QUORVEX_HELPER_TEST_CLIENT;
    std::string home = scratch.file("home");
    std::string script = home + "/evil.sh";
    std::string userLink = home + "/tool";
    std::string bin = root + "/usr/local/bin";
    std::string sbin = root + "/usr/local/sbin";
    std::string homebrew = root + "/opt/homebrew/bin";
    std::unique_ptr<HelperDaemonProcess> daemon;

    void SetUp() override {
        HelperDaemon::SetUp();
        if (IsSkipped()) return;
        // The other user must reach the socket and the programs; nothing more of ours.
        ::chmod(scratch.path().c_str(), 0755);
        fs::create_directories(home);
        scratch.write("home/evil.sh", "#!/bin/sh\necho owned\n");
        ::chmod(script.c_str(), 0755);
        fs::create_symlink(tool, userLink);
        for (const auto& path : {home, script}) ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::lchown(userLink.c_str(), nobody, nobody), 0);
        fs::create_directories(bin);
        fs::create_directories(homebrew);
        scratch.write("root/usr/local/bin/python3", "the real python3\n");
        scratch.write("root/opt/homebrew/bin/quorvex", "someone's own quorvex\n");

        daemon = std::make_unique<HelperDaemonProcess>(arguments(client));
        ASSERT_TRUE(daemon->waitForSocket(socket));
        ::chmod(socket.c_str(), 0666);
    }

    // Everything below the root: folders, and each link with what it holds.
    std::vector<std::string> everythingBelowRoot() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string path = entry.path().string().substr(root.size());
            if (entry.is_symlink()) path += " -> " + fs::read_symlink(entry.path()).string();
            found.push_back(path);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The state when nothing but the one link was made: the folders, the files that were there,
    // and at most the quorvex link in /usr/local/bin pointing at the installed tool.
    void expectNothingButTheOneLink(bool linkMade) const {
        std::vector<std::string> expected = {"/opt", "/opt/homebrew", "/opt/homebrew/bin", "/opt/homebrew/bin/quorvex",
                                             "/usr", "/usr/local", "/usr/local/bin", "/usr/local/bin/python3"};
        if (linkMade) expected.push_back("/usr/local/bin/quorvex -> " + fs::canonical(tool).string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(everythingBelowRoot(), expected);
        EXPECT_EQ(TempDir::read(bin + "/python3"), "the real python3\n");
        EXPECT_EQ(TempDir::read(homebrew + "/quorvex"), "someone's own quorvex\n");
    }
};

TEST_F(HelperDaemonAgainstAnotherUser, AnUntrustedProgramIsClosedBeforeItCanAsk) {
    std::string copy = home + "/client";
    fs::copy_file(client, copy);
    ASSERT_EQ(::chown(copy.c_str(), nobody, nobody), 0);
    auto run = runAsNobody({copy, socket});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "");
    // The trusted program run by the same user is answered.
    run = runAsNobody({client, socket});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "2.0\n");
    expectNothingButTheOneLink(false);
}

// Code injected into the trusted program passes the caller check; what it may ask for is still
// only the one link to the installed tool.
TEST_F(HelperDaemonAgainstAnotherUser, InjectedCodeInTheTrustedProgramGetsOnlyTheOneLink) {
    struct Request {
        std::string destination, tool, reply;
    } requests[] = {
        {bin + "/python3", tool, refusal("destinationNotPermitted(\"" + bin + "/python3\")")},
        {sbin + "/ls", script, refusal("destinationNotPermitted(\"" + sbin + "/ls\")")},
        {sbin + "/quorvex", script, refusal("toolMissing(\"" + script + "\")")},
        {homebrew + "/quorvex", tool,
         refusal("failed(\"cannot replace " + homebrew + "/quorvex: it is not a symbolic link\")")},
        // Through the user's own link to the installed tool: the link made holds the installed
        // tool's own path, so pointing the user's link elsewhere later changes nothing.
        {bin + "/quorvex", userLink, refusal(std::nullopt)},
    };
    std::string lines, expected;
    for (const auto& r : requests) {
        lines += installRequest(r.destination, r.tool) + "\n";
        expected += r.reply + "\n";
    }
    auto run = runAsNobody({client, socket}, injecting(socket, lines));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expected + "2.0\n");
    fs::remove(userLink);
    fs::create_symlink(script, userLink);
    EXPECT_EQ(fs::canonical(bin + "/quorvex"), fs::canonical(tool));
    expectNothingButTheOneLink(true);
}

// Only the link is made: a permitted folder that does not exist is refused by name, and nothing
// is created on the way to it.
TEST_F(HelperDaemonAgainstAnotherUser, AMissingFolderIsRefusedAndNotMade) {
    fs::remove_all(root + "/opt");
    const std::string lines = installRequest(homebrew + "/quorvex", tool) + "\n" + installRequest(sbin + "/quorvex", tool) + "\n";
    auto run = runAsNobody({client, socket}, injecting(socket, lines));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, refusal("failed(\"the folder " + homebrew + " does not exist\")") + "\n" +
                              refusal("failed(\"the folder " + sbin + " does not exist\")") + "\n2.0\n");
    EXPECT_FALSE(fs::exists(root + "/opt"));
    EXPECT_FALSE(fs::exists(sbin));
}

// A client that writes its requests and then exec's the trusted program. The daemon is held
// stopped meanwhile, as a loaded machine may hold it, so it looks at the client only once the
// trusted program runs: the bytes were written before that and are never taken for its own.
TEST_F(HelperDaemonAgainstAnotherUser, AClientThatExecsTheTrustedProgramAfterAskingGetsNothing) {
    std::string requests = framed(installRequest(sbin + "/ls", script)) +
                           framed(installRequest(bin + "/quorvex", userLink)) +
                           framed(installRequest(bin + "/python3", script));
    std::string socketPath = socket, clientPath = client;
    for (bool daemonHeld : {true, false, true, false}) {
        if (daemonHeld) ::kill(daemon->pid(), SIGSTOP);
        pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
            // Without close-on-exec: the trusted program inherits the connection.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(125);
            // The daemon may already have refused this program and closed the connection.
            ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
            char* argv[] = {clientPath.data(), socketPath.data(), nullptr};
            char* envp[] = {nullptr};
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        if (daemonHeld) {
            std::string exe = "/proc/" + std::to_string(child) + "/exe";
            EXPECT_TRUE(eventually([&] {
                std::error_code error;
                return fs::read_symlink(exe, error) == fs::path(client);
            }));
            ::kill(daemon->pid(), SIGCONT);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the trusted program itself is answered";
    }
    EXPECT_FALSE(daemon->hasExited());
    expectNothingButTheOneLink(false);
}

TEST_F(HelperDaemon, BytesFromAnotherProcessOnATrustedConnectionCloseIt) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    int fd = greeted(socket);
    ASSERT_GE(fd, 0);
    // A child of the trusted process runs the same program, but it is not the process that
    // connected: its request closes the connection.
    std::string request = framed(installRequest(root + "/usr/local/bin/quorvex", tool));
    pid_t child = ::fork();
    if (child == 0) ::_exit(::write(fd, request.data(), request.size()) == ssize_t(request.size()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string body;
    EXPECT_EQ(HelperProtocol::readMessage(fd, body, std::chrono::steady_clock::now() + 30s),
              HelperProtocol::ReadStatus::closed);
    ::close(fd);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/usr/local/bin/quorvex")));
    EXPECT_EQ(version(), "2.0");
}

namespace {

// Another user's process holding connections to the daemon: a child of this process (so it runs
// the trusted program) that has dropped to the user's id, opened what it could, and holds them
// until it is ended.
class AnotherUsersConnections {
public:
    AnotherUsersConnections(const std::string& socket, uid_t user, int count) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
            int opened = 0;
            for (int i = 0; i < count; ++i) opened += greeted(socket) >= 0; // kept open until the end
            if (::write(report[1], &opened, sizeof opened) == sizeof opened)
                for (;;) ::pause();
            ::_exit(1);
        }
        ::close(report[1]);
        if (child_ < 0 || ::read(report[0], &opened, sizeof opened) != sizeof opened) opened = -1;
        ::close(report[0]);
    }
    ~AnotherUsersConnections() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }

    int opened = -1; // connections the daemon took

private:
    pid_t child_ = -1;
};

} // namespace

// One thread serves every connection, 32 at once and 4 of one user: a caller over either limit is
// closed unanswered, so one user cannot take every place, and the daemon answers again once a
// connection has gone.
TEST_F(HelperDaemon, ServesManyCallersFromOneThreadAndRefusesOneTooMany) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    std::vector<int> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(greeted(socket));
        ASSERT_GE(mine.back(), 0) << i;
    }
    EXPECT_EQ(greeted(socket), -1) << "a fifth connection of one user";
    std::vector<std::unique_ptr<AnotherUsersConnections>> others;
    for (uid_t user = 60001; user <= 60007; ++user) {
        others.push_back(std::make_unique<AnotherUsersConnections>(socket, user, 4));
        EXPECT_EQ(others.back()->opened, 4) << "user " << user;
    }
    EXPECT_EQ(AnotherUsersConnections(socket, 60008, 1).opened, 0) << "a 33rd connection";
    auto tasks = fs::directory_iterator("/proc/" + std::to_string(daemon.pid()) + "/task");
    EXPECT_EQ(std::distance(fs::begin(tasks), fs::end(tasks)), 1) << "threads of the daemon";
    ::close(mine.back());
    mine.pop_back();
    EXPECT_TRUE(eventually([&] { return version() == "2.0"; }));
    for (int fd : mine) ::close(fd);
    others.clear();
    EXPECT_FALSE(daemon.hasExited());
}

// Connections that ask nothing do not count as use: a caller the daemon does not trust, or a trusted
// one that is greeted and sends nothing, knocking more often than the idle time, does not keep it
// running, whether it closes its connections or holds them open (far shorter than the 30 s a
// request may take, so the daemon must not wait for them to time out).
TEST_F(HelperDaemon, ConnectionsThatAskNothingDoNotKeepItRunning) {
    enum class Knock { refused, silentClosed, silentHeld };
    for (Knock knock : {Knock::refused, Knock::silentClosed, Knock::silentHeld}) {
        SCOPED_TRACE(knock == Knock::refused ? "refused" : knock == Knock::silentClosed ? "greeted and silent" : "held silent");
        const bool trusted = knock != Knock::refused;
        HelperDaemonProcess daemon(arguments(trusted ? thisExecutable() : QUORVEX_HELPER_TEST_CLIENT, {"--idle-timeout", "1"}));
        ASSERT_TRUE(daemon.waitForSocket(socket));
        int knocks = 0;
        std::vector<int> held;
        EXPECT_TRUE(eventually(
            [&] {
                int fd = trusted ? greeted(socket) : connectTo(socket);
                if (fd >= 0) {
                    ++knocks;
                    if (knock == Knock::silentHeld) held.push_back(fd);
                    else ::close(fd);
                }
                std::this_thread::sleep_for(100ms);
                return daemon.hasExited();
            },
            20s))
            << knocks << " connections kept it running";
        EXPECT_EQ(daemon.waitForExit(), 0);
        for (int fd : held) ::close(fd);
    }
}

// The per-user limit counts the connections that are open: one that its caller has just closed
// holds no place, so callers that connect one after another are always greeted.
TEST_F(HelperDaemon, ConnectionsTheirCallersClosedHoldNoPlace) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    std::atomic<int> dropped = 0;
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 3; ++caller)
        callers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (!version()) ++dropped;
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(dropped.load(), 0);
}

// The permitted folder is swapped with a link to another folder while requests arrive: the link
// is made only inside the real folder, and no temporary link is left anywhere.
TEST_F(HelperDaemon, AFolderSwappedWithALinkDuringRequestsIsNeverFollowed) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    std::string bin = root + "/usr/local/bin", swap = root + "/usr/local/swap", victim = scratch.file("victim");
    fs::create_directories(bin);
    fs::create_directories(victim);
    fs::create_symlink(victim, swap);
    int real = ::open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real, 0);

    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, bin.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    const std::string made = refusal(std::nullopt);
    const std::string throughALink = refusal("failed(\"cannot use the folder " + bin + ": it is a symbolic link\")");
    std::map<std::string, int> replies;
    for (int i = 0; i < 200; ++i) {
        // Every other request finds no link yet, so both making and replacing it are raced.
        if (i % 2 == 0) ::unlinkat(real, "quorvex", 0);
        auto reply = HelperProtocol::exchange(socket, installRequest(bin + "/quorvex", tool), 30s);
        ++replies[reply.value_or("no reply")];
    }
    stop = true;
    swapper.join();
    for (const auto& [reply, count] : replies) EXPECT_TRUE(reply == made || reply == throughALink) << reply << " ×" << count;
    EXPECT_TRUE(fs::is_empty(victim));
    std::vector<std::string> inReal;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd/" + std::to_string(real)))
        inReal.push_back(entry.path().filename());
    EXPECT_LE(inReal.size(), 1u);
    if (!inReal.empty()) {
        EXPECT_EQ(inReal.front(), "quorvex");
    }
    ::close(real);
}

// Seeded and bounded: mutated requests of every kind, each on its own connection. The daemon
// answers or closes, never dies, and nothing but the one link is ever made.
TEST_F(HelperDaemon, SurvivesABoundedFuzzOfItsMessages) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    std::string evil = scratch.write("evil.sh", "#!/bin/sh\n");
    ::chmod(evil.c_str(), 0755);
    fs::create_directories(root + "/usr/local/bin");
    scratch.write("root/usr/local/bin/python3", "kept\n");
    const std::vector<std::string> seeds = {
        HelperProtocol::encodeRequest(HelperProtocol::FetchVersion{}),
        installRequest(root + "/usr/local/bin/quorvex", tool),
        installRequest(root + "/usr/local/sbin/quorvex", evil),
        installRequest(root + "/usr/local/bin/python3", tool),
        installRequest(root + "/opt/homebrew/bin/ls", evil),
        installRequest(root + "/usr/local/bin/sub/quorvex", tool),
        R"({"request":"installLink","destination":"/","tool":"/","extra":1})",
    };
    std::mt19937 random(39);
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    const std::string alphabet = "{}[]\":,\\/.quorvex \x01\xff\x7f" "0123456789nulltrue";
    int replies = 0;
    for (int i = 0; i < 400; ++i) {
        std::string body = seeds[pick(seeds.size())];
        for (int m = int(pick(4)); m > 0; --m) {
            size_t at = pick(body.size() + 1);
            switch (pick(4)) {
            case 0: if (at < body.size()) body[at] = alphabet[pick(alphabet.size())]; break;
            case 1: body.insert(at, 1, alphabet[pick(alphabet.size())]); break;
            case 2: body.erase(at, pick(8)); break;
            case 3: body.insert(at, body.substr(pick(body.size()), pick(16))); break;
            }
        }
        std::string bytes = framed(body);
        if (pick(10) == 0) bytes[pick(4)] = char(random());
        if (pick(10) == 0) bytes.resize(pick(bytes.size()));
        int fd = greeted(socket);
        ASSERT_GE(fd, 0) << i;
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        auto status = HelperProtocol::readMessage(fd, reply, std::chrono::steady_clock::now() + 30s);
        ::close(fd);
        if (status == HelperProtocol::ReadStatus::message) {
            ++replies;
            EXPECT_TRUE(HelperProtocol::decodeVersionReply(reply) || HelperProtocol::decodeInstallReply(reply)) << reply;
        } else {
            EXPECT_EQ(status, HelperProtocol::ReadStatus::closed) << body;
        }
    }
    EXPECT_GT(replies, 0);
    EXPECT_FALSE(daemon.hasExited());
    EXPECT_EQ(version(), "2.0");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) continue;
        if (entry.path().filename() == "python3") continue;
        EXPECT_EQ(entry.path().filename(), "quorvex") << entry.path();
        EXPECT_TRUE(entry.is_symlink()) << entry.path();
        EXPECT_EQ(fs::read_symlink(entry.path()), fs::canonical(tool)) << entry.path();
    }
    EXPECT_EQ(TempDir::read(root + "/usr/local/bin/python3"), "kept\n");
}

// Without test options the daemon trusts the application and links the command of the
// installation it belongs to, whatever that installation's prefix.
TEST_F(HelperDaemon, TrustsAndLinksItsOwnInstallation) {
    std::string prefix = scratch.file("prefix");
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/libexec/quorvex");
    fs::copy_file(QUORVEX_HELPER_EXECUTABLE, prefix + "/libexec/quorvex/QuorvexHelper");
    fs::copy_file(QUORVEX_HELPER_TEST_CLIENT, prefix + "/bin/Quorvex");
    fs::copy_file(tool, prefix + "/libexec/quorvex/quorvex");
    fs::copy_file(QUORVEX_HELPER_TEST_CLIENT, scratch.file("elsewhere"));
    HelperDaemonProcess daemon({"--socket", socket, "--root", root}, -1, prefix + "/libexec/quorvex/QuorvexHelper");
    ASSERT_TRUE(daemon.waitForSocket(socket));
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);

    std::string destination = root + "/usr/local/bin/quorvex";
    std::string request = installRequest(destination, prefix + "/libexec/quorvex/quorvex");
    auto run = runAsNobody({prefix + "/bin/Quorvex", socket}, injecting(socket, request));
    EXPECT_EQ(run.output, refusal(std::nullopt) + "\n2.0\n");
    EXPECT_EQ(fs::read_symlink(destination), fs::canonical(prefix + "/libexec/quorvex/quorvex"));
    EXPECT_EQ(runAsNobody({scratch.file("elsewhere"), socket}).status, 1) << "another program is refused";
}

// One user's requests sent all at once on every connection it may hold do not hold up another
// user's request: each connection has one request answered a turn. The daemon is held stopped
// while everything is sent, so its first turn finds all of it; the order in which it opens the
// two folders the requests name, as inotify queues those opens, is the order it served them in.
TEST_F(HelperDaemon, OneUsersPipelinedRequestsDoNotHoldUpAnotherUser) {
    HelperDaemonProcess daemon(arguments(thisExecutable()));
    ASSERT_TRUE(daemon.waitForSocket(socket));
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    const std::string bin = root + "/usr/local/bin", homebrew = root + "/opt/homebrew/bin", sbin = root + "/usr/local/sbin";
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::map<int, std::string> watched;
    for (const std::string& folder : {bin, homebrew, sbin}) {
        fs::create_directories(folder);
        const int wd = ::inotify_add_watch(watch, folder.c_str(), IN_OPEN);
        ASSERT_GE(wd, 0);
        watched[wd] = folder;
    }

    // This process's requests: 300 links on each of its 4 connections, all held in the sockets at
    // once. They name two folders in turn, since inotify merges an open into the same one before it.
    constexpr int perConnection = 300;
    std::string flood;
    for (int i = 0; i < perConnection; ++i) flood += framed(installRequest((i % 2 ? homebrew : bin) + "/quorvex", tool));
    std::vector<int> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(greeted(socket));
        ASSERT_GE(mine.back(), 0);
        const int room = int(flood.size()) * 2;
        ASSERT_EQ(::setsockopt(mine.back(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room), 0);
    }

    // Another user's one request, into the other folder, on a connection opened meanwhile.
    int go[2], report[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const std::string theirs = installRequest(sbin + "/quorvex", tool);
    pid_t other = ::fork();
    if (other == 0) {
        ::close(go[1]);
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(60001) != 0 || ::setuid(60001) != 0) ::_exit(126);
        int fd = greeted(socket);
        char byte = fd >= 0 ? 'c' : 'x';
        if (::write(report[1], &byte, 1) != 1 || fd < 0 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
        auto deadline = std::chrono::steady_clock::now() + 60s;
        if (!HelperProtocol::writeMessage(fd, theirs, deadline)) ::_exit(2);
        byte = 's';
        if (::write(report[1], &byte, 1) != 1) ::_exit(1);
        std::string reply;
        if (HelperProtocol::readMessage(fd, reply, deadline) != HelperProtocol::ReadStatus::message) ::_exit(3);
        ::_exit(HelperProtocol::decodeInstallReply(reply) == linkMade ? 0 : 4);
    }
    ASSERT_GT(other, 0);
    // Whatever fails below, the other user's process does not outlive the test.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaped{other};
    ::close(go[0]);
    ::close(report[1]);
    char byte = 0;
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'c') << "the other user's connection was refused";

    ::kill(daemon.pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(daemon.pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(") ");
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
    }));
    for (int fd : mine) ASSERT_EQ(::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), ssize_t(flood.size()));
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    ASSERT_EQ(byte, 's');
    ::kill(daemon.pid(), SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    reaped.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user got no link";

    // Opens of this process's folder before the other user's: one a connection at most.
    int before = 0;
    bool theirsServed = false;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; !theirsServed && (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got && !theirsServed;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
            if (watched[event->wd] == sbin) {
                theirsServed = true;
            } else {
                ++before;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    EXPECT_TRUE(theirsServed);
    EXPECT_LE(before, 4) << "requests of this process answered before the other user's";
    std::printf("answered before the other user's request: %d of %d\n", before, 4 * perConnection);

    for (int fd : mine) ::close(fd);
    for (int fd : {go[1], report[0], watch}) ::close(fd);
    EXPECT_FALSE(daemon.hasExited());
}
