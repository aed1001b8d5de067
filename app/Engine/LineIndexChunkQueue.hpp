#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Engine/LineIndex.hpp"

namespace quorvex {

// Scans the chunks of the parallel index build on the global pool, a bounded number ahead of the
// merge, which takes them in order. Chunks are handed out one at a time rather than in batches that
// wait for their slowest chunk, so a processor busy with other work holds up only its own chunk;
// the thread that takes results scans chunks itself while it waits, so the build progresses even
// when the pool has no thread to spare.
class LineIndexChunkQueue {
public:
    using Scan = std::function<LineIndex::ChunkScan(int64_t chunk)>;

    // helpers: pool tasks to start; window: how many chunks may be scanned ahead of the merge.
    LineIndexChunkQueue(int64_t chunkCount, int64_t helpers, int64_t window, Scan scan);
    // Hands out no further chunks and waits for the helpers that are scanning one.
    ~LineIndexChunkQueue();
    LineIndexChunkQueue(const LineIndexChunkQueue&) = delete;
    LineIndexChunkQueue& operator=(const LineIndexChunkQueue&) = delete;

    // The result of chunk k; chunks are taken in order 0, 1, 2, …
    LineIndex::ChunkScan take(int64_t k);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quorvex
