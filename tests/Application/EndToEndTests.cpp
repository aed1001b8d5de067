#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Support/TempDir.hpp"

using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

// Drives the real executable on a virtual X server with real key and mouse events: the window of
// the file comes up, typing marks it edited, Ctrl+Q asks because the edit would be lost, Return
// answers "Quit Anyway" and the process ends with status 0.
constexpr const char* script = R"(set -u
exe=$1; dir=$2; file=$3
export XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_CACHE_HOME=$dir/cache XDG_RUNTIME_DIR=$dir/run
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
fail() { echo "end-to-end: $*" >&2; kill $pid 2>/dev/null; exit 1; }
QT_QPA_PLATFORM=xcb "$exe" "$file" & pid=$!
name=$(basename "$file")
win=$(timeout 120 xdotool search --sync --onlyvisible --name "^$name\$" | head -1) || fail "no window titled $name"
xdotool mousemove --window "$win" 420 120 click 1
xdotool type --delay 30 'typed'
timeout 120 xdotool search --sync --name "^$name\\*\$" > /dev/null || fail "the window shows no edit"
xdotool key ctrl+q
timeout 120 xdotool search --sync --onlyvisible --name '^Quorvex$' > /dev/null || fail "no quit confirmation"
xdotool key Return
wait $pid
)";

std::string head() {
    std::string text;
    for (int line = 0; text.size() < 4'000'000; ++line) text += "line " + std::to_string(line) + " of the log\n";
    return text;
}

std::string readBytes(const fs::path& path, std::streamoff offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

TEST(EndToEnd, TypingInAOneGigabyteFileThenQuittingAsksAndLeavesTheFileAsItWas) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) != 0)
            GTEST_FAIL() << tool << " is not installed";
    TempDir temp;
    // Text at the start, the rest of the gibibyte a hole: quick to make, read like any file.
    const std::string text = head();
    fs::path file = temp.write("big.log", text);
    fs::resize_file(file, std::uintmax_t(1) << 30);
    fs::path scriptFile = temp.write("run.sh", script);

    std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + scriptFile.string() + "' '" +
                          QUORVEX_EXECUTABLE + "' '" + temp.path().string() + "' '" + file.string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Nothing was saved: the bytes on disk are the ones written above.
    EXPECT_EQ(fs::file_size(file), std::uintmax_t(1) << 30);
    EXPECT_EQ(readBytes(file, 0, text.size()), text);
    EXPECT_EQ(readBytes(file, (std::streamoff(1) << 30) - 4096, 4096), std::string(4096, '\0'));
}

} // namespace
