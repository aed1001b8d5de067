#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Checks a destination for the command-line tool's link and makes the link. Stateless; used
// by the helper daemon on the application's request and by the application when it may write
// the folder itself.
namespace LinkInstallation {

// Why a link was not made. The payload is the path as passed, or for `failed` a sentence
// describing the file operation that went wrong.
struct Refusal {
    enum class Kind { destinationNotPermitted, toolMissing, failed };
    Kind kind;
    std::string payload;

    bool operator==(const Refusal&) const = default;

    // The form sent back to the application: kind("payload"), with a backslash before every
    // double quote and backslash inside the payload.
    std::string text() const;
};

// The case name followed by the payload in quotes and parentheses, escaped as above.
std::string quotedCase(std::string_view name, std::string_view payload);

// True when the destination is an absolute path directly inside one of the folders (not the
// folder itself, not deeper), names an entry other than "." or "..", and has no ".." anywhere.
bool isPermitted(std::string_view destinationPath, const std::vector<std::string>& permittedDirectories);

// True when toolPath is absolute and resolves to the same file as installedTool, and that file
// is a regular file owned by root that no one else may write.
bool isInstalledTool(std::string_view toolPath, std::string_view installedTool);

// Makes a symbolic link at the destination whose content is the tool's path. An existing file
// or link at the destination is replaced in one step (the new link is made under a temporary
// name and renamed over it); a directory is never replaced. When requiredTool is given, the tool
// must be that installed file (`isInstalledTool`). Returns the refusal, or nothing on success.
std::optional<Refusal> install(std::string_view toolPath, std::string_view destinationPath,
                               const std::vector<std::string>& permittedDirectories,
                               std::optional<std::string_view> requiredTool = std::nullopt);

} // namespace LinkInstallation
} // namespace quorvex
