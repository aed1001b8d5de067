/*
 * Puts off a flush while writes keep coming: a noted write replaces the pending call with one at a
 * newly computed deadline. When that call runs, it clears the schedule and then flushes.
 */
#include "Engine/JournalFlushSchedule.hpp"

#include <algorithm>

namespace quorvex {

std::shared_ptr<JournalFlushSchedule> JournalFlushSchedule::make(std::shared_ptr<FlushClock> clock, std::function<void()> flush) {
    return std::shared_ptr<JournalFlushSchedule>(new JournalFlushSchedule(std::move(clock), std::move(flush)));
}

JournalFlushSchedule::JournalFlushSchedule(std::shared_ptr<FlushClock> clock, std::function<void()> flush)
    : clock_(std::move(clock)), flush_(std::move(flush)) {}

void JournalFlushSchedule::noteWrite() {
    double now = clock_->now();
    if (!firstUnflushedWrite_) firstUnflushedWrite_ = now;
    if (scheduledFlush_) scheduledFlush_->cancel();
    // Writes at 0, 0.9, 1.8 and 2.7 give deadlines 1.0, 1.9, 2.8 and then 3.0, not 3.7.
    double deadline = std::min(*firstUnflushedWrite_ + longestWait, now + quietInterval);
    std::weak_ptr<JournalFlushSchedule> weakSelf = weak_from_this();
    scheduledFlush_ = clock_->schedule(deadline, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            // Clearing first lets a write noted during flush_ start a period of its own.
            self->cancel();
            self->flush_();
        }
    });
}

void JournalFlushSchedule::cancel() {
    if (scheduledFlush_) scheduledFlush_->cancel();
    scheduledFlush_.reset();
    firstUnflushedWrite_.reset();
}

} // namespace quorvex
