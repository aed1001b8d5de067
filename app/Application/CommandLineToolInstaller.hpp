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
    // Where the command belongs, when this installation has a place for it.
    explicit InstallationFailure(const std::optional<std::string>& toolPath);
    Kind kind() const { return Kind::toolMissingFromBundle; }
    // What happened and what can be done, as a sentence.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Links the quorvex command into a folder on the PATH: directly when the user may write there,
// else through the privileged helper daemon.
class CommandLineToolInstaller {
public:
    struct Locations {
        std::optional<std::string> toolPath;  // the quorvex command that comes with this copy
        std::vector<std::string> linkFolders; // where the link may go, in order of preference
        // The command as the installation itself put it on the PATH, beside the executable
        // (/usr/bin/quorvex of the Debian package), when it may be there.
        std::optional<std::string> shippedCommand;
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

    // Where this copy's command is on the PATH: the installation's own link beside the
    // executable, or the link in the link folder; nothing when neither points to the command.
    std::optional<std::string> installedPath() const;
    bool isInstalled() const { return installedPath().has_value(); }
    // Throws InstallationFailure or HelperFailure.
    void install();

private:
    bool linkDirectly(const std::string& toolPath) const;

    Locations locations_;
    PrivilegedHelperInstaller& helper_;
};

} // namespace quorvex
