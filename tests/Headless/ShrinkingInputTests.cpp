#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

// --dump prints rows while it reads them. With standard output a pipe that nobody reads yet, the
// run stalls on a full pipe in the middle of its reading: the first bytes on the pipe say the
// file is open, and it is cut short right then, before the run may go on.
TEST(ShrinkingInput, ARunThatReadsAShrunkFileFailsInsteadOfReportingZeros) {
    TempDir dir;
    std::string text;
    for (int row = 0; row < 20'000; ++row) text += "row " + std::to_string(row) + std::string(90, '.') + "\n";
    const std::string input = dir.write("input.txt", text);

    int output[2], errors[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    std::string executable = QUORVEX_EXECUTABLE, option = "--dump", rows = "20000";
    std::string path = input;
    char* arguments[] = {executable.data(), option.data(), path.data(), rows.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(output[1], 1) < 0 || ::dup2(errors[1], 2) < 0) ::_exit(126);
        ::execv(arguments[0], arguments);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(output[1]);
    ::close(errors[1]);

    pollfd first{output[0], POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 60'000), 1) << "the run never began to print";
    ASSERT_EQ(::truncate(input.c_str(), 10), 0);

    std::string printed, message;
    char buffer[65536];
    for (auto [descriptor, sink] : {std::pair{output[0], &printed}, std::pair{errors[0], &message}}) {
        for (ssize_t count; (count = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
            if (count > 0) sink->append(buffer, std::size_t(count));
            else if (errno != EINTR) break;
        }
        ::close(descriptor);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(message, "Quorvex: The file changed on disk while it was being read.\n");
}

} // namespace
} // namespace quorvex::testing
