/*
 * Answers questions about iCloud Drive from stat calls on paths built by plain string work;
 * nothing is cached, so an answer holds only for the moment of the call.
 */
#include "Engine/UbiquitousFile.hpp"

#include <sys/stat.h>

namespace quorvex::UbiquitousFile {

namespace {

bool exists(const std::string& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

// "/a/b.txt" gives "/a/.b.txt.icloud"; without a slash the folder part stays empty and the result
// is relative too.
std::string placeholderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".icloud";
}

} // namespace

std::optional<std::string> iCloudDriveFolder(const std::string& home) {
    std::string folder = home;
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "Library/Mobile Documents/com~apple~CloudDocs";
    struct stat info;
    if (!exists(folder, info) || !S_ISDIR(info.st_mode)) return std::nullopt;
    // Unlike the path tested above, the returned one ends in a slash, so a name can be appended
    // directly.
    return folder + "/";
}

bool needsDownload(const std::string& path) {
    struct stat info;
    // A path ending in a slash has no file name to build a placeholder from.
    if (path.empty() || path.back() == '/' || exists(path, info)) return false;
    return exists(placeholderOf(path), info) && S_ISREG(info.st_mode);
}

void startDownload(const std::string& path) {
    auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    throw DownloadError("The download of \u201C" + name + "\u201D from iCloud Drive cannot start on this computer.");
}

} // namespace quorvex::UbiquitousFile
