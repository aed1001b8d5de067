#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Engine/FlushClock.hpp"

namespace quorvex {

// Decides when a journal's files are flushed: 1 second after the last write, and never later than
// 3 seconds after the first write that is not yet flushed. Main thread only.
class JournalFlushSchedule : public std::enable_shared_from_this<JournalFlushSchedule> {
public:
    static constexpr double quietInterval = 1.0;
    static constexpr double longestWait = 3.0;

    // The schedule must be owned by a shared_ptr: its pending call holds it weakly, and finds it
    // gone (and does nothing) once it is released.
    static std::shared_ptr<JournalFlushSchedule> make(std::shared_ptr<FlushClock> clock, std::function<void()> flush);

    // A journal file was just written.
    void noteWrite();
    // Drops the pending flush and forgets the unflushed write.
    void cancel();

    std::optional<double> firstUnflushedWrite() const { return firstUnflushedWrite_; }
    void runFlushAction() const { flush_(); }

private:
    JournalFlushSchedule(std::shared_ptr<FlushClock> clock, std::function<void()> flush);

    std::shared_ptr<FlushClock> clock_;
    std::function<void()> flush_;
    std::optional<double> firstUnflushedWrite_;
    std::shared_ptr<ScheduledCall> scheduledFlush_;
};

} // namespace quorvex
