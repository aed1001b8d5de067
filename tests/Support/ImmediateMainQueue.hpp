#pragma once

#include "Platform/Dispatch.hpp"

namespace quorvex::testing {

// Runs main-queue work at once on the thread that posts it, so a background job's report sees
// the state it was posted from. Install it for the test and remove it afterwards.
class ImmediateMainQueue final : public Dispatch::MainQueueDriver {
public:
    ImmediateMainQueue() { Dispatch::setMainQueueDriver(this); }
    ~ImmediateMainQueue() override { Dispatch::setMainQueueDriver(nullptr); }
    ImmediateMainQueue(const ImmediateMainQueue&) = delete;
    ImmediateMainQueue& operator=(const ImmediateMainQueue&) = delete;

    void post(Dispatch::Task task) override { task(); }
    void postAfter(std::chrono::nanoseconds, Dispatch::Task task) override { task(); }
};

} // namespace quorvex::testing
