#pragma once

// Runs the built Quorvex executable the way a user runs it from a shell, and captures what it
// prints and how it exits. A test of a headless mode writes its fixtures into a TempDir, runs
// `runQuorvex({"--mode", path, …})` and checks the result:
//
//   auto result = runQuorvex({"--index", path});
//   EXPECT_EQ(result.status, 0);
//   EXPECT_THAT(result.outLines(), ElementsAre("file:    " + path, …, MatchesRegex(timed("indexed: "))));
//   EXPECT_EQ(result.err, "");

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef QUORVEX_EXECUTABLE
#error "QUORVEX_EXECUTABLE must name the built executable"
#endif

namespace quorvex::testing {

// What the editor says when it is started without a display; a build without the window (the
// sanitizer run of CI builds one) says that instead.
inline const std::string editorWithoutDisplay =
#ifdef QUORVEX_WINDOWLESS
    "Quorvex: this build has no desktop window\n";
#else
    "Quorvex: no display could be reached, so the window cannot open (the options that Quorvex --help lists run "
    "without one).\n";
#endif

struct HeadlessResult {
    std::string out;
    std::string err;
    int status = -1; // the exit status; -1 when the process did not exit normally (a signal)

    // Standard output split into lines; a final line without LF is kept as it is.
    std::vector<std::string> outLines() const { return splitLines(out); }
    std::vector<std::string> errLines() const { return splitLines(err); }

    static std::vector<std::string> splitLines(std::string_view text) {
        std::vector<std::string> lines;
        while (!text.empty()) {
            size_t end = text.find('\n');
            if (end == std::string_view::npos) end = text.size();
            lines.emplace_back(text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
        }
        return lines;
    }
};

// A regular expression (POSIX extended, as gmock's MatchesRegex reads it) for a report line of a
// duration printed as "%.3f s" after the given label.
inline std::string timed(std::string_view label) {
    std::string pattern;
    for (char c : label) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "[0-9]+\\.[0-9]{3} s";
}

struct HeadlessOptions {
    std::optional<std::filesystem::path> workingDirectory;  // where relative paths resolve
    std::vector<std::pair<std::string, std::string>> environment; // set in the child only
    std::vector<std::string> unset;                               // removed in the child only
    std::optional<std::string> standardOutput; // a file to write standard output to instead of `out`
    bool appendsStandardOutput = false;        // standard output goes to the end of that file (>>)
    std::optional<rlim_t> fileSizeLimit;       // RLIMIT_FSIZE of the child, in bytes
    std::optional<rlim_t> openFilesLimit;      // RLIMIT_NOFILE of the child
    std::optional<std::string> program;        // another executable to run than Quorvex
};

// Runs the executable with the arguments (the program path is added in front), standard input
// from /dev/null, and waits for it.
inline HeadlessResult runQuorvex(const std::vector<std::string>& arguments, const HeadlessOptions& options = {}) {
    HeadlessResult result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    std::vector<std::string> argvStrings{options.program.value_or(QUORVEX_EXECUTABLE)};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        int input = ::open("/dev/null", O_RDONLY);
        const int mode = options.appendsStandardOutput ? O_APPEND : O_TRUNC;
        int output = options.standardOutput ? ::open(options.standardOutput->c_str(), O_WRONLY | O_CREAT | mode, 0600)
                                            : outPipe[1];
        if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            ::_exit(126);
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : options.unset) ::unsetenv(name.c_str());
        for (auto [resource, value] : {std::pair{RLIMIT_FSIZE, options.fileSizeLimit}, std::pair{RLIMIT_NOFILE, options.openFilesLimit}}) {
            const rlimit limit{value.value_or(0), value.value_or(0)};
            if (value && ::setrlimit(resource, &limit) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    // Read both streams as they come, so that a large report on one never blocks the other.
    pollfd streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Starts the executable with the arguments and the environment added, standard streams on
// /dev/null, and returns at once with its process id (-1 when it could not start).
inline pid_t startQuorvex(const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<std::string> argvStrings{QUORVEX_EXECUTABLE};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

} // namespace quorvex::testing
