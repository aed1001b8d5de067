#pragma once

#include <filesystem>
#include <string>

namespace quorvex {

// The journal folders in use by live journals of this process, so that the launch sweep never
// removes a folder a document is writing to. A folder in use is also locked (flock) for as long as
// a journal of this process holds it, so that another running Quorvex (started with another
// runtime folder, or by the same user on another display) neither writes into it, judges it, nor
// removes it. Thread-safe.
class JournalRegistry {
public:
    // The folder's key: its path with symbolic links resolved and dot, dot-dot and repeated
    // separators removed.
    static std::string key(const std::filesystem::path& directory);

    struct Registration {
        std::string key;
        // False when the folder could not be made, or is not a private folder of this user (a
        // symbolic link, someone else's): the journal then writes nothing into it.
        bool folderReady = false;
        // Why not, as a sentence naming the folder; empty when ready.
        std::string problem;
        // Another process holds the folder's lock: the journal must leave its files alone.
        bool heldElsewhere = false;
        // Not ready because of the folder itself, in a folder of journals that is this user's: it is
        // another user's, a symbolic link or no folder. The journal must leave it alone; a folder
        // of another name may serve.
        bool foreign = false;
    };
    // Creates the folder (0700) with its missing parents, counts one more journal on it, takes
    // its lock with the first one, and returns its key. A folder that cannot be created or locked
    // is still counted.
    static Registration registerDirectory(const std::filesystem::path& directory);
    // Counts one journal fewer on the key, letting go of the lock with the last one; a key that was
    // never registered leaves nothing behind.
    static void unregisterDirectory(const std::string& key);
    static bool isInUse(const std::filesystem::path& directory);
    // Whether a journal of another process holds the folder now.
    static bool isHeldElsewhere(const std::filesystem::path& directory);
    // Removes the folder with everything in it unless a journal of this process or another process
    // holds it. The test and the removal happen under both locks, so no journal can take the folder
    // in between.
    static void removeUnlessInUse(const std::filesystem::path& directory);
};

} // namespace quorvex
