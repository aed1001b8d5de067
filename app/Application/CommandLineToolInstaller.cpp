#include "Application/CommandLineToolInstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "helper-kit/HelperService.hpp"
#include "helper-kit/LinkInstallation.hpp"

namespace quorvex {

namespace fs = std::filesystem;

std::optional<std::string> CommandLineToolInstaller::bundledToolPath(const std::string& executablePath) {
    fs::path folder = (fs::path(executablePath).parent_path() / ".." / "libexec" / "quorvex").lexically_normal();
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return (folder / "quorvex").string();
}

CommandLineToolInstaller::Locations CommandLineToolInstaller::installedLocations() {
    Locations locations;
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) locations.toolPath = bundledToolPath(executable.string());
    for (auto folder : HelperService::permittedDestinationDirectories) locations.linkFolders.emplace_back(folder);
    return locations;
}

CommandLineToolInstaller::CommandLineToolInstaller(Locations locations, PrivilegedHelperInstaller& helper)
    : locations_(std::move(locations)), helper_(helper) {}

std::string CommandLineToolInstaller::linkFolder() const {
    for (const auto& folder : locations_.linkFolders) {
        std::error_code error;
        if (fs::is_directory(folder, error)) return folder;
    }
    return locations_.linkFolders.empty() ? std::string() : locations_.linkFolders.front();
}

std::string CommandLineToolInstaller::linkPath() const {
    return linkFolder() + "/quorvex";
}

bool CommandLineToolInstaller::isInstalled() const {
    if (!locations_.toolPath) return false;
    std::error_code error;
    fs::path target = fs::read_symlink(linkPath(), error);
    if (error) return false;
    if (target.is_relative()) target = fs::path(linkFolder()) / target;
    return target.lexically_normal() == fs::path(*locations_.toolPath).lexically_normal();
}

void CommandLineToolInstaller::install() {
    const auto& tool = locations_.toolPath;
    struct stat info;
    if (!tool || ::stat(tool->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(tool->c_str(), X_OK) != 0)
        throw InstallationFailure();
    if (linkDirectly(*tool)) return;
    helper_.ensureDaemonEnabled();
    helper_.installCommandLineTool(*tool, linkPath());
}

bool CommandLineToolInstaller::linkDirectly(const std::string& toolPath) const {
    std::string folder = linkFolder();
    if (::access(folder.c_str(), W_OK) != 0) return false;
    return !LinkInstallation::install(toolPath, linkPath(), {folder});
}

} // namespace quorvex
