#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "FormattingTestSupport.hpp"
#include "Support/TempDir.hpp"

namespace quorvex {
namespace {

using testing::formatDriverPath;

struct Outcome {
    int status;
    std::string output;
};

// Runs the driver with arguments (already quoted), capturing standard output and error together.
Outcome runDriver(const std::string& arguments) {
    std::string command = "'";
    command += formatDriverPath();
    command += "' ";
    command += arguments;
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class FormatDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(formatDriverPath())) GTEST_SKIP() << "quorvex-format not built";
    }
    testing::TempDir folder;
};

TEST_F(FormatDriverTest, FormatsToAFileOrStandardOutput) {
    std::string json = folder.write("in.json", "{\"a\":[1,2]}\n");
    std::string out = folder.file("out.json");
    EXPECT_EQ(runDriver("pretty json '" + json + "' '" + out + "'").status, 0);
    EXPECT_EQ(testing::TempDir::read(out), "{\"a\": [1, 2]}\n");
    Outcome compact = runDriver("compact json '" + json + "'");
    EXPECT_EQ(compact.status, 0);
    EXPECT_EQ(compact.output, "{\"a\":[1,2]}\n");
    Outcome validate = runDriver("validate xml '" + folder.write("in.xml", "<a> <b/> </a>") + "'");
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.output, "");
}

TEST_F(FormatDriverTest, ReportsErrorsAndLeavesNoOutputBehind) {
    std::string bad = folder.write("bad.json", "[1,\n  tru]");
    std::string out = folder.file("out.json");
    Outcome failed = runDriver("pretty json '" + bad + "' '" + out + "'");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "Expected \u201Ctrue\u201D at line 2, column 3 (byte 6)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".quorvex-tmp"));
    // An existing destination stays as it was.
    folder.write("out.json", "keep");
    EXPECT_EQ(runDriver("compact json '" + bad + "' '" + out + "'").status, 1);
    EXPECT_EQ(testing::TempDir::read(out), "keep");

    EXPECT_EQ(runDriver("validate xml '" + folder.write("bad.xml", "<a>") + "'").output,
              "\u201C<a>\u201D is never closed at line 1, column 1 (byte 0)\n");
    EXPECT_EQ(runDriver("pretty json '" + folder.file("missing.json") + "'").status, 1);
    EXPECT_EQ(runDriver("tidy json '" + bad + "'").status, 2);
}

} // namespace
} // namespace quorvex
