/*
 * Keeps the recent files as a list of strings in the user defaults, reading it afresh and writing
 * it back whole on each change.
 */
#include "Application/RecentDocuments.hpp"

#include <algorithm>
#include <filesystem>

#include "Platform/Paths.hpp"
#include "Settings/UserDefaults.hpp"

namespace quorvex {

void RecentDocuments::remember(const std::string& path) {
    namespace fs = std::filesystem;
    // Both folders are normalized first, so a path spelled with "." or ".." parts is still
    // recognized.
    if (fs::path(path).parent_path().lexically_normal() == Paths::untitledFolder().lexically_normal()) return;
    std::vector<std::string> list = paths();
    // Erasing first keeps a full list whole: reopening one of 15 leaves 14 and inserts 1. A new
    // path makes 16, and the resize drops the oldest.
    std::erase(list, path);
    list.insert(list.begin(), path);
    if (list.size() > maximumCount) list.resize(maximumCount);
    defaults_.setObject(key, list);
}

std::vector<std::string> RecentDocuments::paths() const {
    std::vector<std::string> list;
    // A missing list reads as empty, and entries that are not strings are skipped.
    if (auto stored = defaults_.arrayValue(key))
        for (const auto& entry : *stored)
            if (entry.is_string()) list.push_back(entry.get<std::string>());
    return list;
}

void RecentDocuments::clear() { defaults_.remove(key); }

} // namespace quorvex
