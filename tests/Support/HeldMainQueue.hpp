#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Dispatch.hpp"

namespace quorvex::testing {

// Holds back what background jobs hand to the main queue, so that a test can act in the moment
// between a job's work and its report (as another program may), then hands it all on in order.
// Install it for the test's step; it releases on destruction at the latest.
class HeldMainQueue final : public Dispatch::MainQueueDriver {
public:
    explicit HeldMainQueue(Dispatch::MainQueueDriver& next) : next_(next) { Dispatch::setMainQueueDriver(this); }
    ~HeldMainQueue() override { release(); }
    HeldMainQueue(const HeldMainQueue&) = delete;
    HeldMainQueue& operator=(const HeldMainQueue&) = delete;

    bool holdsAny() {
        std::lock_guard guard(lock_);
        return !held_.empty();
    }
    // What is held so far, handed to the caller to run as it chooses (even twice, as a late
    // duplicate of a report); what comes later is held still.
    std::vector<Dispatch::Task> take() {
        std::lock_guard guard(lock_);
        return std::exchange(held_, {});
    }
    void release() {
        std::vector<Dispatch::Task> tasks;
        {
            std::lock_guard guard(lock_);
            if (released_) return;
            released_ = true;
            tasks.swap(held_);
        }
        Dispatch::setMainQueueDriver(&next_);
        for (Dispatch::Task& task : tasks) next_.post(std::move(task));
    }

    void post(Dispatch::Task task) override {
        std::unique_lock guard(lock_);
        if (!released_) return held_.push_back(std::move(task));
        guard.unlock();
        next_.post(std::move(task));
    }
    void postAfter(std::chrono::nanoseconds delay, Dispatch::Task task) override {
        std::unique_lock guard(lock_);
        if (!released_) return held_.push_back(std::move(task));
        guard.unlock();
        next_.postAfter(delay, std::move(task));
    }

private:
    Dispatch::MainQueueDriver& next_;
    std::mutex lock_;
    std::vector<Dispatch::Task> held_;
    bool released_ = false;
};

} // namespace quorvex::testing
