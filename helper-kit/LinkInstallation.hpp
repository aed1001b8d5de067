#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Checks a destination for the command-line tool's link and makes the link. Stateless; used
// by the helper daemon on the application's request and by the application when it may write
// the folder itself.
namespace LinkInstallation {

// The one name the link may have.
inline constexpr std::string_view linkName = "quorvex";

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
// The case name and payload of such a text; nothing when it is not one.
std::optional<Refusal> parseRefusal(std::string_view text);

// True when the destination is an absolute path ending in "/" `linkName` directly inside one of
// the folders (not the folder itself, not deeper, not "quorvex/" or "quorvex/."), and has no ".."
// anywhere.
bool isPermitted(std::string_view destinationPath, const std::vector<std::string>& permittedDirectories);

// True when toolPath is absolute and names the same file as installedTool, and that file is an
// executable regular file owned by root that no one else may write, in folders that no one but
// root may change.
bool isInstalledTool(std::string_view toolPath, std::string_view installedTool);

// Makes the link with the user's own rights: a symbolic link at the destination whose content is
// the tool's path as passed. Missing folders are created; an existing file or link at the
// destination is replaced in one step (the new link is made under a temporary name in the same
// folder and exchanged with it); a directory is never replaced. On either path, what is moved to the
// link's name is checked to be the link made; anything else found under the temporary name is put
// back there, and the refusal names it. Returns the refusal, or nothing.
std::optional<Refusal> install(std::string_view toolPath, std::string_view destinationPath,
                               const std::vector<std::string>& permittedDirectories);

// Makes the link on another user's request, with rights that user may not have. The tool path
// sent must name installedTool (`isInstalledTool`), and the link holds installedTool's path as
// resolved for that check, never the path sent. The folder must exist: nothing is created but the
// link. It is reached from "/" one component at a time, refusing any component that is a symbolic
// link, and everything happens relative to the opened folder, so a folder swapped during the
// request cannot redirect it. Only a symbolic link already at the destination is replaced; a file,
// folder or anything else there is left as it was.
std::optional<Refusal> installOnRequest(std::string_view toolPath, std::string_view destinationPath,
                                        const std::vector<std::string>& permittedDirectories,
                                        std::string_view installedTool);

// Where a test hook acts while a link is placed: right after the link was made under its
// temporary name, before it is examined (examine); after that, before it moves to the link's name
// (move); after an exchange brought something that may not be replaced out from the link's name,
// before that is put back (swapBack). A test changes the folder there as root may in that
// moment. Empty: nothing is called.
enum class PlacementStep { examine, move, swapBack };
void setStepHook(std::function<void(PlacementStep)> hook);

} // namespace LinkInstallation
} // namespace quorvex
