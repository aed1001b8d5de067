#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvex {

// Reports changes to a file's path on the main queue, coalesced: a burst of events gives one
// onChange 0.15 s after its first event. Writes, growth, link-count and attribute changes of the
// file are changes; so is its deletion, a rename, or another file taking its place. After a
// delete or rename the watcher re-arms on the path 0.1 s later; while nothing is at the path it
// watches the parent folder (or, while that is missing too, tries again every 0.5 s) and reports
// one more change when a file appears there, so it never falls silent while it lives. Destroying
// the watcher (or stop()) disarms it; late events and timers then do nothing. Main thread only.
class FileWatcher {
public:
    static constexpr double coalescingDelay = 0.15;
    static constexpr double rearmDelay = 0.1;
    static constexpr double folderRetryDelay = 0.5;

    // Absent when the path cannot be watched now (nothing there, no inotify instance).
    static std::unique_ptr<FileWatcher> make(std::string path, std::function<void()> onChange);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    void stop();
    const std::string& path() const;
    // Watching the file itself (not waiting for the path to come back).
    bool isArmed() const;

    struct State;

private:
    explicit FileWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace quorvex
