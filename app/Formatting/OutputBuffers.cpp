/*
 * Recycles output buffers through one process-wide pool guarded by a mutex. Taking moves out the
 * first kept buffer with enough capacity, or starts from an empty one. Giving back refills the
 * pool only while at least one Streaming object is alive.
 */
#include "Formatting/OutputBuffers.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvex {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<Bytes> buffers;
    int streaming = 0;
};

Kept& kept() {
    static Kept* instance = new Kept;  // outlives every thread that may give a buffer back
    return *instance;
}

} // namespace

Bytes OutputBuffers::take(size_t room) {
    Bytes buffer;
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        auto fits = std::find_if(k.buffers.begin(), k.buffers.end(), [&](const Bytes& b) { return b.capacity() >= room; });
        if (fits != k.buffers.end()) {
            buffer = std::move(*fits);
            k.buffers.erase(fits);
        }
    }
    // A kept buffer grows back into its own room: only the bytes past its last piece are filled.
    buffer.resize(std::max(room, buffer.capacity()));
    return buffer;
}

void OutputBuffers::giveBack(Bytes&& buffer) {
    // Declared before the lock, so a buffer that is turned away, such as a fifth when four are
    // kept, is freed after the mutex is released.
    Bytes dropped = std::move(buffer);
    if (dropped.capacity() < smallestKept || dropped.capacity() > largestKept) return;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.streaming == 0 || k.buffers.size() >= keptCount) return;
    k.buffers.push_back(std::move(dropped));
}

size_t OutputBuffers::keptNow() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    return k.buffers.size();
}

OutputBuffers::Streaming::Streaming() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    ++k.streaming;
}

OutputBuffers::Streaming::~Streaming() {
    // Locals are destroyed in reverse order, so the swapped-out buffers are freed once the lock is
    // gone.
    std::vector<Bytes> freed;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (--k.streaming == 0) freed.swap(k.buffers);
}

} // namespace quorvex
