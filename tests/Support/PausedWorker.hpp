#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Dispatch.hpp"

namespace quorvex::testing {

// Stops background work at its first report to the main queue: a worker thread that posts waits
// in the post until open(), so that a test acts while the work is certainly part-way (as a slow
// machine would leave it). Posts from the test's own thread go on at once. Install it for the
// test's step; it opens on destruction at the latest.
class PausedWorker final : public Dispatch::MainQueueDriver {
public:
    explicit PausedWorker(Dispatch::MainQueueDriver& next) : next_(next), owner_(std::this_thread::get_id()) {
        Dispatch::setMainQueueDriver(this);
    }
    ~PausedWorker() override {
        open();
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return inside_ == 0; });
        Dispatch::setMainQueueDriver(&next_);
    }
    PausedWorker(const PausedWorker&) = delete;
    PausedWorker& operator=(const PausedWorker&) = delete;

    // True once a worker waits in a post (false when none came within the timeout).
    template <class Duration>
    bool waitForWorker(Duration timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [this] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard guard(lock_);
        opened_ = true;
        changed_.notify_all();
    }

    void post(Dispatch::Task task) override {
        hold();
        next_.post(std::move(task));
        leave();
    }
    void postAfter(std::chrono::nanoseconds delay, Dispatch::Task task) override {
        hold();
        next_.postAfter(delay, std::move(task));
        leave();
    }

private:
    void hold() {
        std::unique_lock guard(lock_);
        ++inside_;
        if (std::this_thread::get_id() == owner_) return;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return opened_; });
    }
    void leave() {
        std::lock_guard guard(lock_);
        --inside_;
        changed_.notify_all();
    }

    Dispatch::MainQueueDriver& next_;
    const std::thread::id owner_;
    std::mutex lock_;
    std::condition_variable changed_;
    int inside_ = 0;
    int waiting_ = 0;
    bool opened_ = false;
};

} // namespace quorvex::testing
