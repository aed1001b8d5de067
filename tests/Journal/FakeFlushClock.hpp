#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Engine/FlushClock.hpp"

namespace quorvex::testing {

// A flush clock whose time only moves when the test advances it; due calls run during advance.
class FakeFlushClock final : public FlushClock {
public:
    double now() const override { return now_; }

    std::shared_ptr<ScheduledCall> schedule(double time, std::function<void()> action) override {
        auto call = std::make_shared<Call>();
        call->time = time;
        call->action = std::move(action);
        calls_.push_back(call);
        return call;
    }

    // Moves the clock to time, running every call that falls due on the way at its own time.
    void advance(double time) {
        for (;;) {
            std::shared_ptr<Call> next;
            for (const auto& call : calls_) {
                if (!call->cancelled && call->time <= time && (!next || call->time < next->time)) next = call;
            }
            if (!next) break;
            now_ = std::max(now_, next->time);
            next->cancelled = true;
            next->action();
        }
        now_ = std::max(now_, time);
    }

    // Runs every pending call without moving the clock, as a busy main queue does once it is free.
    void runOverdue() {
        for (const auto& call : std::vector(calls_)) {
            if (!call->cancelled && call->time <= now_) {
                call->cancelled = true;
                call->action();
            }
        }
    }

    bool hasPendingCall() const {
        return std::any_of(calls_.begin(), calls_.end(), [](const auto& call) { return !call->cancelled; });
    }

    void setNow(double time) { now_ = time; }

private:
    struct Call final : ScheduledCall {
        void cancel() override { cancelled = true; }
        double time = 0;
        std::function<void()> action;
        bool cancelled = false;
    };
    double now_ = 0;
    std::vector<std::shared_ptr<Call>> calls_;
};

} // namespace quorvex::testing
