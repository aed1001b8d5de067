#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// Which file a path names: its device and inode, symbolic links followed. Two paths name the same
// file (through a link or a second hard link) exactly when their identities are equal.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    // Absent when the path's status cannot be read.
    static std::optional<FileIdentity> of(const std::string& path);
    // The index of the first path in paths that names the same file as path; absent when path's
    // identity cannot be read or none does. Paths whose status cannot be read are skipped.
    static std::optional<std::size_t> firstIndex(const std::string& path, const std::vector<std::string>& paths);

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace quorvex
