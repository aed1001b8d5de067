#pragma once

#include <cstddef>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Buffers of streamed output, kept for reuse once their piece is consumed. A streamed run hands on
// a piece about every mebibyte: the piece leaves as the formatter's buffer itself, and the buffer
// that takes its place comes from here, already faulted in, rather than fresh from the allocator.
// Buffers are kept only while a streamed run is under way, and only a few of bounded size.
class OutputBuffers {
public:
    // A buffer whose size is at least room; its bytes are unspecified.
    static Bytes take(size_t room);
    // A piece whose bytes are no longer needed. Kept for take while a run is under way.
    static void giveBack(Bytes&& buffer);

    // Keeps given-back buffers while it exists; the last one to end frees them.
    class Streaming {
    public:
        Streaming();
        ~Streaming();
        Streaming(const Streaming&) = delete;
        Streaming& operator=(const Streaming&) = delete;
    };

    // Bounds on what is kept: a handful of buffers of streaming's size.
    static constexpr size_t keptCount = 4;
    static constexpr size_t smallestKept = size_t(64) << 10;
    static constexpr size_t largestKept = size_t(4) << 20;
    // How many buffers are kept now.
    static size_t keptNow();
};

} // namespace quorvex
