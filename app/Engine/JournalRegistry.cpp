#include "Engine/JournalRegistry.hpp"

#include <map>
#include <mutex>

#include "Platform/Paths.hpp"

namespace quorvex {

namespace {

std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Registry key to the number of live journals on that folder; a key is present only while its
// count is 1 or more.
std::map<std::string, int>& instancesInUse() {
    static auto* instances = new std::map<std::string, int>;
    return *instances;
}

// Creates the folder and its missing parents 0700. Inside the state folder every level below it is
// checked to be a private folder of ours; elsewhere (tests) the folder itself is.
std::string createPrivateDirectories(const std::filesystem::path& directory) {
    std::filesystem::path base = Paths::stateHome();
    std::filesystem::path relative = directory.lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        base = directory.parent_path();
        relative = directory.filename();
    }
    try {
        Paths::createPrivateFolder(base, relative);
        return {};
    } catch (const PrivateFolderError& error) {
        return error.what();
    }
}

} // namespace

std::string JournalRegistry::key(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(directory, error);
    if (error) resolved = directory.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

JournalRegistry::Registration JournalRegistry::registerDirectory(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    std::string problem = createPrivateDirectories(directory);
    std::string folderKey = key(directory);
    ++instancesInUse()[folderKey];
    const bool ready = problem.empty();
    return {folderKey, ready, std::move(problem)};
}

void JournalRegistry::unregisterDirectory(const std::string& folderKey) {
    std::lock_guard lock(registryLock());
    auto& instances = instancesInUse();
    auto found = instances.find(folderKey);
    if (found == instances.end()) return;
    if (--found->second <= 0) instances.erase(found);
}

bool JournalRegistry::isInUse(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    return instancesInUse().count(key(directory)) > 0;
}

void JournalRegistry::removeUnlessInUse(const std::filesystem::path& directory) {
    std::lock_guard lock(registryLock());
    if (instancesInUse().count(key(directory)) > 0) return;
    std::error_code ignored;
    // remove_all never follows a symbolic link: a link is removed, not what it points to.
    std::filesystem::remove_all(directory, ignored);
}

} // namespace quorvex
