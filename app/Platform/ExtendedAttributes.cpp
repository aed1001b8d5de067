/*
 * Makes an open file's extended attributes match those of the file at a path, and lists an open
 * file's attribute names. The system calls, which give a size first and the bytes second, are
 * wrapped as lambdas for readSized, and names splits a fetched listing into strings. carry takes
 * both listings before it changes anything, then sets what differs and removes what the path's
 * file lacks. An empty result from readSized leaves its cause in errno, which names and carry test
 * at once.
 */
#include "Platform/ExtendedAttributes.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace quorvex::ExtendedAttributes {

namespace {

// Reads a list or a value whose size is asked first (size 0), again when it grew in between.
std::optional<std::string> readSized(const std::function<ssize_t(char*, std::size_t)>& read) {
    // Bounded, so that a value growing between every pair of calls ends in failure instead of an
    // endless loop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string bytes(std::size_t(size), '\0');
        const ssize_t got = read(bytes.data(), bytes.size());
        if (got >= 0) {
            // It may have shrunk since it was sized: 20 bytes asked for and 12 got leaves 12.
            bytes.resize(std::size_t(got));
            return bytes;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

// The names of a list as listxattr gives it: each ends with a zero byte. A file system without
// extended attributes gives none.
std::optional<std::vector<std::string>> names(const std::function<ssize_t(char*, std::size_t)>& list) {
    std::optional<std::string> joined = readSized(list);
    if (!joined) {
        if (errno == ENOTSUP) return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> found;
    for (std::size_t at = 0; at < joined->size();) {
        const std::size_t end = joined->find('\0', at);
        if (end == std::string::npos) break;
        // For "user.a", zero, "user.b", zero, the first pass takes 0 to 6 and goes on at 7.
        if (end > at) found.push_back(joined->substr(at, end - at));
        at = end + 1;
    }
    return found;
}

} // namespace

bool carry(const std::string& path, int descriptor) {
    const auto theirs = names([&](char* out, std::size_t size) { return ::llistxattr(path.c_str(), out, size); });
    const auto ours = names([&](char* out, std::size_t size) { return ::flistxattr(descriptor, out, size); });
    if (!theirs || !ours) return false;
    for (const std::string& name : *theirs) {
        const auto value = readSized([&](char* out, std::size_t size) {
            return ::lgetxattr(path.c_str(), name.c_str(), out, size);
        });
        if (!value) {
            if (errno == ENODATA) continue; // taken away meanwhile
            return false;
        }
        const auto present = readSized([&](char* out, std::size_t size) {
            return ::fgetxattr(descriptor, name.c_str(), out, size);
        });
        // An attribute the descriptor lacks reads as nullopt, which differs from any value, even
        // an empty one, so it is set below.
        if (present == value) continue;
        if (::fsetxattr(descriptor, name.c_str(), value->data(), value->size(), 0) != 0) return false;
    }
    for (const std::string& name : *ours) {
        if (std::find(theirs->begin(), theirs->end(), name) != theirs->end()) continue;
        // ENODATA means it is already gone, which is what was wanted.
        if (::fremovexattr(descriptor, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return true;
}

std::vector<std::string> names(int descriptor) {
    return names([&](char* out, std::size_t size) { return ::flistxattr(descriptor, out, size); })
        .value_or(std::vector<std::string>{});
}

} // namespace quorvex::ExtendedAttributes
