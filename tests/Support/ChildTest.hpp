#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::testing {

// Starts this test binary again running only the (disabled) test that filter names, with
// extraEnvironment added to ours and reportDescriptor given to it as descriptor 3. Returns the
// child's pid, or -1 when it could not fork.
inline pid_t startChildTest(const std::string& filter, const std::vector<std::string>& extraEnvironment,
                            int reportDescriptor) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filterArgument = "--gtest_filter=" + filter;
    // Built before the fork: only async-signal-safe calls may follow it in the child.
    std::vector<std::string> environment = extraEnvironment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<const char*> envp;
    for (const auto& variable : environment) envp.push_back(variable.c_str());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(reportDescriptor, 3) < 0) ::_exit(126);
        const char* argv[] = {self.c_str(), filterArgument.c_str(), "--gtest_also_run_disabled_tests", nullptr};
        ::execve(self.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    return child;
}

} // namespace quorvex::testing
