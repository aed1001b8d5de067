#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvex {

// A private folder could not be made or is not safe to use (a symbolic link, not a folder,
// owned by someone else). The message is a full sentence.
class PrivateFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where Quorvex keeps its files, following the XDG base-directory rules: a variable that is
// unset, empty or not an absolute path falls back to its default under the home folder.
namespace Paths {

std::filesystem::path homeFolder();   // $HOME, else the password database's entry
std::filesystem::path dataHome();     // $XDG_DATA_HOME, default ~/.local/share
std::filesystem::path stateHome();    // $XDG_STATE_HOME, default ~/.local/state
std::filesystem::path cacheHome();    // $XDG_CACHE_HOME, default ~/.cache
std::filesystem::path configHome();   // $XDG_CONFIG_HOME, default ~/.config

// The application's folders (not created by these calls).
std::filesystem::path applicationDataFolder();  // <data>/Quorvex
std::filesystem::path untitledFolder();         // <data>/Quorvex/Untitled
std::filesystem::path savedPatternsFile();      // <data>/Quorvex/Saved Patterns.json
std::filesystem::path journalsFolder();         // <state>/Quorvex/Journals
std::filesystem::path temporaryFolderPath();    // <cache>/Quorvex/Temporary
std::filesystem::path defaultsFile();           // <config>/Quorvex/defaults.json

// Makes base/relative exist as a chain of private folders and returns it. Missing folders of
// base are created 0700 (base itself may be reached through links the user set up). Every
// component of relative is created 0700 when missing, must be a real folder (never a symbolic
// link) owned by this user, and has group and other access removed. Throws PrivateFolderError.
std::filesystem::path createPrivateFolder(const std::filesystem::path& base, const std::filesystem::path& relative);

// The private temporary folder, created on demand (throws PrivateFolderError).
std::filesystem::path temporaryFolder();

// "file://" and the path, every byte outside letters, digits and "-._~/" percent-encoded.
std::string encodedFileAddress(std::string_view bytes);
// The form a path takes where only UTF-8 text is stored (settings, journals): the path itself
// when it is UTF-8, else its encoded file address; a name that is not UTF-8 keeps its bytes.
std::string storedForm(std::string_view bytes);
// The bytes of a path from its stored form; a stored plain path is used as it is.
std::string fromStoredForm(std::string_view stored);

} // namespace Paths
} // namespace quorvex
