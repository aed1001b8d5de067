#include "Engine/MainQueueFlushClock.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "Platform/Dispatch.hpp"

namespace quorvex {

namespace {

class MainQueueCall final : public ScheduledCall {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

} // namespace

std::shared_ptr<MainQueueFlushClock> MainQueueFlushClock::shared() {
    static const auto instance = std::make_shared<MainQueueFlushClock>();
    return instance;
}

double MainQueueFlushClock::now() const {
    // CLOCK_MONOTONIC, not CLOCK_BOOTTIME: on Linux it does not advance while the machine is
    // suspended, so a flush window never expires during sleep, and it is the clock the dispatch
    // timers (std::chrono::steady_clock) wait on, so a deadline taken from it is honoured as is.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::shared_ptr<ScheduledCall> MainQueueFlushClock::schedule(double time, std::function<void()> action) {
    auto call = std::make_shared<MainQueueCall>();
    double delay = std::max(0.0, time - now());
    Dispatch::asyncMainAfter(delay, [call, action = std::move(action)] {
        if (!call->cancelled.load()) action();
    });
    return call;
}

} // namespace quorvex
