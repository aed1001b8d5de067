/*
 * Checks when a journal's writes lead to a flush: first the schedule on a clock moved by hand,
 * then the real main-queue clock in a run loop. The schedule books calls on the clock and the
 * clock runs them, so the tests see flushes as times or counts gathered by a callback.
 */
#include <gtest/gtest.h>

#include "Engine/JournalFlushSchedule.hpp"
#include "Engine/MainQueueFlushClock.hpp"
#include "Journal/FakeFlushClock.hpp"
#include "Platform/Dispatch.hpp"

namespace quorvex {
namespace {

using testing::FakeFlushClock;

struct TimingCase {
    const char* name;
    std::vector<double> writes;
    std::vector<double> flushes;
};

TEST(JournalFlushSchedule, FlushesAfterQuietOrAtTheLongestWait) {
    // A flush comes one second after the last write, but no later than three seconds after the
    // first unflushed one. In the first case the write at 2.9 would allow 3.9, so the limit of 3.0
    // wins. In the last, 3.0 ends the first window and the write at 3.6 opens another, flushed at
    // 4.6.
    const std::vector<TimingCase> cases = {
        {"continuous typing", {0, 0.5, 1.0, 1.5, 2.0, 2.5, 2.9}, {3.0}},
        {"single write", {10}, {11}},
        {"two quick writes", {0, 0.2}, {1.2}},
        {"new window after a flush", {0, 1.5}, {1.0, 2.5}},
        {"quiet then typing past three seconds", {0, 0.9, 1.8, 2.7, 3.6}, {3.0, 4.6}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto clock = std::make_shared<FakeFlushClock>();
        std::vector<double> flushes;
        auto schedule = JournalFlushSchedule::make(clock, [&] { flushes.push_back(clock->now()); });
        for (double time : testCase.writes) {
            // The clock moves before the write is noted, so a flush due in between runs first:
            // with writes at 0 and 1.5, the one at 1.0 is over when the second write opens its
            // window.
            clock->advance(time);
            schedule->noteWrite();
        }
        clock->advance(100);
        ASSERT_EQ(flushes.size(), testCase.flushes.size());
        for (std::size_t i = 0; i < flushes.size(); ++i) EXPECT_DOUBLE_EQ(flushes[i], testCase.flushes[i]);
        EXPECT_FALSE(schedule->firstUnflushedWrite());
    }
}

TEST(JournalFlushSchedule, PassedDeadlineRunsWhenTheQueueIsFree) {
    auto clock = std::make_shared<FakeFlushClock>();
    int flushes = 0;
    auto schedule = JournalFlushSchedule::make(clock, [&] { ++flushes; });
    schedule->noteWrite();
    clock->setNow(5);  // the main thread was busy past the deadline
    clock->runOverdue();
    EXPECT_EQ(flushes, 1);
}

TEST(JournalFlushSchedule, CancelAndReleaseDropThePendingFlush) {
    auto clock = std::make_shared<FakeFlushClock>();
    int flushes = 0;
    auto schedule = JournalFlushSchedule::make(clock, [&] { ++flushes; });
    schedule->noteWrite();
    schedule->cancel();
    EXPECT_FALSE(schedule->firstUnflushedWrite());
    EXPECT_FALSE(clock->hasPendingCall());

    schedule->noteWrite();
    schedule.reset();  // the pending call finds the schedule gone
    clock->advance(10);
    EXPECT_EQ(flushes, 0);
}

TEST(MainQueueFlushClock, RunsOnTheMainQueueAndHonoursCancel) {
    auto clock = MainQueueFlushClock::shared();
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    double start = clock->now();
    bool ran = false;
    bool cancelledRan = false;
    clock->schedule(start + 0.02, [&] { ran = true; });
    // Due before the call that ends the loop, so a cancel without effect would show.
    clock->schedule(start + 0.01, [&] { cancelledRan = true; })->cancel();
    clock->schedule(start - 1, [] {});  // a time that has passed is still accepted
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, std::chrono::seconds(5)));
    EXPECT_GE(clock->now() - start, 0.015);
    EXPECT_FALSE(cancelledRan);
    // The loop is a local object, so the driver must be cleared before it goes out of scope.
    Dispatch::setMainQueueDriver(nullptr);
}

} // namespace
} // namespace quorvex
