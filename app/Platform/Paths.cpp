#include "Platform/Paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvex::Paths {

namespace fs = std::filesystem;

namespace {

fs::path fromEnvironment(const char* name, const fs::path& fallbackUnderHome) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
    return homeFolder() / fallbackUnderHome;
}

std::string describe(const fs::path& path, const char* problem) {
    return "The folder \u201C" + path.string() + "\u201D " + problem;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() { if (fd >= 0) ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int value) { if (fd >= 0) ::close(fd); fd = value; }
};

} // namespace

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
    return fs::path("/");
}

fs::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
fs::path stateHome() { return fromEnvironment("XDG_STATE_HOME", ".local/state"); }
fs::path cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
fs::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

fs::path applicationDataFolder() { return dataHome() / "Quorvex"; }
fs::path untitledFolder() { return applicationDataFolder() / "Untitled"; }
fs::path savedPatternsFile() { return applicationDataFolder() / "Saved Patterns.json"; }
fs::path journalsFolder() { return stateHome() / "Quorvex" / "Journals"; }
fs::path temporaryFolderPath() { return cacheHome() / "Quorvex" / "Temporary"; }
fs::path defaultsFile() { return configHome() / "Quorvex" / "defaults.json"; }

fs::path createPrivateFolder(const fs::path& base, const fs::path& relative) {
    std::error_code error;
    if (!fs::is_directory(base, error)) {
        fs::create_directories(base, error);
        // create_directories uses the process umask; the XDG rules ask for 0700 on folders we make.
        if (error || !fs::is_directory(base)) throw PrivateFolderError(describe(base, "could not be created."));
        fs::permissions(base, fs::perms::owner_all, error);
    }
    Descriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0) throw PrivateFolderError(describe(base, "could not be opened."));

    // Walk with descriptors so that nothing can swap a component for a link between the checks.
    fs::path reached = base;
    for (const fs::path& component : relative) {
        if (component.empty() || component == ".") continue;
        if (component == "..") throw PrivateFolderError(describe(reached / component, "is not a valid location."));
        reached /= component;
        const char* name = component.c_str();
        if (::mkdirat(current.fd, name, 0700) != 0 && errno != EEXIST)
            throw PrivateFolderError(describe(reached, "could not be created."));
        int next = ::openat(current.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat status {};
            if (::fstatat(current.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                throw PrivateFolderError(describe(reached, "is a symbolic link."));
            throw PrivateFolderError(describe(reached, "is not a folder that can be opened."));
        }
        current.reset(next);
        struct stat status {};
        if (::fstat(current.fd, &status) != 0) throw PrivateFolderError(describe(reached, "could not be examined."));
        if (status.st_uid != ::geteuid()) throw PrivateFolderError(describe(reached, "belongs to another user."));
        if ((status.st_mode & 077) != 0 && ::fchmod(current.fd, 0700) != 0)
            throw PrivateFolderError(describe(reached, "could not be made private."));
    }
    return reached;
}

fs::path temporaryFolder() { return createPrivateFolder(cacheHome(), "Quorvex/Temporary"); }

} // namespace quorvex::Paths
