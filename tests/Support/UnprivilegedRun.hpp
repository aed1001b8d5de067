#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Support/ShellCommand.hpp"

namespace quorvex::testing {

// Permissions do not bind the superuser, so a test of what a user without a right meets would
// have nothing to test when the suite runs as root. Such a test starts with
// QUORVEX_RUN_AS_UNPRIVILEGED_USER(): as root it runs the same test again, in a child, as the
// unprivileged user "nobody" (uid and gid 65534), makes the child's outcome its own and returns;
// as any other user the test goes on itself. So one machine runs both the root cases and these.
#define QUORVEX_RUN_AS_UNPRIVILEGED_USER()                                                          \
    do {                                                                                            \
        if (auto ran = ::quorvex::testing::runAgainAsUnprivilegedUser()) {                          \
            if (!ran->empty()) GTEST_SKIP() << *ran;                                                \
            return;                                                                                 \
        }                                                                                           \
    } while (false)

inline const std::string& asUnprivilegedUser() {
    static const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return command;
}

// Where folders for the unprivileged user go: the temporary folder, unless it is a private one
// that user cannot enter, then the system's shared one. Folders that root makes for that user (and
// the child's own) are made there. The temporary folder when no other can be found.
inline const std::filesystem::path& folderOpenToUnprivilegedUser() {
    static const std::filesystem::path found = [] {
        std::error_code error;
        const std::filesystem::path own = std::filesystem::temp_directory_path(error);
        if (::geteuid() != 0) return own;
        for (const std::filesystem::path& candidate : {own, std::filesystem::path("/tmp"), std::filesystem::path("/var/tmp")}) {
            if (candidate.empty()) continue;
            const std::string quoted = shellQuoted(candidate.string());
            if (std::system((asUnprivilegedUser() + "test -w " + quoted + " -a -x " + quoted + " 2>/dev/null").c_str()) == 0)
                return candidate;
        }
        return own;
    }();
    return found;
}

// None when the caller runs the test itself; else an empty text once the child ran (its outcome
// recorded), or why it could not run.
inline std::optional<std::string> runAgainAsUnprivilegedUser() {
    if (::geteuid() != 0) return std::nullopt;
    constexpr uid_t nobody = 65534;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto quoted = shellQuoted;
    const std::string& asNobody = asUnprivilegedUser();
    // The build may sit in a folder only root can enter (a home folder): nothing to run there.
    if (std::system((asNobody + "test -x " + quoted(self) + " 2>/dev/null").c_str()) != 0)
        return "the test program is not reachable by an unprivileged user";
    // A home, runtime and temporary folder of the child's own, where the child can reach it.
    std::string home = (folderOpenToUnprivilegedUser() / "quorvex-unprivileged-XXXXXX").string();
    if (!::mkdtemp(home.data()) || ::chown(home.c_str(), nobody, nobody) != 0) {
        ADD_FAILURE() << "no folder for the unprivileged run";
        return "";
    }
    const std::string command = "HOME=" + quoted(home) + " XDG_RUNTIME_DIR=" + quoted(home) + " TMPDIR=" +
                                quoted(home) + " " + asNobody + quoted(self) + " " +
                                quoted("--gtest_filter=" + filter) + " 2>&1";
    std::string output;
    int status = -1;
    if (FILE* child = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, got);
        status = ::pclose(child);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // A skip in the child would leave the case untested: only a pass counts.
    EXPECT_TRUE(status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "as the unprivileged user:\n" << output;
    return "";
}

} // namespace quorvex::testing
