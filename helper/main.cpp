// QuorvexHelper: makes the command-line tool's link in a folder the user cannot write, on the
// request of the installed Quorvex application. systemd starts it on the first connection to its
// socket; it exits after a minute in which it answered no request. It writes no log and keeps no
// state.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "HelperListenerDelegate.hpp"
#include "HelperServer.hpp"
#include "helper-kit/HelperService.hpp"

using namespace quorvex;

namespace {

struct Options {
    std::optional<std::string> socketPath;
    std::optional<std::chrono::milliseconds> idleTimeout;
    std::string root;
    HelperDaemonSettings settings;
};

// The installation this daemon belongs to, whatever its prefix: <prefix>/libexec/quorvex/
// QuorvexHelper trusts <prefix>/bin/Quorvex and links <prefix>/libexec/quorvex/quorvex. Root
// alone decides where the daemon runs from (the unit names it), so its own place is trusted.
HelperDaemonSettings installedSettings() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "QuorvexHelper: cannot find its own installation: %s\n", error.message().c_str());
        std::exit(1);
    }
    std::filesystem::path folder = self.parent_path();
    HelperDaemonSettings settings;
    settings.expectedCaller = (folder / ".." / ".." / "bin" / "Quorvex").lexically_normal();
    settings.installedTool = folder / "quorvex";
    return settings;
}

constexpr const char* synopsis = "usage: QuorvexHelper [--socket PATH] [--idle-timeout SECONDS]\n"
                                 "       [--expected-caller PATH] [--installed-tool PATH] [--root FOLDER]\n"
                                 "       QuorvexHelper --help | --version\n";

constexpr const char* optionsText =
    "\n"
    "Makes the quorvex command's link in a folder the user cannot write, on the request of the\n"
    "installed Quorvex application. systemd starts it on the first connection to its socket; it\n"
    "exits after a minute in which it answered no request.\n"
    "\n"
    "  --socket PATH            listen on this socket instead of the one systemd passes\n"
    "  --idle-timeout SECONDS   exit after this long without a request (60 under systemd, none\n"
    "                           otherwise); from 0.001 to 86400, decimals allowed\n"
    "  --expected-caller PATH   the only program whose requests are answered (for tests;\n"
    "                           <prefix>/bin/Quorvex unless given)\n"
    "  --installed-tool PATH    the command the link points to (for tests;\n"
    "                           <prefix>/libexec/quorvex/quorvex unless given)\n"
    "  --root FOLDER            an absolute folder the permitted folders lie in (for tests)\n"
    "  --help                   this text\n"
    "  --version                the version\n"
    "\n"
    "Exit status: 0 when it stopped after its idle time, 1 when it cannot serve, 2 with the\n"
    "synopsis on standard error for an option it does not know or one without its value.\n";

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr, "QuorvexHelper: %s\n%s", message.c_str(), synopsis);
    std::exit(2);
}

[[noreturn]] void answer(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

// The test-only overrides live on the command line, which only the unit's owner (root) sets. The
// words are read from the left: the first misuse, --help or --version met decides.
Options parseOptions(int argc, char** argv) {
    Options options;
    options.settings = installedSettings();
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help") answer(std::string(synopsis) + optionsText);
        if (name == "--version") answer("QuorvexHelper " QUORVEX_VERSION "\n");
        if (name != "--socket" && name != "--idle-timeout" && name != "--expected-caller" &&
            name != "--installed-tool" && name != "--root")
            usage(name.starts_with('-') ? "unknown option " + name : "extra operand '" + name + "'");
        if (i + 1 >= argc) usage("option '" + name + "' requires an argument");
        std::string value = argv[++i];
        if (name == "--socket") {
            options.socketPath = value;
        } else if (name == "--idle-timeout") {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // The clock counts whole milliseconds: a shorter time would be none at all.
            if (end == value.c_str() || *end != '\0' || !(seconds * 1000 >= 1) || seconds > 86400)
                usage("bad idle time-out '" + value + "': seconds from 0.001 to 86400 are needed");
            options.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        } else if (name == "--expected-caller") {
            options.settings.expectedCaller = value;
        } else if (name == "--installed-tool") {
            options.settings.installedTool = value;
        } else {
            // Resolved once here: below it, the folders are walked without following any link.
            char resolved[PATH_MAX];
            if (value.empty() || value.front() != '/' || !::realpath(value.c_str(), resolved))
                usage("--root needs an absolute folder that exists");
            options.root = std::string(resolved) == "/" ? "" : resolved;
        }
    }
    for (auto folder : HelperService::permittedDestinationDirectories)
        options.settings.permittedDirectories.push_back(options.root + std::string(folder));
    return options;
}

// The socket systemd passes (LISTEN_PID/LISTEN_FDS, first descriptor 3), or -1.
int activatedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(count, nullptr, 10) < 1) return -1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    return 3;
}

int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) usage("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "QuorvexHelper: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Options options = parseOptions(argc, argv);
    int listener = activatedSocket();
    if (listener >= 0) {
        if (!options.idleTimeout) options.idleTimeout = std::chrono::seconds(60);
    } else if (options.socketPath) {
        listener = listenOn(*options.socketPath);
    } else {
        usage("not started by systemd and no --socket given");
    }
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);

    HelperListenerDelegate delegate(options.settings);
    serveConnections(delegate, listener, options.idleTimeout);
    return 0;
}
