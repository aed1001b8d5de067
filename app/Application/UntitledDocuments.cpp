/*
 * Manages a folder of placeholder files, from creating one to listing them and deleting those no
 * longer needed. placeholders() takes the listing that placeholdersWithText() and
 * removeUnusedPlaceholders() filter, and both rely on holdsText() to decide whether a file
 * matters. No list is cached: each call reads the folder again. Two static helpers choose a
 * language from the first bytes and a file name from a language.
 */
#include "Application/UntitledDocuments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "Engine/EditJournal.hpp"
#include "Engine/JournalRegistry.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UUID.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Creation time where the file system records one, else the last change; unreadable sorts first.
int64_t creationTime(const fs::path& path) {
    struct statx info {};
    // The link itself is examined, not its target. INT64_MIN is below any real time, which puts an
    // unreadable entry at the front.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return INT64_MIN;
    // A file system may leave the creation time out even when asked, so the returned mask decides
    // which stamp is valid.
    const statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
}

// Normalizing is purely textual, so "/a/./b" and "/a/b" match, but links are not resolved. Callers
// must normalize the other side of the comparison in the same way.
std::set<std::string> standardized(const std::vector<std::string>& paths) {
    std::set<std::string> result;
    for (const std::string& path : paths) result.insert(fs::path(path).lexically_normal().string());
    return result;
}

} // namespace

UntitledDocuments::UntitledDocuments(fs::path directory) : directory_(std::move(directory)) {}

std::optional<fs::path> UntitledDocuments::makePlaceholder() const {
    try {
        Paths::createPrivateFolder(directory_.parent_path(), directory_.filename());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    fs::path path = directory_ / UUID::random().text();
    // The file will hold what the user types: private, and never through a link or over a file.
    int descriptor = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::nullopt;
    ::close(descriptor);
    return path;
}

std::vector<fs::path> UntitledDocuments::placeholders() const {
    std::vector<std::pair<int64_t, fs::path>> found;
    std::error_code error;
    // Errors end the loop instead of throwing: a missing folder gives an empty list, and a failure
    // midway keeps what was found so far.
    for (fs::directory_iterator entry(directory_, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        // is_regular_file() follows links, so a link to a regular file would pass without the
        // second test.
        if (!entry->is_regular_file(statusError) || entry->is_symlink(statusError)) continue;
        found.emplace_back(creationTime(entry->path()), entry->path());
    }
    // Only the times are compared; entries with equal times stay in the order the folder gave
    // them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> result;
    for (auto& [time, path] : found) result.push_back(std::move(path));
    return result;
}

bool UntitledDocuments::holdsText(const fs::path& placeholder, const fs::path& journalRoot) {
    struct stat info {};
    // The size alone can't prove a placeholder empty, since unsaved typing is in the journal, so a
    // zero size or a failed lstat falls through to the journal check.
    if (::lstat(placeholder.c_str(), &info) == 0 && info.st_size > 0) return true;
    return EditJournal::hasPendingOperations(placeholder.string(), journalRoot);
}

std::vector<fs::path> UntitledDocuments::placeholdersWithText(const std::vector<std::string>& excluding,
                                                              const fs::path& journalRoot) const {
    std::set<std::string> left = standardized(excluding);
    std::vector<fs::path> result;
    for (const fs::path& placeholder : placeholders())
        if (!left.contains(placeholder.lexically_normal().string()) && holdsText(placeholder, journalRoot))
            result.push_back(placeholder);
    return result;
}

void UntitledDocuments::removeUnusedPlaceholders(const std::vector<std::string>& keeping, const fs::path& journalRoot) const {
    std::set<std::string> kept = standardized(keeping);
    for (const fs::path& placeholder : placeholders()) {
        // Another running Quorvex's untitled documents are that one's, even while they are empty.
        if (kept.contains(placeholder.lexically_normal().string()) || holdsText(placeholder, journalRoot) ||
            JournalRegistry::isHeldElsewhere(EditJournal::directory(placeholder.string(), journalRoot)))
            continue;
        std::error_code ignored;
        fs::remove(placeholder, ignored);
    }
}

std::string UntitledDocuments::suggestedFileName(const std::string& base, const Language& language) {
    static const std::map<std::string, std::string> preferredExtensions{
        {"xml", "xml"}, {"json", "json"}, {"markdown", "md"}, {"yaml", "yaml"}, {"shell", "sh"}, {"sql", "sql"}};
    auto found = preferredExtensions.find(language.identifier);
    return base + "." + (found == preferredExtensions.end() ? "txt" : found->second);
}

Language UntitledDocuments::language(ByteView head) {
    // The first match in registry order wins, so that order settles which language gets bytes that
    // several sniffers accept. Languages without a sniffer are passed over.
    for (const Language& candidate : LanguageRegistry::all())
        if (candidate.sniffer && candidate.sniffer(head)) return candidate;
    return Language::plain();
}

} // namespace quorvex
