#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Formatting/JSONFormatter.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"
#include "Support/TempDir.hpp"

namespace quorvex {
namespace {

// What a stream of output looked like, without keeping it.
struct Digest {
    uint64_t hash = 14695981039346656037ull;
    int64_t size = 0;
    int64_t largestPiece = 0;

    void add(const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
        size += int64_t(count);
        largestPiece = std::max(largestPiece, int64_t(count));
    }
};

struct DepthCase {
    const char* language;
    const char* style;
    int depth;
};

std::string nested(const DepthCase& c) {
    bool json = std::string_view(c.language) == "json";
    std::string input;
    input.reserve(size_t(c.depth) * 7 + 1);
    for (int i = 0; i < c.depth; ++i) input += json ? "[" : "<a>";
    for (int i = 0; i < c.depth; ++i) input += json ? "]" : "</a>";
    return input + "\n";
}

std::unique_ptr<StreamingFormatter> formatterFor(const DepthCase& c) {
    FormattingStyle style = std::string_view(c.style) == "pretty" ? FormattingStyle::pretty : FormattingStyle::compact;
    std::unique_ptr<StreamingFormatter> formatter;
    if (std::string_view(c.language) == "json") formatter = std::make_unique<JSONFormatter>(style, FormattingOptions());
    else formatter = std::make_unique<XMLFormatter>(style, FormattingOptions());
    if (std::string_view(c.style) == "validate") formatter->setValidatesOnly();
    return formatter;
}

struct DriverRun {
    int status = -1;
    Digest output;
    int64_t peakKilobytes = 0;
};

// Runs the format driver with its output read through a pipe, and measures its peak resident
// memory. The driver may use at most 1 GiB of address space, so a run that does not bound its
// memory fails quickly instead of exhausting the machine.
DriverRun runDriver(const DepthCase& c, const std::string& path) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    std::string driver = testing::formatDriverPath();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        // The peak is inherited through fork and kept across exec: start it from what is resident now.
        int refs = ::open("/proc/self/clear_refs", O_WRONLY);
        if (refs >= 0 && ::write(refs, "5", 1) == 1) ::close(refs);
        rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execl(driver.c_str(), "quorvex-format", c.style, c.language, path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipe[1]);
    DriverRun run;
    uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.add(buffer, size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

TEST(FormattingMemoryTest, DeepNestingFormatsInBoundedMemory) {
    if (!std::filesystem::exists(testing::formatDriverPath())) GTEST_SKIP() << "quorvex-format not built";
#ifdef QUORVEX_SANITIZED
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the address-space limit";
#endif
    // Every line of pretty output at depth d is indented by d levels, so pretty output grows with the
    // square of the depth (about 200 MB at 10,000); compact output stays the size of the input.
    const DepthCase cases[] = {
        {"json", "pretty", 10'000},
        {"xml", "pretty", 10'000},
        {"json", "compact", 1'000'000},
        {"xml", "compact", 1'000'000},
        {"json", "validate", 1'000'000},
        {"xml", "validate", 1'000'000},
    };
    testing::TempDir folder;
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.style + " depth " + std::to_string(c.depth));
        std::string input = nested(c);

        // In one feed, the output is handed on in pieces as it grows, never all at once.
        Digest expected;
        std::unique_ptr<StreamingFormatter> formatter = formatterFor(c);
        formatter->setOutputHandler([&](Bytes piece) { expected.add(piece.data(), piece.size()); },
                                    StreamedFormatting::handOnThreshold);
        formatter->feed(byteView(input));
        formatter->finish();
        Bytes rest = formatter->takeOutput();
        expected.add(rest.data(), rest.size());
        // A piece is the threshold and at most one more line.
        EXPECT_LE(expected.largestPiece, StreamedFormatting::handOnThreshold + 4 * int64_t(c.depth) + 64);

        std::string path = folder.write(std::string("deep.") + c.language, input);
        input = std::string();
        DriverRun run = runDriver(c, path);
        EXPECT_EQ(run.status, 0);
        // Validating writes nothing.
        if (std::string_view(c.style) == "validate") expected = Digest{};
        EXPECT_EQ(run.output.size, expected.size);
        EXPECT_EQ(run.output.hash, expected.hash);
        // What the driver needs apart from the output: its libraries, a window of input, a few
        // pieces of output, and the open levels (a few bytes each: the name of an element, and a
        // byte for where it opened).
        int64_t boundKilobytes = 32 * 1024 + int64_t(c.depth) * 12 / 1024;
        EXPECT_LT(run.peakKilobytes, boundKilobytes);
        std::printf("%s %s depth %d: %lld bytes of output, peak %lld KB\n", c.language, c.style, c.depth,
                    (long long)run.output.size, (long long)run.peakKilobytes);
    }
}

} // namespace
} // namespace quorvex
