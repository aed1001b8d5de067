#pragma once

#include <functional>
#include <memory>

namespace quorvex {

// A call waiting on a FlushClock; cancelling it keeps its action from running if it has not started.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
};

// The time source and timer behind journal flushing, an interface so that tests can drive the
// schedule with a fake clock.
class FlushClock {
public:
    virtual ~FlushClock() = default;
    // Seconds of uptime on a monotonic clock that stands still while the machine sleeps.
    virtual double now() const = 0;
    // Runs action once at time, or as soon as possible when that has passed, unless the returned
    // call is cancelled first.
    virtual std::shared_ptr<ScheduledCall> schedule(double time, std::function<void()> action) = 0;
};

} // namespace quorvex
