#include "Engine/FileWatcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "Engine/FileIdentity.hpp"
#include "Platform/Dispatch.hpp"

namespace quorvex {

namespace {

constexpr uint32_t fileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t folderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t goneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

struct Event {
    int watch;
    uint32_t mask;
    std::string name;
};

std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Everything but the descriptors' reading lives on the main thread. A reader thread waits on the
// inotify descriptor and posts what it reads to the main queue; main-queue work and timers hold
// the state weakly, so a destroyed watcher's late events and timers do nothing.
struct FileWatcher::State : std::enable_shared_from_this<FileWatcher::State> {
    std::string path;
    std::string folder;
    std::string name;
    std::function<void()> onChange;
    int inotify = -1;
    int wake[2] = {-1, -1};
    std::thread reader;
    int fileWatch = -1;
    int folderWatch = -1;
    std::optional<FileIdentity> identity;
    bool notifyPending = false;
    bool rearmPending = false;
    bool waiting = false; // nothing was at the path when the watcher last tried to re-arm
    bool stopped = false;

    ~State() {
        if (inotify >= 0) ::close(inotify);
        if (wake[0] >= 0) ::close(wake[0]);
        if (wake[1] >= 0) ::close(wake[1]);
    }

    void startReader() {
        std::weak_ptr<State> weak = weak_from_this();
        const int descriptor = inotify;
        const int stop = wake[0];
        reader = std::thread([weak, descriptor, stop] {
            alignas(inotify_event) char buffer[16 * 1024];
            for (;;) {
                pollfd waits[2] = {{descriptor, POLLIN, 0}, {stop, POLLIN, 0}};
                if (::poll(waits, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (waits[1].revents) return;
                const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
                if (length <= 0) {
                    if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                    return;
                }
                std::vector<Event> events;
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    events.push_back({event->wd, event->mask, event->len ? std::string(event->name) : std::string()});
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
                Dispatch::asyncMain([weak, events = std::move(events)] {
                    if (auto state = weak.lock()) state->handle(events);
                });
            }
        });
    }

    void stopReader() {
        if (!reader.joinable()) return;
        const char byte = 0;
        while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        reader.join();
    }

    // Arms on the file at the path; false when nothing (watchable) is there.
    bool armOnFile() {
        const int watch = ::inotify_add_watch(inotify, path.c_str(), fileEvents);
        if (watch < 0) return false;
        identity = FileIdentity::of(path);
        if (!identity) {
            ::inotify_rm_watch(inotify, watch);
            return false;
        }
        fileWatch = watch;
        if (folderWatch >= 0) {
            ::inotify_rm_watch(inotify, folderWatch);
            folderWatch = -1;
        }
        return true;
    }

    void disarmFile() {
        if (fileWatch >= 0) ::inotify_rm_watch(inotify, fileWatch);
        fileWatch = -1;
        identity.reset();
    }

    void handle(const std::vector<Event>& events) {
        if (stopped) return;
        bool changed = false;
        bool gone = false;
        bool appeared = false;
        bool folderGone = false;
        for (const Event& event : events) {
            if (event.mask & IN_Q_OVERFLOW) {
                // Events were lost: assume a change, and check that the path still names the file
                // (or, while waiting, whether it is back).
                if (fileWatch >= 0) {
                    changed = true;
                    if (FileIdentity::of(path) != identity) gone = true;
                } else {
                    appeared = true;
                }
            } else if (fileWatch >= 0 && event.watch == fileWatch) {
                changed = true;
                if (event.mask & goneEvents) gone = true;
                // A file still open elsewhere (our own mapping) reports its unlinking only as a
                // link-count change: the path may name another file by now.
                if ((event.mask & IN_ATTRIB) && FileIdentity::of(path) != identity) gone = true;
            } else if (folderWatch >= 0 && event.watch == folderWatch) {
                if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && event.name == name) appeared = true;
                if (event.mask & goneEvents) folderGone = true;
            }
        }
        if (gone) restart();
        if (folderGone) {
            folderWatch = -1;
            scheduleRearm(folderRetryDelay);
        }
        if (appeared && fileWatch < 0 && armOnFile()) {
            waiting = false;
            changed = true;
        }
        if (changed) coalesceNotify();
    }

    void restart() {
        disarmFile();
        scheduleRearm(rearmDelay);
    }

    void scheduleRearm(double delay) {
        if (rearmPending) return;
        rearmPending = true;
        std::weak_ptr<State> weak = weak_from_this();
        Dispatch::asyncMainAfter(delay, [weak] {
            auto state = weak.lock();
            if (!state || state->stopped) return;
            state->rearmPending = false;
            state->rearm();
        });
    }

    // Back on the file when it is there; otherwise wait for it in its folder.
    // A file that appears after the path was found empty is one more change.
    void rearm() {
        if (fileWatch >= 0) return;
        if (armOnFile()) {
            if (waiting) coalesceNotify();
            waiting = false;
            return;
        }
        waiting = true;
        if (folderWatch < 0) folderWatch = ::inotify_add_watch(inotify, folder.c_str(), folderEvents);
        if (folderWatch < 0) {
            scheduleRearm(folderRetryDelay);
            return;
        }
        // The file may have appeared before the folder was watched.
        if (armOnFile()) {
            waiting = false;
            coalesceNotify();
        }
    }

    void coalesceNotify() {
        if (notifyPending) return;
        notifyPending = true;
        std::weak_ptr<State> weak = weak_from_this();
        Dispatch::asyncMainAfter(coalescingDelay, [weak] {
            auto state = weak.lock();
            if (!state) return;
            state->notifyPending = false;
            if (!state->stopped && state->onChange) state->onChange();
        });
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        stopReader();
        disarmFile();
        if (folderWatch >= 0) ::inotify_rm_watch(inotify, folderWatch);
        folderWatch = -1;
    }
};

std::unique_ptr<FileWatcher> FileWatcher::make(std::string path, std::function<void()> onChange) {
    auto state = std::make_shared<State>();
    state->path = std::move(path);
    state->folder = parentFolder(state->path);
    state->name = lastComponent(state->path);
    state->onChange = std::move(onChange);
    state->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state->inotify < 0 || ::pipe2(state->wake, O_CLOEXEC) != 0) return nullptr;
    if (!state->armOnFile()) return nullptr;
    state->startReader();
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::~FileWatcher() { stop(); }

void FileWatcher::stop() { state_->stop(); }

const std::string& FileWatcher::path() const { return state_->path; }

bool FileWatcher::isArmed() const { return state_->fileWatch >= 0; }

} // namespace quorvex
