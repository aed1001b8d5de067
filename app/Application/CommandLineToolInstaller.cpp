/*
 * Finds the quorvex command that belongs to the running executable and links it into a permitted
 * folder. The locations are fixed at construction, while the link folder is looked up on disk at
 * each call. Installing checks the tool first, then tries a direct link, and turns to the helper
 * daemon only when that did not succeed.
 */
#include "Application/CommandLineToolInstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "helper-kit/HelperService.hpp"
#include "helper-kit/LinkInstallation.hpp"

namespace quorvex {

namespace fs = std::filesystem;

InstallationFailure::InstallationFailure(const std::optional<std::string>& toolPath)
    : text_("The quorvex command is missing from this installation of Quorvex" +
            (toolPath ? " (" + *toolPath + " is not an executable file)" : std::string()) +
            ". Reinstalling Quorvex puts it back.") {}

std::optional<std::string> CommandLineToolInstaller::bundledToolPath(const std::string& executablePath) {
    // For /usr/bin/Quorvex this gives /usr/libexec/quorvex. Only the folder is checked here;
    // install() checks the command inside it.
    fs::path folder = (fs::path(executablePath).parent_path() / ".." / "libexec" / "quorvex").lexically_normal();
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return (folder / "quorvex").string();
}

CommandLineToolInstaller::Locations CommandLineToolInstaller::installedLocations() {
    Locations locations;
    std::error_code error;
    // If the link cannot be read, toolPath stays empty and install() throws InstallationFailure;
    // the link folders are filled in either way.
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        locations.toolPath = bundledToolPath(executable.string());
        locations.shippedCommand = (executable.parent_path() / "quorvex").string();
    }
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

std::optional<std::string> CommandLineToolInstaller::installedPath() const {
    if (!locations_.toolPath) return std::nullopt;
    auto pointsToTool = [&](const std::string& link) {
        std::error_code error;
        fs::path target = fs::read_symlink(link, error);
        if (error) return false;
        // A relative target counts from the link's own folder: /usr/bin/quorvex pointing to
        // ../libexec/quorvex/quorvex becomes /usr/libexec/quorvex/quorvex. The comparison is of
        // normalized text, so further links along the path are not followed.
        if (target.is_relative()) target = fs::path(link).parent_path() / target;
        return target.lexically_normal() == fs::path(*locations_.toolPath).lexically_normal();
    };
    if (locations_.shippedCommand && pointsToTool(*locations_.shippedCommand)) return locations_.shippedCommand;
    if (pointsToTool(linkPath())) return linkPath();
    return std::nullopt;
}

void CommandLineToolInstaller::install() {
    const auto& tool = locations_.toolPath;
    struct stat info;
    // A folder can pass the X_OK test too, so the regular-file test is needed beside it.
    if (!tool || ::stat(tool->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(tool->c_str(), X_OK) != 0)
        throw InstallationFailure(tool);
    // A direct link that fails is no error yet: the helper gets its turn, and what it throws
    // reaches the caller.
    if (linkDirectly(*tool)) return;
    helper_.ensureDaemonEnabled();
    helper_.installCommandLineTool(*tool, linkPath());
}

bool CommandLineToolInstaller::linkDirectly(const std::string& toolPath) const {
    std::string folder = linkFolder();
    if (::access(folder.c_str(), W_OK) != 0) return false;
    // An empty result means the link was made, hence the negation.
    return !LinkInstallation::install(toolPath, linkPath(), {folder});
}

} // namespace quorvex
