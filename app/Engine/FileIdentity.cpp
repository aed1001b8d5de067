/*
 * Asks stat for a path's device and inode, and searches a list of paths by comparing those pairs.
 */
#include "Engine/FileIdentity.hpp"

#include <sys/stat.h>

namespace quorvex {

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

std::optional<std::size_t> FileIdentity::firstIndex(const std::string& path, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    const std::optional<FileIdentity> wanted = of(path);
    // Two empty optionals compare equal, so without this return an unreadable path would match the
    // first unreadable entry.
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (of(paths[i]) == wanted) return i;
    }
    return std::nullopt;
}

} // namespace quorvex
