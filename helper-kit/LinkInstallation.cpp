#include "helper-kit/LinkInstallation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <variant>

namespace quorvex::LinkInstallation {

namespace {

Refusal failure(const std::string& what, const std::string& path, int error) {
    return {Refusal::Kind::failed, what + " " + path + ": " + std::strerror(error)};
}

Refusal notALink(const std::string& destination) {
    return {Refusal::Kind::failed, "cannot replace " + destination + ": it is not a symbolic link"};
}

// The path with "." components and repeated separators removed; ".." is refused before this.
std::string standardized(std::string_view path) {
    std::string result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            result += '/';
            result += component;
        }
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An absolute path naming an executable regular file.
bool isExecutableFile(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the folder (absolute, standardized) one component at a time from "/". With the user's
// own rights missing components are created with default permissions. On another user's request
// nothing is created, a missing folder is refused by name, and no component may be a link: each
// is opened without following one, so the folder opened is the folder checked.
std::variant<Descriptor, Refusal> openFolder(const std::string& folder, bool onRequest) {
    Descriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return failure("cannot open the folder", "/", errno);
    const bool refuseLinks = onRequest;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLinks ? O_NOFOLLOW : 0);
    std::string walked;
    size_t start = 1;
    while (start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        std::string name = folder.substr(start, end - start);
        start = end + 1;
        walked += "/" + name;
        int fd = ::openat(current.get(), name.c_str(), flags);
        if (fd < 0 && errno == ENOENT && onRequest)
            return Refusal{Refusal::Kind::failed, "the folder " + folder + " does not exist"};
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return failure("cannot create the folder", walked, errno);
            fd = ::openat(current.get(), name.c_str(), flags);
        }
        if (fd < 0) {
            int error = errno;
            struct stat info;
            // A link where a folder was met, or a folder there again by now: it was swapped.
            bool swapped = (error == ELOOP || error == ENOTDIR) &&
                           ::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode));
            if (refuseLinks && swapped)
                return Refusal{Refusal::Kind::failed, "cannot use the folder " + walked + ": it is a symbolic link"};
            return failure(error == ENOTDIR ? "cannot create the folder" : "cannot open the folder", walked, error);
        }
        current = Descriptor(fd);
    }
    return current;
}

// A symbolic link this run made, by its name in the folder and the file it is: whatever stands
// under that name later is moved or removed only while it is still that file.
struct MadeLink {
    std::string name;
    dev_t device;
    ino_t inode;
};

std::function<void(PlacementStep)>& stepHook() {
    static std::function<void(PlacementStep)> hook;
    return hook;
}

void reach(PlacementStep step) {
    if (stepHook()) stepHook()(step);
}

bool isMadeLinkAt(int folder, const char* name, const MadeLink& made) {
    struct stat info;
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
           info.st_dev == made.device && info.st_ino == made.inode;
}

// The symbolic link under the name holds exactly the content.
bool holds(int folder, const char* name, const std::string& content) {
    std::string read(content.size() + 1, '\0');
    ssize_t length = ::readlinkat(folder, name, read.data(), read.size());
    return length >= 0 && static_cast<size_t>(length) == content.size() && read.compare(0, content.size(), content) == 0;
}

// What came of making the link under a temporary name: the link, or the errno of why not; with
// neither, the name was made but what stood under it when it was examined was not that link.
struct Temporary {
    std::optional<MadeLink> made;
    std::string name;
    int error = 0;
};

// A fresh symbolic link with the given content under a temporary name in the folder.
Temporary temporaryLink(int folder, const std::string& content) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = std::string(linkName) + ".quorvex-tmp-";
        for (int i = 0; i < 10; ++i) name += digits[generator() % (sizeof digits - 1)];
        if (::symlinkat(content.c_str(), folder, name.c_str()) == 0) {
            reach(PlacementStep::examine);
            // The file recorded must be a link holding the content: anything else put under the
            // name since it was made is someone else's.
            struct stat info;
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {{}, name, errno};
            if (!S_ISLNK(info.st_mode) || !holds(folder, name.c_str(), content)) return {{}, name, 0};
            return {MadeLink{name, info.st_dev, info.st_ino}, name, 0};
        }
        if (errno != EEXIST) return {{}, {}, errno};
    }
    return {{}, {}, EEXIST};
}

// Removes the temporary name while it still holds the link that was made there; true when
// nothing of anyone else's is left under it.
bool removeMadeLink(int folder, const MadeLink& made) {
    struct stat info;
    if (::fstatat(folder, made.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode) || info.st_dev != made.device || info.st_ino != made.inode) return false;
    return ::unlinkat(folder, made.name.c_str(), 0) == 0 || errno == ENOENT;
}

// What may be replaced at the link's name: on request only a symbolic link; with the user's own
// rights a regular file too.
bool isReplaceable(const struct stat& info, bool onRequest) {
    return S_ISLNK(info.st_mode) || (!onRequest && S_ISREG(info.st_mode));
}

// How moving the temporary link to the link's name ended. `taken`: something else stood under
// the temporary name and was left there; `takenAndMoved`: it could not be put back and stands at
// the link's name; `notReplaceable`: what stands at the link's name may not be replaced.
enum class Move { placed, failed, notReplaceable, taken, takenAndMoved };

struct MoveResult {
    Move outcome;
    int error = 0;
};

// A rename without replacing anything, or where the file system cannot promise that, a plain one
// after a fresh look.
bool renameWithoutReplacing(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    struct stat info;
    return errno == EINVAL && ::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
           ::renameat(folder, from, folder, to) == 0;
}

// After a rename that took the temporary name's entry to the link's name: when that entry was not
// the link made, it goes back under the temporary name, replacing nothing that came there meanwhile.
MoveResult checkedMove(int folder, const MadeLink& made) {
    if (isMadeLinkAt(folder, linkName.data(), made)) return {Move::placed};
    return {renameWithoutReplacing(folder, linkName.data(), made.name.c_str()) ? Move::taken : Move::takenAndMoved};
}

// Puts the temporary link at the link's name when nothing or something replaceable is there. The
// entry found is exchanged, never overwritten, so anything that may not be replaced and appeared
// since it was examined goes back untouched; when its name is taken or gone by then, it stays
// under the temporary name for the caller to report. Whatever went to the link's name is checked
// to be the link made, and put back when it is not. Where the file system cannot exchange, a
// plain rename follows a fresh check.
MoveResult moveIntoPlace(int folder, const MadeLink& made, bool onRequest) {
    const char* name = linkName.data();
    const char* temporary = made.name.c_str();
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) return checkedMove(folder, made);
        if (errno == EINVAL) {
            if (!isMadeLinkAt(folder, temporary, made)) return {Move::taken};
            struct stat info;
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !isReplaceable(info, onRequest))
                return {Move::notReplaceable};
            if (::renameat(folder, temporary, folder, name) != 0) return {Move::failed, errno};
            return checkedMove(folder, made);
        }
        if (errno != EEXIST) return {Move::failed, errno};
        if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT) continue; // gone meanwhile: create it afresh
            return {Move::failed, errno};
        }
        // What was under the temporary name now stands at the link's name, and the reverse.
        if (!isMadeLinkAt(folder, name, made)) {
            bool back = ::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0;
            return {back ? Move::taken : Move::takenAndMoved};
        }
        struct stat info;
        if (::fstatat(folder, temporary, &info, AT_SYMLINK_NOFOLLOW) == 0 && isReplaceable(info, onRequest)) {
            ::unlinkat(folder, temporary, 0);
            return {Move::placed};
        }
        reach(PlacementStep::swapBack);
        // Back where it was; when its name is free by now, it goes there without replacing
        // anything that came meanwhile.
        if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) != 0 && errno == ENOENT)
            ::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
        return {Move::notReplaceable};
    }
    return {Move::notReplaceable};
}

// Where the link goes, what it holds, and whether it is made for another user (no links on the
// way to the folder, only a link is replaced).
struct Placement {
    std::string destination; // standardized
    std::string content;
    bool onRequest;
};

Refusal notReplaceable(const std::string& destination, bool onRequest) {
    if (onRequest) return notALink(destination);
    return {Refusal::Kind::failed, "cannot replace " + destination + ": not a file or a link"};
}

Refusal temporaryNameTaken(const std::string& destination, const std::string& temporary, bool moved) {
    return {Refusal::Kind::failed, "cannot create the link " + destination + ": its temporary name " +
                                       parentOf(destination) + "/" + temporary +
                                       " was taken by something else meanwhile, which " +
                                       (moved ? "is now at " + destination : std::string("was left there"))};
}

std::optional<Refusal> placeLink(const Placement& placement) {
    const std::string& destination = placement.destination;
    auto opened = openFolder(parentOf(destination), placement.onRequest);
    if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
    int folder = std::get<Descriptor>(opened).get();
    const std::string name(linkName);

    struct stat existing;
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // A folder, device or socket may hold someone's data; on request, so may a file.
        if (S_ISDIR(existing.st_mode)) return failure("cannot replace", destination, EISDIR);
        if (placement.onRequest && !S_ISLNK(existing.st_mode)) return notALink(destination);
        if (!isReplaceable(existing, placement.onRequest)) return notReplaceable(destination, placement.onRequest);
    } else if (errno != ENOENT) {
        return failure("cannot examine", destination, errno);
    }

    // The link appears complete under its final name in one rename, so the destination is never
    // missing or half-made.
    auto temporary = temporaryLink(folder, placement.content);
    if (!temporary.made && temporary.error == 0) return temporaryNameTaken(destination, temporary.name, false);
    if (!temporary.made) return failure("cannot create the link", destination, temporary.error);
    const MadeLink& made = *temporary.made;
    reach(PlacementStep::move);
    MoveResult move = moveIntoPlace(folder, made, placement.onRequest);
    switch (move.outcome) {
    case Move::placed: return std::nullopt;
    case Move::taken:
    case Move::takenAndMoved: return temporaryNameTaken(destination, made.name, move.outcome == Move::takenAndMoved);
    case Move::notReplaceable:
    case Move::failed: break;
    }
    // Whatever else stands under the temporary name by now was put there by someone else: it
    // stays, and the refusal says where.
    if (!removeMadeLink(folder, made)) {
        return Refusal{Refusal::Kind::failed, "cannot replace " + destination +
                                                  ": it changed meanwhile; what stood there is now " +
                                                  parentOf(destination) + "/" + made.name};
    }
    if (move.outcome == Move::notReplaceable) return notReplaceable(destination, placement.onRequest);
    return failure("cannot create the link", destination, move.error);
}

// Root owns it and no one else may change what it holds: not writable by group or others, or
// a sticky folder, where no one else may rename or remove root's entries.
bool onlyRootChanges(const struct stat& info, bool folder) {
    if (info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return folder && (info.st_mode & S_ISVTX) != 0;
}

// The installed tool's path, resolved once, when it is an executable regular file that only root
// can change, reached through folders only root can change, and the path sent names that same
// file. Every check is made on what was opened, one component at a time without following a
// link, so what the link will name is what was checked and stays so.
std::optional<std::string> installedToolPath(std::string_view toolPath, std::string_view installedTool) {
    std::string tool(toolPath), installed(installedTool);
    if (tool.empty() || tool.front() != '/' || tool.find('\0') != std::string::npos) return std::nullopt;
    if (installed.find('\0') != std::string::npos) return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(installed.c_str(), resolved)) return std::nullopt;
    const std::string path = resolved;
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (current.get() < 0 || ::fstat(current.get(), &info) != 0 || !onlyRootChanges(info, true)) return std::nullopt;
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        std::string name = path.substr(start, end - start);
        start = end + 1;
        Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
        if (next.get() < 0 || ::fstat(next.get(), &info) != 0 || !onlyRootChanges(info, !last)) return std::nullopt;
        current = std::move(next);
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) return std::nullopt;
    struct stat sent;
    if (::stat(tool.c_str(), &sent) != 0 || sent.st_dev != info.st_dev || sent.st_ino != info.st_ino) return std::nullopt;
    return path;
}
} // namespace

std::string quotedCase(std::string_view name, std::string_view payload) {
    std::string text(name);
    text += "(\"";
    for (char c : payload) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

std::optional<Refusal> parseRefusal(std::string_view text) {
    static constexpr std::pair<std::string_view, Refusal::Kind> kinds[] = {
        {"destinationNotPermitted", Refusal::Kind::destinationNotPermitted},
        {"toolMissing", Refusal::Kind::toolMissing},
        {"failed", Refusal::Kind::failed}};
    for (const auto& [name, kind] : kinds) {
        if (!text.starts_with(name)) continue;
        std::string_view rest = text.substr(name.size());
        if (!rest.starts_with("(\"") || !rest.ends_with("\")") || rest.size() < 4) return std::nullopt;
        rest = rest.substr(2, rest.size() - 4);
        std::string payload;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '"') return std::nullopt;
            if (rest[i] == '\\' && ++i == rest.size()) return std::nullopt;
            payload += rest[i];
        }
        return Refusal{kind, payload};
    }
    return std::nullopt;
}

std::string Refusal::text() const {
    switch (kind) {
    case Kind::destinationNotPermitted: return quotedCase("destinationNotPermitted", payload);
    case Kind::toolMissing: return quotedCase("toolMissing", payload);
    case Kind::failed: return quotedCase("failed", payload);
    }
    return {};
}

bool isPermitted(std::string_view destinationPath, const std::vector<std::string>& permittedDirectories) {
    if (destinationPath.empty() || destinationPath.front() != '/') return false;
    if (destinationPath.find("..") != std::string_view::npos) return false;
    if (destinationPath.find('\0') != std::string_view::npos) return false;
    // Named as passed: "quorvex/" or "quorvex/." would name the same entry as a folder.
    const size_t nameAt = destinationPath.size() - std::min(destinationPath.size(), linkName.size());
    if (!destinationPath.ends_with(linkName) || nameAt == 0 || destinationPath[nameAt - 1] != '/') return false;
    std::string path = standardized(destinationPath);
    if (path == "/" || path.substr(path.rfind('/') + 1) != linkName) return false;
    std::string parent = parentOf(path);
    for (const auto& permitted : permittedDirectories) {
        if (parent == permitted) return true;
    }
    return false;
}

void setStepHook(std::function<void(PlacementStep)> hook) {
    stepHook() = std::move(hook);
}

bool isInstalledTool(std::string_view toolPath, std::string_view installedTool) {
    return installedToolPath(toolPath, installedTool).has_value();
}

std::optional<Refusal> install(std::string_view toolPath, std::string_view destinationPath,
                               const std::vector<std::string>& permittedDirectories) {
    if (!isPermitted(destinationPath, permittedDirectories))
        return Refusal{Refusal::Kind::destinationNotPermitted, std::string(destinationPath)};
    std::string tool(toolPath);
    if (!isExecutableFile(tool)) return Refusal{Refusal::Kind::toolMissing, tool};
    return placeLink({standardized(destinationPath), tool, false});
}

std::optional<Refusal> installOnRequest(std::string_view toolPath, std::string_view destinationPath,
                                        const std::vector<std::string>& permittedDirectories,
                                        std::string_view installedTool) {
    if (!isPermitted(destinationPath, permittedDirectories))
        return Refusal{Refusal::Kind::destinationNotPermitted, std::string(destinationPath)};
    // The link holds the path that was checked, never one resolved again later.
    auto installed = installedToolPath(toolPath, installedTool);
    if (!installed) return Refusal{Refusal::Kind::toolMissing, std::string(toolPath)};
    return placeLink({standardized(destinationPath), *installed, true});
}

} // namespace quorvex::LinkInstallation
