#pragma once

// Runs a command line through the shell, as a user types it, and takes what it prints: standard
// error together with standard output, and the exit status (-1 when it did not exit).

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quorvex::testing {

struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// text as one word of the shell, whatever it holds: in single quotes, each quote of its own written '\''.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace quorvex::testing
