#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "Engine/FileWriter.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// The files Quorvex keeps for itself: the user defaults (settings, session, recent documents and
// per-file view states), the saved-pattern list, and each journal's "manifest.json", "ops" and
// "bytes". Anything may stand at their names (a folder, a FIFO, a device, a link to another of the
// user's files, a file of gigabytes), so every one of them is read here and only here: a regular
// file, opened without following a link and without blocking, of at most the size its kind can
// reach. They are written through FileWriter's temporary file and rename, never through a link at
// the final name: a link there is moved aside first, like any file that could not be used.
namespace StateFile {

// The largest file each kind may be; a larger one is refused before a byte of it is read.
// The user defaults hold a few hundred bytes per file ever opened (its view state).
inline constexpr int64_t settingsLimit = 16'777'216;
// A saved pattern is a few hundred bytes; this is tens of thousands of them.
inline constexpr int64_t savedPatternsLimit = 8'388'608;
// A path of at most 4,096 bytes, escaped, and a few numbers.
inline constexpr int64_t journalManifestLimit = 65'536;
// Every splice of an editing session, 21 bytes and 17 per piece; read whole to replay.
inline constexpr int64_t journalOperationsLimit = 1'073'741'824;
// The mirror of the add buffer, as large as the text the user typed or pasted; read in chunks.
inline constexpr int64_t journalBytesLimit = std::numeric_limits<int64_t>::max();

// The bits of a state file made new: the user's own.
inline constexpr mode_t privateMode = 0600;

// What reading found.
struct Contents {
    enum class State { missing, read, refused };
    State state = State::missing;
    std::string bytes;
    // When refused, why, to follow "it" in a sentence: "is not a regular file", "is a symbolic
    // link", "is larger than 16.8 MB", "cannot be read (Permission denied)".
    std::string problem;

    bool wasRead() const { return state == State::read; }
    bool isRefused() const { return state == State::refused; }
};

// The whole file, when it is a regular file (not reached through a link) of at most limit bytes.
// Nothing there (or no folder to hold it) is missing.
Contents read(const std::filesystem::path& path, int64_t limit);

// The same file handed to body in chunks of up to chunkLength bytes, for files too large to hold.
// The state is read when every chunk was handed over; bytes stays empty.
Contents readChunks(const std::filesystem::path& path, int64_t limit, std::size_t chunkLength,
                    const std::function<void(ByteView)>& body);

// Moves whatever stands at path (a file, folder, FIFO or link, never followed) to the first free
// name of "<path>.bak", "<path>.bak.1", …, never replacing an older one; its bits stay as they
// were. The new name, or nothing when it could not be moved.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path);
// The same, to the first free name of "<nameBase>.bak", "<nameBase>.bak.1", … instead (in
// nameBase's folder, which must be on path's file system).
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path, const std::filesystem::path& nameBase);
// Whether path's name is one that setAside gives: what stands there was set aside.
bool isSetAside(const std::filesystem::path& path);
// The name setAside would give what stands at path now: the first of those names that is free.
std::filesystem::path freeBackupName(const std::filesystem::path& path);

// Writes bytes as the whole new file at path through FileWriter::performWrite, with mode for a
// new file (an existing one keeps its bits). A symbolic link at path is set aside first and
// never written through; anything else that is not a regular file fails the write.
FileWriter::WriteResult write(const std::filesystem::path& path, ByteView bytes, mode_t mode = privateMode);

// "“path”", as the sentences about these files name them.
std::string quoted(const std::filesystem::path& path);

} // namespace StateFile
} // namespace quorvex
