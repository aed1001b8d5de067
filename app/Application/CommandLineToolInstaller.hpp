#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Application/PrivilegedHelperInstaller.hpp"

namespace quorvex {

// The quorvex command is not where the installation put it, or cannot be run.
class InstallationFailure : public std::exception {
public:
    enum class Kind { toolMissingFromBundle };
    Kind kind() const { return Kind::toolMissingFromBundle; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_ = "toolMissingFromBundle";
};

// Links the quorvex command into a folder on the PATH: directly when the user may write there,
// else through the privileged helper daemon.
class CommandLineToolInstaller {
public:
    struct Locations {
        std::optional<std::string> toolPath;  // the quorvex command that comes with this copy
        std::vector<std::string> linkFolders; // where the link may go, in order of preference
    };

    // The quorvex command installed beside the executable (<prefix>/libexec/quorvex/quorvex for
    // <prefix>/bin/Quorvex); nothing when that folder does not exist.
    static std::optional<std::string> bundledToolPath(const std::string& executablePath);
    // The locations of the running executable's installation.
    static Locations installedLocations();

    CommandLineToolInstaller(Locations locations, PrivilegedHelperInstaller& helper);

    // The first link folder that exists (the first one when none does), and the link in it.
    std::string linkFolder() const;
    std::string linkPath() const;

    // The link exists and points to this copy's command.
    bool isInstalled() const;
    // Throws InstallationFailure or HelperFailure.
    void install();

private:
    bool linkDirectly(const std::string& toolPath) const;

    Locations locations_;
    PrivilegedHelperInstaller& helper_;
};

} // namespace quorvex
