#include "Platform/Paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::Paths {

namespace fs = std::filesystem;

namespace {

fs::path fromEnvironment(const char* name, const fs::path& fallbackUnderHome) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
    // The fallback must be relative: joining an absolute path with "/" would drop the home folder.
    return homeFolder() / fallbackUnderHome;
}

std::string describe(const fs::path& path, const char* problem) {
    return "The folder \u201C" + path.string() + "\u201D " + problem;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // Negative means that no descriptor is held.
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
    // With an error code a base that is missing or cannot be read gives false here instead of an
    // exception.
    if (!fs::is_directory(base, error)) {
        fs::create_directories(base, error);
        // create_directories uses the process umask; the XDG rules ask for 0700 on folders we make.
        if (error || !fs::is_directory(base)) throw PrivateFolderError(describe(base, "could not be created."));
        fs::permissions(base, fs::perms::owner_all, error);
    }
    // Opened without O_NOFOLLOW, since base itself may be a link; the components below it may not.
    Descriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0) throw PrivateFolderError(describe(base, "could not be opened."));

    // Walk with descriptors so that nothing can swap a component for a link between the checks.
    fs::path reached = base;
    for (const fs::path& component : relative) {
        // A trailing slash yields an empty last component: "Quorvex/" gives "Quorvex" and "".
        if (component.empty() || component == ".") continue;
        // A parent step would leave the chain of folders already checked.
        if (component == "..") throw PrivateFolderError(describe(reached / component, "is not a valid location."));
        reached /= component;
        const char* name = component.c_str();
        // EEXIST says only that the name is taken, by a folder, a file or a link; the open below
        // finds out which.
        if (::mkdirat(current.fd, name, 0700) != 0 && errno != EEXIST)
            throw PrivateFolderError(describe(reached, "could not be created."));
        int next = ::openat(current.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The open has already failed; this look at the name only chooses the message.
            struct stat status {};
            if (::fstatat(current.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                throw PrivateFolderError(describe(reached, "is a symbolic link."));
            throw PrivateFolderError(describe(reached, "is not a folder that can be opened."));
        }
        // The parent may be closed only now, after the child has been opened from it. The checks
        // that follow use the descriptor, so they judge the very folder that is held and not what
        // its name may point to by then.
        current.reset(next);
        struct stat status {};
        if (::fstat(current.fd, &status) != 0) throw PrivateFolderError(describe(reached, "could not be examined."));
        if (status.st_uid != ::geteuid()) throw PrivateFolderError(describe(reached, "belongs to another user."));
        // A mode of 0755 leaves 055 under the mask and is set to 0700; a mode of 0700 leaves 0 and
        // is not touched.
        if ((status.st_mode & 077) != 0 && ::fchmod(current.fd, 0700) != 0)
            throw PrivateFolderError(describe(reached, "could not be made private."));
    }
    return reached;
}

fs::path temporaryFolder() { return createPrivateFolder(cacheHome(), "Quorvex/Temporary"); }

std::string encodedFileAddress(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string address = "file://";
    for (const char c : bytes) {
        // Unsigned, so that the shift below gives 0 to 15: a space (0x20) becomes "%20", and the
        // byte 0xE9 becomes "%E9". A negative char would index outside the table.
        const auto byte = uint8_t(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            address.push_back(c);
        } else {
            address.push_back('%');
            address.push_back(hex[byte >> 4]);
            address.push_back(hex[byte & 0xF]);
        }
    }
    return address;
}

std::string storedForm(std::string_view bytes) {
    return UTF8::isValid(byteView(bytes)) ? std::string(bytes) : encodedFileAddress(bytes);
}

std::string fromStoredForm(std::string_view stored) {
    constexpr std::string_view scheme = "file://";
    if (!stored.starts_with(scheme)) return std::string(stored);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = scheme.size(); i < stored.size(); ++i) {
        // A percent sign without two hexadecimal digits after it, as in "%zz" or a final "%4", is
        // kept as it stands.
        if (stored[i] == '%' && i + 2 < stored.size() && digit(stored[i + 1]) >= 0 && digit(stored[i + 2]) >= 0) {
            // For "%C3" this is 12 * 16 + 3 = 195, the byte 0xC3.
            bytes.push_back(char(digit(stored[i + 1]) * 16 + digit(stored[i + 2])));
            // Passes the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            bytes.push_back(stored[i]);
        }
    }
    return bytes;
}

} // namespace quorvex::Paths
