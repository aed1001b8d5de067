#include "helper-kit/LinkInstallation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quorvex::LinkInstallation {

namespace {

Refusal failure(const std::string& what, const std::string& path, int error) {
    return {Refusal::Kind::failed, what + " " + path + ": " + std::strerror(error)};
}

// The path with "." components and repeated separators removed; ".." is refused before this.
std::string standardized(std::string_view path) {
    std::string result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            result += '/';
            result += component;
        }
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with default permissions; existing folders are fine.
std::optional<Refusal> createFolders(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return std::nullopt;
        return failure("cannot create the folder", folder, ENOTDIR);
    }
    if (folder != "/") {
        if (auto refusal = createFolders(parentOf(folder))) return refusal;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return failure("cannot create the folder", folder, errno);
    return std::nullopt;
}

std::string temporaryNameBeside(const std::string& destination) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = destination + ".quorvex-tmp-";
    for (int i = 0; i < 10; ++i) name += digits[generator() % (sizeof digits - 1)];
    return name;
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string quotedCase(std::string_view name, std::string_view payload) {
    std::string text(name);
    text += "(\"";
    for (char c : payload) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

std::string Refusal::text() const {
    switch (kind) {
    case Kind::destinationNotPermitted: return quotedCase("destinationNotPermitted", payload);
    case Kind::toolMissing: return quotedCase("toolMissing", payload);
    case Kind::failed: return quotedCase("failed", payload);
    }
    return {};
}

bool isPermitted(std::string_view destinationPath, const std::vector<std::string>& permittedDirectories) {
    if (destinationPath.empty() || destinationPath.front() != '/') return false;
    if (destinationPath.find("..") != std::string_view::npos) return false;
    if (destinationPath.find('\0') != std::string_view::npos) return false;
    std::string path = standardized(destinationPath);
    if (path == "/") return false;
    std::string parent = parentOf(path);
    for (const auto& permitted : permittedDirectories) {
        if (parent == permitted) return true;
    }
    return false;
}

bool isInstalledTool(std::string_view toolPath, std::string_view installedTool) {
    if (toolPath.empty() || toolPath.front() != '/') return false;
    std::string tool(toolPath), installed(installedTool);
    char toolResolved[PATH_MAX], installedResolved[PATH_MAX];
    if (!::realpath(tool.c_str(), toolResolved) || !::realpath(installed.c_str(), installedResolved)) return false;
    if (std::strcmp(toolResolved, installedResolved) != 0) return false;
    struct stat info;
    if (::stat(installedResolved, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<Refusal> install(std::string_view toolPath, std::string_view destinationPath,
                               const std::vector<std::string>& permittedDirectories,
                               std::optional<std::string_view> requiredTool) {
    if (!isPermitted(destinationPath, permittedDirectories))
        return Refusal{Refusal::Kind::destinationNotPermitted, std::string(destinationPath)};
    std::string tool(toolPath);
    bool toolAccepted = !tool.empty() && tool.front() == '/' && tool.find('\0') == std::string::npos &&
                        isExecutableFile(tool) && (!requiredTool || isInstalledTool(tool, *requiredTool));
    if (!toolAccepted) return Refusal{Refusal::Kind::toolMissing, tool};

    std::string destination = standardized(destinationPath);
    if (auto refusal = createFolders(parentOf(destination))) return refusal;

    struct stat existing;
    if (::lstat(destination.c_str(), &existing) == 0) {
        // Only a file or a link is ever replaced; anything else may hold someone's data.
        if (S_ISDIR(existing.st_mode)) return failure("cannot replace", destination, EISDIR);
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return Refusal{Refusal::Kind::failed, "cannot replace " + destination + ": not a file or a link"};
    } else if (errno != ENOENT) {
        return failure("cannot examine", destination, errno);
    }

    // The link appears complete under its final name in one rename, so the destination is never
    // missing or half-made, and nothing between a check and the creation can redirect it.
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = temporaryNameBeside(destination);
        if (::symlink(tool.c_str(), temporary.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 8) return failure("cannot create the link", destination, errno);
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return failure("cannot create the link", destination, error);
    }
    return std::nullopt;
}

} // namespace quorvex::LinkInstallation
