#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ByteRange.hpp"

namespace quorvex {

class MappedFile;
class PieceSnapshot;

// Text that the line tools read a window at a time, so that it is never held whole: a file on
// disk or a document's pieces.
struct LineSource {
    int64_t length = 0;
    // Copies the bytes of range to out; false when the source came up short (a file that shrank
    // on disk).
    std::function<bool(ByteRange range, uint8_t* out)> read;

    // A mapped file read with pread: its pages never become this process's memory.
    static LineSource file(std::shared_ptr<const MappedFile> file);
    // The pieces of a document as they were when the snapshot was taken.
    static LineSource snapshot(std::shared_ptr<const PieceSnapshot> snapshot);

    // Thrown where a source comes up short: its text changed while it was read.
    class Changed : public std::runtime_error {
    public:
        Changed();
    };
};

// Reads the lines of a source in windows, each line a view of the window without its LF (a CR
// before the LF is kept). Windows hold whole lines: a line longer than the window makes it grow.
class LineWindowReader {
public:
    // The window: about windowLength bytes of whole lines at a time.
    LineWindowReader(const LineSource& source, int64_t windowLength);

    // The next lines, at most maxLines of them; false once every line was handed out. The views
    // are valid until the next call. Throws LineSource::Changed.
    bool next(std::vector<std::string_view>& lines, std::size_t maxLines = SIZE_MAX);
    // The bytes of the lines last handed out, their LFs included.
    ByteView lastBytes() const { return lastBytes_; }
    // Whether every line was handed out.
    bool atEnd() const { return begin_ == end_ && offset_ >= source_.length; }
    // Whether the text ended with LF; known once atEnd (an empty text did not).
    bool endedWithNewline() const { return endedWithNewline_; }
    // Starts again from the first line.
    void rewind();

private:
    void fill(std::size_t wanted);

    const LineSource& source_;
    std::size_t windowLength_;
    Bytes buffer_;
    std::size_t begin_ = 0, end_ = 0;
    int64_t offset_ = 0;
    ByteView lastBytes_;
    bool endedWithNewline_ = false;
};

} // namespace quorvex
