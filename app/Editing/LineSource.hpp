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
    // The whole text, when it is a file mapping: windows view it instead of copying it. Pages of it
    // that are read become this process's memory until release gives them back.
    ByteView mapped;

    // A mapped file. Its mapping is read in place; reads of a file that shrank on disk see zeros,
    // and the caller checks the file once it is done (MappedFile::fileShrank).
    static LineSource file(std::shared_ptr<const MappedFile> file);
    // The pieces of a document as they were when the snapshot was taken.
    static LineSource snapshot(std::shared_ptr<const PieceSnapshot> snapshot);

    // Gives back the pages of mapped wholly inside bytes (the last page of the text counts as
    // whole): they read back the same when touched again. Nothing for a source that is not mapped.
    void release(ByteView bytes) const;
    // Gives back the pages from offset from (the start of a page) up to to, and answers where the
    // next release should start: to, or the start of its page when the text goes on there.
    int64_t releaseUpTo(int64_t from, int64_t to) const;

    // Thrown where a source comes up short: its text changed while it was read.
    class Changed : public std::runtime_error {
    public:
        Changed();
    };
};

// Reads a source in windows of whole lines: each window ends just after a LF, or at the end of
// the text. A line longer than the window makes that window grow until it holds the line.
// Windows of a mapped source view the mapping, and the pages of each window are given back once
// the window after the next is asked for; other sources are copied into buffers of the reader's.
// Two windows are valid at a time, so that one can be worked on while the one before is written.
class LineWindows {
public:
    // windowLength: about that many bytes at a time (at least one line); start: where the first
    // window begins (the start of a line).
    LineWindows(const LineSource& source, std::size_t windowLength, int64_t start = 0);

    // The next window; empty once the text is done. Valid until the call after the next. Throws
    // LineSource::Changed.
    ByteView next();
    // Where the window last handed out begins in the text.
    int64_t offset() const { return offset_; }
    // Whether every byte was handed out.
    bool atEnd() const { return next_ >= source_.length; }
    // Whether the text ends with LF (an empty text does not).
    bool endedWithNewline() const { return endedWithNewline_; }
    // Leaves the pages of windows to the caller, which views the bytes of some of them after the
    // windows are done with, and gives back the others itself (LineSource::release).
    void keepPages() { keepsPages_ = true; }
    // Reads the windows of a mapped source into buffers, as those of other sources, rather than
    // viewing the mapping: mapping pages costs more than reading them into a buffer that stays in
    // cache. A window whose line runs past its length still views the mapping.
    void readInBlocks() { readsBlocks_ = true; }
    // Cuts a window after lines LFs at the most (0: no limit), so that what a caller holds for each
    // line of a window stays within its share of memory however short the lines are.
    void limitLines(std::size_t lines) { lineLimit_ = lines; }

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t capacity = 0;
    };

    const LineSource& source_;
    std::size_t windowLength_;
    Buffer buffers_[2];
    int filled_ = 0; // the buffer of the window last handed out
    int64_t offset_ = 0, next_ = 0;
    // Where the window before the last ends, and where the pages not yet given back start.
    int64_t beforeLastEnd_ = 0, releasedTo_ = 0;
    // Where the last window viewed in the mapping ends.
    int64_t viewedUpTo_ = 0;
    bool endedWithNewline_ = false;
    bool keepsPages_ = false;
    bool readsBlocks_ = false;
    std::size_t lineLimit_ = 0;
};

} // namespace quorvex
