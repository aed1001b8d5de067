#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvex {

// A private folder that this process is using, locked (flock) for as long as the object lives, so
// that the launch sweep of any other Quorvex of the user's leaves it alone. The lock goes with the
// process, so what a killed process left is free to be swept.
class HeldFolder {
public:
    // Locks the folder (never through a link); nothing when it cannot be opened or another
    // process holds it.
    static std::optional<HeldFolder> hold(const std::filesystem::path& folder);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    ~HeldFolder();

    // Removes, with everything in them, the folders in parent whose names begin with prefix, that
    // were last modified before now - olderThan (a folder being made is young) and that no live
    // process holds. Never follows a symbolic link; ignores every error.
    static void removeAbandoned(const std::filesystem::path& parent, std::string_view prefix,
                                std::chrono::seconds olderThan, std::chrono::system_clock::time_point now);

private:
    explicit HeldFolder(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

} // namespace quorvex
