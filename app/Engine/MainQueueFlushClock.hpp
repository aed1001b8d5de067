#pragma once

#include <memory>

#include "Engine/FlushClock.hpp"

namespace quorvex {

// The application's flush clock: uptime from CLOCK_MONOTONIC, calls delivered on the main queue.
class MainQueueFlushClock final : public FlushClock {
public:
    // The one instance every journal uses.
    static std::shared_ptr<MainQueueFlushClock> shared();

    double now() const override;
    std::shared_ptr<ScheduledCall> schedule(double time, std::function<void()> action) override;
};

} // namespace quorvex
