#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Engine/FileWriter.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// What the line tools spill when their data outgrows the memory they may hold: sorted runs, keys
// sent to buckets, lists of line numbers. Each spill file is a scratch file beside the output
// (FileWriter::createScratchFile), so it has no name while it is used and nothing of it outlives
// the process, however it ends.
namespace LineSpill {

// A spill file could not be made, written or read back; the error is the output's, as the write
// frame reports it (a full disk is a failed write of the output).
class Failure : public std::runtime_error {
public:
    explicit Failure(FileWriter::WriteError error) : std::runtime_error(error.description()), error_(std::move(error)) {}
    const FileWriter::WriteError& error() const { return error_; }

private:
    FileWriter::WriteError error_;
};

// How many spill files this process has made: tests tell a run that spilled from one that did not.
int64_t filesMade();
// The most bytes the write buffers of spill files held at once since the last reset (a buffer
// counts its whole length from the file's making until it is written out): tests hold a run to its
// budget.
int64_t writeBuffersPeak();
void resetWriteBuffersPeak();

// How many spill files are open now.
std::size_t filesOpen();
// How many spill files may be open at once beside what the process holds now: what the limit on
// open files (RLIMIT_NOFILE) leaves, less a few for the output and the libraries; at least 8.
std::size_t filesAllowed();

// Unsigned LEB128: seven bits a byte, the high bit set on every byte but the last.
inline void appendNumber(Bytes& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(uint8_t(value) | 0x80);
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

// A file written once from its start through a buffer, then read back by any number of readers.
class File {
public:
    // Throws Failure when the scratch file cannot be made beside destination.
    File(const std::string& destination, std::size_t bufferLength);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The buffer to append to; handed to the file whenever it holds bufferLength bytes.
    Bytes& buffer() { return buffer_; }
    void appended() {
        if (buffer_.size() >= bufferLength_) flush();
    }
    void append(std::string_view bytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        appended();
    }
    // Writes bytes after what the buffer holds, without copying them into it.
    void write(ByteView bytes);
    // Writes what the buffer holds and gives its memory back; call before reading.
    void finishWriting();
    int64_t size() const { return written_ + int64_t(buffer_.size()); }
    // Reads count bytes at offset into out; throws Failure when the file comes up short.
    void read(int64_t offset, std::size_t count, uint8_t* out) const;

private:
    void flush();
    void writeAll(ByteView bytes);

    int descriptor_ = -1;
    std::size_t bufferLength_;
    bool buffering_ = true;
    Bytes buffer_;
    int64_t written_ = 0;
};

// Reads a spill file from its start a buffer at a time, and hands out records: the caller parses
// them from the bytes available and asks for more where one is cut by the buffer's end.
class Reader {
public:
    Reader(const File& file, std::size_t bufferLength) : file_(&file), bufferLength_(std::max<std::size_t>(bufferLength, 64)) {}

    // The bytes not yet taken, at least `wanted` of them unless the file ends first. Views stay
    // valid until the next call.
    ByteView available(std::size_t wanted);
    void take(std::size_t count) { begin_ += count; }
    bool atEnd() const { return begin_ == end_ && offset_ >= file_->size(); }

    // The next number; false at the end of the file.
    bool number(uint64_t& value);
    // The next count bytes (after a number told how many).
    std::string_view bytes(std::size_t count);

private:
    const File* file_;
    std::size_t bufferLength_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;
    int64_t offset_ = 0;
};

} // namespace LineSpill
} // namespace quorvex
