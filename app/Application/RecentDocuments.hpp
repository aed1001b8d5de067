#pragma once

#include <string>
#include <vector>

namespace quorvex {

class UserDefaults;

// The recently opened files of the Open Recent menu, kept in the user defaults under
// "QuorvexRecentDocuments": paths, newest first, at most 15, no duplicates. Files that are gone
// stay until the list is cleared or they are pushed out. Main thread only.
class RecentDocuments {
public:
    static constexpr const char* key = "QuorvexRecentDocuments";
    static constexpr std::size_t maximumCount = 15;

    explicit RecentDocuments(UserDefaults& defaults) : defaults_(defaults) {}

    // Moves path to the front. Placeholders of untitled documents never enter the list.
    void remember(const std::string& path);
    std::vector<std::string> paths() const;
    void clear();

private:
    UserDefaults& defaults_;
};

} // namespace quorvex
