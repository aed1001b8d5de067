#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Patterns/SavedPattern.hpp"

namespace quorvex {

// A failed write or move of the saved-pattern file; the message is the sentence shown.
class PatternLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's saved patterns, kept in one JSON file either in the application's data folder or in
// iCloud Drive. Every load, change and move is announced to the observers (see observe). Main
// thread only: the library has no lock.
class PatternLibrary {
public:
    static constexpr std::string_view didChangeNotification = "QuorvexPatternLibraryDidChange";
    static constexpr std::string_view fileName = "Saved Patterns.json";
    // Where a file that could not be read is kept before it is first replaced.
    static constexpr std::string_view backupFileName = "Saved Patterns.json.bak";
    // The remembered choice of iCloud Drive, a user default.
    static constexpr std::string_view keptInICloudKey = "QuorvexPatternsInICloudDrive";

    // Loads the file at once (and notifies).
    explicit PatternLibrary(std::filesystem::path fileURL);
    ~PatternLibrary();
    PatternLibrary(const PatternLibrary&) = delete;
    PatternLibrary& operator=(const PatternLibrary&) = delete;

    // The one library of the process, made at the default location on first use.
    static PatternLibrary& shared();
    // <data home>/Quorvex/Saved Patterns.json
    static std::filesystem::path defaultFileURL();
    // <iCloud Drive>/Quorvex/Saved Patterns.json, or none without an iCloud Drive folder.
    static std::optional<std::filesystem::path> iCloudFileURL(const std::filesystem::path& home);

    // How the remembered location choice is read and written; until set, a value in memory.
    struct LocationDefaults {
        std::function<bool()> read;
        std::function<void(bool)> write;
    };
    static void setLocationDefaults(LocationDefaults defaults);

    const std::vector<SavedPattern>& patterns() const { return patterns_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // True when the last load found something there that it could not use (see StateFile: a
    // regular file of at most StateFile::savedPatternsLimit, never through a link); it is moved to
    // backupFileName beside it (or the next free numbered name) before anything replaces it.
    bool isFileUnreadable() const { return unreadableFile_.has_value(); }
    // The name that file gets when it is moved aside, as things stand now; none while the file is
    // usable.
    std::optional<std::filesystem::path> unreadableFileBackup() const;
    // The sentence that tells the user so, naming the file; nothing while the file is usable.
    const std::optional<std::string>& unreadableNotice() const { return unreadableNotice_; }

    bool isKeptInICloud() const;
    // Moves the library to iCloud Drive or back and remembers the choice; nothing happens without
    // an iCloud Drive folder. Throws PatternLibraryError when the move fails.
    void setKeptInICloud(bool kept);
    // At launch: follows the remembered choice; errors are ignored.
    void adoptRememberedLocation();

    // When the application becomes active: reloads when the file changed since it was last read
    // or written.
    void reloadIfChangedOnDisk();
    // Reads the file again. A missing file empties the list; an unreadable one keeps it.
    void reload();

    // Each changes the list, writes the file and notifies even when the write failed; the
    // returned error is the write's.
    std::optional<PatternLibraryError> add(SavedPattern pattern);
    // Replaces the first record with the same id; an unknown id changes, writes and notifies
    // nothing.
    std::optional<PatternLibraryError> update(const SavedPattern& pattern);
    std::optional<PatternLibraryError> remove(const UUID& id);

    // A name no record carries yet: the text (cut to 32 characters and "…"), or "Pattern" for an
    // empty text, followed by " 2", " 3"… as needed.
    std::string suggestedName(std::string_view text) const;

    // The change notification: observer(library) runs after every load, change and move of any
    // library of the process, on the main thread; observers filter by the library they show.
    // Observing ends when the returned handle is destroyed.
    using Observer = std::function<void(PatternLibrary&)>;
    class Observation {
    public:
        Observation() = default;
        explicit Observation(uint64_t token) : token_(token) {}
        ~Observation();
        Observation(Observation&& other) noexcept : token_(other.token_) { other.token_ = 0; }
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

    private:
        uint64_t token_ = 0;
    };
    [[nodiscard]] static Observation observe(Observer observer);

    // Identity of the file as last seen: a rewrite changes the time, and an atomic replacement
    // also the inode, so a change is seen even within the clock's granularity.
    struct FileStamp {
        int64_t modificationNanoseconds = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

private:
    void write();
    void relocate(const std::filesystem::path& target);
    void notify();
    void backUpUnreadableFile();
    std::optional<PatternLibraryError> writeAndNotify();
    static std::optional<FileStamp> modificationDate(const std::filesystem::path& file);

    std::filesystem::path fileURL_;
    std::vector<SavedPattern> patterns_;
    std::optional<FileStamp> loadedModificationDate_;
    std::optional<std::filesystem::path> unreadableFile_;
    std::optional<std::string> unreadableNotice_;
    Observation siblings_;
};

} // namespace quorvex
