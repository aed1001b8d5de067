/*
 * Keeps data on disk that would otherwise stay in memory. A File gathers bytes in a buffer and
 * writes them in order to a scratch file; a Reader walks that file from its start, refilling its
 * own buffer as the caller takes records. finishWriting must come before the first read, because
 * reads see only what has reached the descriptor. Atomic counters shared by the whole process
 * follow the files and the buffer bytes held.
 */
#include "Editing/LineSpill.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvex::LineSpill {

namespace {
std::atomic<int64_t> made{0};
std::atomic<int64_t> openNow{0};
std::atomic<int64_t> buffered{0}, bufferedPeak{0};

void holdBuffer(int64_t bytes) {
    // The sum is the total just after this change. A failed exchange reloads peak, so the loop
    // ends once this total is stored or another thread has recorded one at least as high.
    const int64_t now = buffered += bytes;
    int64_t peak = bufferedPeak.load();
    while (now > peak && !bufferedPeak.compare_exchange_weak(peak, now)) {}
}
} // namespace

int64_t filesMade() { return made.load(); }
std::size_t filesOpen() { return std::size_t(openNow.load()); }

std::size_t filesAllowed() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
    std::size_t held = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) held += entry->d_name[0] != '.';
        ::closedir(folder);
    } else {
        held = 16; // a guess where the folder is missing
    }
    // The output's staged file, a stream's descriptor and what libraries open meanwhile.
    constexpr std::size_t reserve = 8;
    const std::size_t limitNow = std::size_t(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    // Comparing before subtracting keeps the unsigned result from wrapping. With a limit of 256
    // and 20 held, 256 - 20 - 8 = 228 remain; with a limit of 24 the difference is taken as 0 and
    // raised to 8.
    return std::max<std::size_t>(limitNow > held + reserve ? limitNow - held - reserve : 0, 8);
}
int64_t writeBuffersPeak() { return bufferedPeak.load(); }
void resetWriteBuffersPeak() { bufferedPeak = buffered.load(); }

File::File(const std::string& destination, std::size_t bufferLength) : bufferLength_(std::max<std::size_t>(bufferLength, 64)) {
    std::string folders;
    descriptor_ = FileWriter::createScratchFile(destination, &folders);
    if (descriptor_ < 0) {
        FileWriter::WriteError error = FileWriter::WriteError::cannotOpenTempFile(errno);
        error.reason = folders;
        throw Failure(error);
    }
    ++made;
    ++openNow;
    buffer_.reserve(bufferLength_);
    holdBuffer(int64_t(bufferLength_));
}

File::~File() {
    // Bytes still in the buffer are dropped, not written. After finishWriting this is skipped, as
    // the length was already taken off the count there.
    if (buffering_) holdBuffer(-int64_t(bufferLength_));
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        --openNow;
    }
}

void File::writeAll(ByteView bytes) {
    const uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw Failure(FileWriter::WriteError::writeFailed(written < 0 ? errno : 0));
        data += written;
        left -= std::size_t(written);
    }
    written_ += int64_t(bytes.size());
}

void File::flush() {
    writeAll(buffer_);
    buffer_.clear();
}

void File::write(ByteView bytes) {
    flush();
    writeAll(bytes);
}

void File::finishWriting() {
    flush();
    Bytes().swap(buffer_);
    // The exchange makes a second call, or the destructor, leave the count alone.
    if (std::exchange(buffering_, false)) holdBuffer(-int64_t(bufferLength_));
}

void File::read(int64_t offset, std::size_t count, uint8_t* out) const {
    while (count > 0) {
        // pread takes its own offset and moves no shared file position, so several readers can use
        // one descriptor. A result of 0 means the file ended early and is reported as EIO.
        const ssize_t got = ::pread(descriptor_, out, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw Failure(FileWriter::WriteError::writeFailed(got < 0 ? errno : EIO));
        out += got;
        offset += got;
        count -= std::size_t(got);
    }
}

ByteView Reader::available(std::size_t wanted) {
    // With a 64-byte buffer and a 100-byte file, the first call reads 64 bytes. After 60 are
    // taken, a call for 10 finds 4 left, moves them to the front and reads the remaining 36,
    // giving 40. At the end of the file the result may be shorter than wanted.
    if (end_ - begin_ < wanted && offset_ < file_->size()) {
        const std::size_t held = end_ - begin_;
        // Never more room than the rest of the file needs: a small file costs little.
        const std::size_t room = std::size_t(std::min<int64_t>(int64_t(std::max(bufferLength_, wanted)),
                                                                int64_t(held) + file_->size() - offset_));
        if (capacity_ < room) {
            // No zero fill: every byte is read before it is looked at.
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(room);
            if (held > 0) std::memcpy(grown.get(), buffer_.get() + begin_, held);
            buffer_ = std::move(grown);
            capacity_ = room;
        } else if (begin_ > 0 && held > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, held);
        }
        begin_ = 0;
        end_ = held;
        const std::size_t count = std::size_t(std::min<int64_t>(int64_t(capacity_ - end_), file_->size() - offset_));
        file_->read(offset_, count, buffer_.get() + end_);
        offset_ += int64_t(count);
        end_ += count;
    }
    return ByteView(buffer_.get() + begin_, end_ - begin_);
}

bool Reader::number(uint64_t& value) {
    const ByteView bytes = available(10);
    if (bytes.empty()) return false;
    value = 0;
    // Ten bytes of seven bits cover 64 bits. The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 =
    // 300, and two bytes are taken. A number cut by the file's end falls through to the throw.
    for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
        value |= uint64_t(bytes[i] & 0x7F) << (7 * i);
        if (!(bytes[i] & 0x80)) {
            take(i + 1);
            return true;
        }
    }
    throw Failure(FileWriter::WriteError::writeFailed(EIO)); // a spill file this process wrote is never cut
}

std::string_view Reader::bytes(std::size_t count) {
    const ByteView bytes = available(count);
    if (bytes.size() < count) throw Failure(FileWriter::WriteError::writeFailed(EIO));
    // Taking only moves begin_, so the view returned below still points at intact bytes.
    take(count);
    return stringView(bytes.first(count));
}

} // namespace quorvex::LineSpill
