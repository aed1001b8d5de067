/*
 * Runs chunk scans on pool threads and hands the results over in chunk order. One mutex guards the
 * shared state, and one condition variable announces stored results, window moves and closing. A
 * chunk is claimed under the lock, scanned without it and stored in its own slot, from which
 * take() moves it out before letting the window advance.
 */
#include "Engine/LineIndexChunkQueue.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Dispatch.hpp"

namespace quorvex {

struct LineIndexChunkQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<LineIndex::ChunkScan>> results;
    Scan scan;
    int64_t window = 1;
    int64_t next = 0;  // the next chunk to hand out
    int64_t taken = 0; // chunks taken by the merge
    int64_t scanning = 0; // helpers inside a scan
    bool closed = false;

    // Under the lock: the next chunk that may be scanned now, or -1.
    int64_t claimLocked() {
        // With a window of 4 and nothing taken, chunks 0 to 3 can be claimed; chunk 4 has to wait
        // until take(0) has set taken to 1.
        if (closed || next >= static_cast<int64_t>(results.size()) || next >= taken + window) return -1;
        return next++;
    }

    void scanAndStore(std::unique_lock<std::mutex>& lock, int64_t chunk) {
        lock.unlock();
        LineIndex::ChunkScan result = scan(chunk);
        lock.lock();
        results[static_cast<size_t>(chunk)] = std::move(result);
        changed.notify_all();
    }

    void helperLoop() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] {
                return closed || next >= static_cast<int64_t>(results.size()) || next < taken + window;
            });
            int64_t chunk = claimLocked();
            // The lock is held since the wait ended, so -1 here means closed or out of chunks, not
            // a full window.
            if (chunk < 0) return;
            ++scanning;
            scanAndStore(lock, chunk);
            --scanning;
            changed.notify_all();
        }
    }
};

LineIndexChunkQueue::LineIndexChunkQueue(int64_t chunkCount, int64_t helpers, int64_t window, Scan scan)
    : state_(std::make_shared<State>()) {
    state_->results.resize(static_cast<size_t>(chunkCount));
    state_->scan = std::move(scan);
    state_->window = std::max<int64_t>(window, 1);
    for (int64_t i = 0; i < helpers; ++i) {
        // A helper that starts after the queue is gone finds it closed and does nothing.
        Dispatch::asyncGlobal([state = state_] { state->helperLoop(); });
    }
}

LineIndexChunkQueue::~LineIndexChunkQueue() {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
    // Closing does not interrupt a scan under way, and that scan may still use data the caller's
    // function refers to.
    state_->changed.wait(lock, [&] { return state_->scanning == 0; });
}

LineIndex::ChunkScan LineIndexChunkQueue::take(int64_t k) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    auto& slot = state.results[static_cast<size_t>(k)];
    while (!slot) {
        // When a helper already has chunk k, this claims a later one; the loop then looks at the
        // slot again.
        int64_t chunk = state.claimLocked();
        if (chunk >= 0) {
            state.scanAndStore(lock, chunk);
        } else {
            state.changed.wait(lock);
        }
    }
    LineIndex::ChunkScan result = std::move(*slot);
    slot.reset();
    state.taken = k + 1;
    state.changed.notify_all();
    return result;
}

} // namespace quorvex
