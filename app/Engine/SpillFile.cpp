/*
 * Stores bytes by appending to an unnamed file and hands them back by offset, either straight from
 * the descriptor or through a bounded cache of whole pages. create prepares the folder, obtains
 * the descriptor and gives it to the object, which closes it on destruction. count_ decides what
 * is valid: it moves after a complete append, so whatever a failed write left beyond it is
 * overwritten by the next one. Bytes below count_ are not rewritten, so a cached page cannot go
 * stale. cachedPages_ and recentPageIndexes_ list the same pages and must change together.
 */
#include "Engine/SpillFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "Platform/Paths.hpp"
#include "Storage/AddedByteStore.hpp"

namespace quorvex {

namespace {

constexpr const char* readErrorMessage = "The edited text could not be read back from its temporary file.";

// A fresh name in the standard upper-case UUID form, for file systems without unnamed files.
std::string randomFileName() {
    std::random_device device;
    uint8_t value[16];
    for (auto& byte : value) byte = static_cast<uint8_t>(device());
    // These two lines set the version 4 and variant bits of a random UUID: 0xF7 becomes 0x47 in
    // byte 6 and 0xB7 in byte 8.
    value[6] = (value[6] & 0x0F) | 0x40;
    value[8] = (value[8] & 0x3F) | 0x80;
    // Room for 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  value[0], value[1], value[2], value[3], value[4], value[5], value[6], value[7], value[8],
                  value[9], value[10], value[11], value[12], value[13], value[14], value[15]);
    return text;
}

// Opens folder itself, never through a symbolic link; -1 when it cannot.
int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes folder exist as a private folder of this user and opens it; -1 when that fails. Below the
// cache home every component is checked, else only the folder itself.
int openPrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path base = Paths::cacheHome();
    std::filesystem::path relative = folder.lexically_relative(base);
    // An empty result means the paths are unrelated, "." the cache home itself, and a leading ".."
    // a folder outside it. With a cache home of /h/.cache, /h/.cache/a/b gives a/b and is kept,
    // while /tmp/x gives ../../tmp/x and is split into /tmp and x.
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        base = folder.parent_path();
        relative = folder.filename();
    }
    try {
        Paths::createPrivateFolder(base, relative);
    } catch (const PrivateFolderError&) {
        return -1;
    }
    return openFolder(folder);
}

} // namespace

std::shared_ptr<const SpillFile::SystemCalls> SpillFile::SystemCalls::standard() {
    static const auto calls = std::make_shared<const SystemCalls>(SystemCalls{
        [](int fd, const void* data, size_t count, off_t offset) { return ::pwrite(fd, data, count, offset); },
        [](int fd, void* data, size_t count, off_t offset) { return ::pread(fd, data, count, offset); },
        [](int folder) { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); },
    });
    return calls;
}

std::unique_ptr<SpillFile> SpillFile::create(const std::filesystem::path& folder,
                                             std::shared_ptr<const SystemCalls> calls) {
    if (!calls) calls = SystemCalls::standard();
    int folderDescriptor = openPrivateFolder(folder);
    if (folderDescriptor < 0) return nullptr;
    int descriptor = calls->openUnnamed(folderDescriptor);
    if (descriptor < 0) {
        // The file system has no unnamed files: create a file and remove its name at once.
        std::string name = randomFileName();
        // O_EXCL makes a name that is already taken fail instead of opening someone else's file.
        // Both calls go through the folder descriptor, so they act on the folder just opened even
        // if its path has since been replaced.
        descriptor = ::openat(folderDescriptor, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) ::unlinkat(folderDescriptor, name.c_str(), 0);
    }
    ::close(folderDescriptor);
    if (descriptor < 0) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<SpillFile>(new SpillFile(descriptor, std::move(calls)));
}

SpillFile::SpillFile(int descriptor, std::shared_ptr<const SystemCalls> calls)
    : descriptor_(descriptor), calls_(std::move(calls)) {}

SpillFile::~SpillFile() { ::close(descriptor_); }

bool SpillFile::append(ByteView bytes) {
    size_t written = 0;
    // A call may write only part: with count_ at 100 and 50 bytes to add, a first result of 30
    // makes the next call write 20 bytes at offset 130. Empty input makes no call and succeeds.
    while (written < bytes.size()) {
        ssize_t result = calls_->pwrite(descriptor_, bytes.data() + written, bytes.size() - written,
                                        static_cast<off_t>(count_ + static_cast<int64_t>(written)));
        if (result > 0) {
            written += static_cast<size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            // A result of zero also counts as failure, otherwise the loop could spin without
            // progress.
            return false;
        }
    }
    count_ += static_cast<int64_t>(bytes.size());
    return true;
}

bool SpillFile::readFully(ByteRange range, uint8_t* destination) const {
    int64_t done = 0;
    while (done < range.count()) {
        ssize_t result = calls_->pread(descriptor_, destination + done, static_cast<size_t>(range.count() - done),
                                       static_cast<off_t>(range.lowerBound + done));
        // Zero means the end of the file came before the range was filled, which is reported as
        // failure like any error except an interruption.
        if (result > 0) {
            done += result;
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

Bytes SpillFile::directBytes(ByteRange range) const {
    Bytes result(static_cast<size_t>(range.count()));
    if (!readFully(range, result.data())) throw AddedBytesReadError(readErrorMessage);
    return result;
}

Bytes SpillFile::cachedBytes(ByteRange range) {
    Bytes result;
    result.reserve(static_cast<size_t>(range.count()));
    int64_t position = range.lowerBound;
    // Each round copies what one page holds of the range. For [65,000, 70,000) the first round
    // takes 536 bytes from page 0 and the second 4,464 from page 1.
    while (position < range.upperBound) {
        int64_t index = position / pageSize;
        int64_t pageStart = index * pageSize;
        Bytes uncached;
        // Points either into the map or at uncached, which is declared out here so that it
        // outlives the branch that fills it.
        const Bytes* page;
        if (auto found = cachedPages_.find(index); found != cachedPages_.end()) {
            markRecent(index);
            page = &found->second;
        } else {
            // Only complete pages are cached: a partial last page would change as the file grows.
            uncached = directBytes({pageStart, std::min(pageStart + pageSize, count_)});
            if (static_cast<int64_t>(uncached.size()) == pageSize) {
                cache(std::move(uncached), index);
                // uncached has been moved from, so the bytes are now reached through the map.
                // cache evicts before it inserts, so this page is still there.
                page = &cachedPages_.at(index);
            } else {
                page = &uncached;
            }
        }
        int64_t take = std::min(pageStart + static_cast<int64_t>(page->size()), range.upperBound);
        result.insert(result.end(), page->begin() + (position - pageStart), page->begin() + (take - pageStart));
        position = take;
    }
    return result;
}

void SpillFile::markRecent(int64_t pageIndex) {
    // Searched from the back, where recently used pages are. A reverse iterator's base() is one
    // element further on, hence std::next before erasing. Marking 7 in {3, 7, 9} leaves {3, 9, 7}.
    auto found = std::find(recentPageIndexes_.rbegin(), recentPageIndexes_.rend(), pageIndex);
    if (found != recentPageIndexes_.rend()) recentPageIndexes_.erase(std::next(found).base());
    recentPageIndexes_.push_back(pageIndex);
}

void SpillFile::cache(Bytes page, int64_t pageIndex) {
    // Called only for a page that is not cached: a second entry for the same index would break the
    // match between list and map. The front of the list is the page unused for longest.
    if (static_cast<int>(recentPageIndexes_.size()) >= maximumCachedPages) {
        cachedPages_.erase(recentPageIndexes_.front());
        recentPageIndexes_.erase(recentPageIndexes_.begin());
    }
    cachedPages_[pageIndex] = std::move(page);
    recentPageIndexes_.push_back(pageIndex);
}

void SpillFile::removeLeftovers(const std::filesystem::path& folder, double olderThanSeconds,
                                std::chrono::system_clock::time_point now) {
    int folderDescriptor = openFolder(folder);
    if (folderDescriptor < 0) return;
    // On success the stream owns the descriptor and closedir closes it; until then fstatat and
    // unlinkat may go on using it.
    DIR* listing = ::fdopendir(folderDescriptor);
    if (!listing) {
        ::close(folderDescriptor);
        return;
    }
    auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(olderThanSeconds));
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Only regular files are ours to remove; links, folders and anything unreadable stay.
        struct stat status {};
        if (::fstatat(folderDescriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        // A file modified exactly at the cutoff stays. Names are not tested, so the folder must
        // hold nothing else worth keeping.
        if (modified < cutoff) ::unlinkat(folderDescriptor, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace quorvex
