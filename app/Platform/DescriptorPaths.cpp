/*
 * Finds the descriptor a path leads to by following symbolic links one step at a time. Each step
 * first tests whether the path already lies in this process's descriptor folder, because entries
 * there are links themselves and following one would lose the number. /dev/stdout, usually a link
 * to /proc/self/fd/1, gives 1 that way.
 */
#include "Platform/DescriptorPaths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <filesystem>

namespace quorvex::DescriptorPaths {

namespace {

namespace fs = std::filesystem;

// The number when path is "<a descriptor folder of this process>/<digits>".
std::optional<int> descriptorIn(const std::string& path) {
    const fs::path given(path);
    const std::string name = given.filename().string();
    int number = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // from_chars stops early at "3x", which the end test catches, and accepts "-3", which the sign
    // test catches.
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || number < 0) return std::nullopt;
    std::error_code failed;
    // Only the folder is resolved, which turns /proc/self into this process's number; resolving
    // the last part too would go on to the open file.
    const fs::path folder = fs::weakly_canonical(given.parent_path().empty() ? fs::path(".") : given.parent_path(), failed);
    if (failed) return std::nullopt;
    // The process's own table, or a thread's (the threads of a process share one).
    const std::string process = "/proc/" + std::to_string(::getpid());
    const fs::path tasks = fs::path(process) / "task";
    if (folder == fs::path(process) / "fd") return number;
    if (folder.filename() == "fd" && folder.parent_path().parent_path() == tasks) return number;
    return std::nullopt;
}

} // namespace

std::optional<int> descriptorNamedBy(const std::string& path) {
    std::string current = path;
    // The limit on hops ends a cycle of links.
    for (int hops = 0; hops < 40 && !current.empty(); ++hops) {
        if (auto number = descriptorIn(current)) return number;
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0) return std::nullopt;
        target.resize(std::size_t(length));
        // A relative target counts from the link's folder, not from the working directory.
        current = target.front() == '/' ? target : (fs::path(current).parent_path() / target).string();
    }
    return std::nullopt;
}

} // namespace quorvex::DescriptorPaths
