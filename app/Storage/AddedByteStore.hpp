#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// Raised when stored added bytes cannot be read back (a failed or short read of the spill
// file). Readers must treat it as an error, never as fewer bytes.
class AddedBytesReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A readable, append-only store of the bytes that edits insert. Offsets handed out by append
// are dense from 0 and the bytes at an offset never change. Thread-safe.
class AddedByteStore {
public:
    virtual ~AddedByteStore() = default;
    virtual int64_t count() const = 0;
    // Appends bytes and returns the offsets they now occupy.
    virtual ByteRange append(ByteView bytes) = 0;
    // The bytes of a range; throws AddedBytesReadError when they cannot be read.
    virtual Bytes bytes(ByteRange range) const = 0;

    // Reads range in chunks of chunkLength, each read separately, handing them to body in order.
    void forEachChunk(ByteRange range, int64_t chunkLength, const std::function<void(const Bytes&)>& body) const {
        for (int64_t start = range.lowerBound; start < range.upperBound; start += chunkLength) {
            body(bytes({start, std::min(start + chunkLength, range.upperBound)}));
        }
    }
};

} // namespace quorvex
