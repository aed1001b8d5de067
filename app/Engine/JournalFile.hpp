#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Plain file access for journal files: private (0600) files, never through a symbolic link, and
// writes that loop until every byte is written.
namespace JournalFile {

// Opens path for appending, creating it empty when missing; -1 on failure.
int openForAppend(const std::filesystem::path& path);
// Writes every byte, retrying short and interrupted writes; false (errno set) when the file takes
// no more.
bool writeAll(int descriptor, ByteView bytes);
// Whether journal writes are to fail now as on a full disk: a test hook, true while the file named
// by the environment variable QUORVEX_JOURNAL_FULL exists. Checked by writeAll and by the writes of
// the manifest and of kept copies.
bool isOutOfSpace();
// Replaces the file's contents by bytes (a plain write over it); false on any failure.
bool replaceContents(const std::filesystem::path& path, ByteView bytes);
// Cuts the file to length bytes; false on any failure.
bool truncate(const std::filesystem::path& path, int64_t length);
// Whether two paths hold the same bytes: both missing counts as the same; a file that is missing
// beside one that is not, or that is no regular file or cannot be read, as different.
bool sameContents(const std::filesystem::path& first, const std::filesystem::path& second);
// Reading is StateFile's, as for every file the application keeps for itself.
// The size of a regular file; absent when it is missing or cannot be examined.
std::optional<int64_t> size(const std::filesystem::path& path);
// The room a regular file takes on its disk; 0 when it is missing or cannot be examined.
int64_t allocatedSize(const std::filesystem::path& path);
void close(int& descriptor);

} // namespace JournalFile
} // namespace quorvex
