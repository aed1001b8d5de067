// quorvex-format pretty|compact|validate json|xml IN [OUT]
//
// Streams IN through a formatter with the default settings (two-space indentation, line width 80,
// spaces after separators, LF) and writes the result to OUT, or to standard output. A formatting
// error is printed as "<message> at line L, column C (byte B)" and exits 1. validate writes nothing.
// QUORVEX_FORMAT_WINDOW=N reads windows of N bytes instead of a mebibyte, which moves every place
// where the formatter's input is cut (bench/compare-format-outputs).

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Engine/FileWriter.hpp"
#include "Formatting/JSONFormatter.hpp"
#include "Formatting/OutputBuffers.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Formatting/XMLFormatter.hpp"
#include "Platform/TemporaryFileCleanup.hpp"
#include "Storage/MappedFile.hpp"

namespace {

using namespace quorvex;

constexpr int64_t defaultWindowLength = 1 << 20;

struct IOFailure {
    std::string what;
};

[[noreturn]] void throwErrno(const std::string& what) { throw IOFailure{what + ": " + std::strerror(errno)}; }

// The input file, read window by window. Opened like a mapped document: non-blocking (a FIFO
// cannot hang the open) and accepted only when it is a regular file.
class FileSource : public StreamedFormatting::Source {
public:
    explicit FileSource(const std::string& path) : path_(path) {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor_ < 0) throwErrno(path);
        struct stat info {};
        const bool examined = ::fstat(descriptor_, &info) == 0;
        const int error = errno;
        if (!examined || !S_ISREG(info.st_mode)) {
            ::close(descriptor_);
            if (!examined) throw IOFailure{path + ": " + std::strerror(error)};
            throw IOFailure{path + " is not a regular file."};
        }
        length_ = info.st_size;
    }
    ~FileSource() override { ::close(descriptor_); }

    int64_t length() const override { return length_; }
    Bytes bytes(ByteRange range) const override {
        Bytes buffer;
        ByteView bytes = window(range, buffer);
        return Bytes(bytes.begin(), bytes.end());
    }
    // Every window is read into the same buffer: only its first use fills it with zeros.
    ByteView window(ByteRange range, Bytes& buffer) const override {
        range = range.clamped({0, length_});
        const size_t count = size_t(range.count());
        if (buffer.size() < count) buffer.resize(count);
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(descriptor_, buffer.data() + done, count - done, range.lowerBound + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno(path_);
            if (n == 0) throw IOFailure{path_ + ": " + std::string(MappedFile::changedOnDiskMessage)};
            done += size_t(n);
        }
        return ByteView(buffer.data(), count);
    }
    uint64_t generation() const override { return 0; }
    int64_t addedByteCount() const override { return written_; }

    int64_t written_ = 0;

private:
    std::string path_;
    int descriptor_ = -1;
    int64_t length_ = 0;
};

void writeAll(int descriptor, ByteView bytes, const std::string& name) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno(name);
        done += size_t(n);
    }
}

// Pieces are written on a thread of their own so that formatting and writing overlap; at most a
// few pieces wait at any time. The first failed write ends the output and is thrown by the next
// write or by finish.
class PieceWriter {
public:
    PieceWriter(int descriptor, std::string name) : descriptor_(descriptor), name_(std::move(name)) {
        writer_ = std::thread([this] { writeQueued(); });
    }
    ~PieceWriter() { stopWriter(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void write(Bytes piece) {
        bool wakes;
        {
            std::unique_lock lock(mutex_);
            // Room is made only by a writer that is awake: it sleeps with at most one piece queued.
            changed_.wait(lock, [&] { return queue_.size() < maxQueued || failure_; });
            if (failure_) throw *failure_;
            queue_.push_back(std::move(piece));
            wakes = queue_.size() >= 2;
        }
        // Waking the writer costs a system call: it is woken to write two pieces at least, and
        // once the lock is free, so that it does not wait for the lock again.
        if (wakes) changed_.notify_all();
    }

    // Waits until every piece is written.
    void finish() {
        stopWriter();
        if (failure_) throw *failure_;
    }

private:
    static constexpr size_t maxQueued = 4;

    void writeQueued() {
        for (;;) {
            Bytes piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
                if (queue_.empty()) return;
                piece = std::move(queue_.front());
                queue_.pop_front();
            }
            changed_.notify_all();
            try {
                writeAll(descriptor_, piece, name_);
                OutputBuffers::giveBack(std::move(piece));
            } catch (const IOFailure& failure) {
                std::lock_guard lock(mutex_);
                failure_ = failure;
                queue_.clear();
                changed_.notify_all();
                return;
            }
        }
    }

    void stopWriter() {
        if (!writer_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        }
        writer_.join();
    }

    int descriptor_;
    std::string name_;
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> queue_;
    bool finished_ = false;
    std::optional<IOFailure> failure_;
};

// A message may hold any character, U+0000 included: written whole, then a line feed.
void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

// Volatile, so that the compiler cannot drop the allocation kept in it.
void* volatile keptHead = nullptr;

// Marks the heap where the buffers will lie for transparent huge pages, where the system offers
// them on request: the buffers are then faulted in 2 MiB at a time instead of 4 KiB, which costs
// far less, above all in a virtual machine. The region is allocated untouched and freed at once:
// it stays in the heap (under the trim threshold) and later allocations are carved from it.
void reserveHugePageHeap() {
    constexpr size_t region = size_t(32) << 20, hugePage = size_t(2) << 20;
    void* block = std::malloc(region);
    if (!block) return;
    // At least a small page ahead, so that the head below is carved from this region.
    const uintptr_t start = (uintptr_t(block) + 4096 + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t end = (uintptr_t(block) + region) & ~(hugePage - 1);
    if (end <= start) return std::free(block);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    // What lies before the first huge page is never touched: kept aside, so that no buffer lands there.
    std::free(block);
    keptHead = std::malloc(start - uintptr_t(block));
}

int usage() {
    std::fprintf(stderr, "usage: quorvex-format pretty|compact|validate json|xml IN [OUT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    // Stopped by a signal, a run removes the temporary file it was writing, as the application does.
    TemporaryFileCleanup::installSignalHandlers();
    // Every window and every piece of output is a buffer of about a mebibyte. Kept on the heap
    // rather than mapped and unmapped each time, a freed one is reused warm instead of being
    // faulted in afresh, page by page.
    // The window's process keeps the C library's defaults; QUORVEX_FORMAT_PLAIN_HEAP=1 does too, so
    // that the benchmark can show what these settings are worth.
    if (!std::getenv("QUORVEX_FORMAT_PLAIN_HEAP")) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        // The reader's and the writer's buffers come from the same heap: a thread's own would lie
        // outside the region below.
        mallopt(M_ARENA_MAX, 1);
        reserveHugePageHeap();
    }
    std::string_view mode = argv[1], language = argv[2];
    bool validate = mode == "validate";
    if (mode != "pretty" && mode != "compact" && !validate) return usage();
    if (language != "json" && language != "xml") return usage();
    if (validate && argc == 5) return usage();

    FormattingStyle style = mode == "pretty" ? FormattingStyle::pretty : FormattingStyle::compact;
    FormattingOptions options;  // two spaces, width 80, spaces after separators, LF, UTF-8
    std::unique_ptr<StreamingFormatter> formatter;
    if (language == "json") formatter = std::make_unique<JSONFormatter>(style, options);
    else formatter = std::make_unique<XMLFormatter>(style, options);
    if (validate) formatter->setValidatesOnly();

    try {
        FileSource source(argv[3]);
        const char* window = std::getenv("QUORVEX_FORMAT_WINDOW");
        const int64_t windowLength = window ? std::max<int64_t>(std::atoll(window), 1) : defaultWindowLength;
        StreamedFormatting formatting(source, {0, source.length()}, windowLength);
        auto format = [&](PieceWriter* writer) {
            formatting.run(
                *formatter, [] { return false; }, [](double) {},
                [&](Bytes piece) {
                    int64_t start = source.written_;
                    source.written_ += int64_t(piece.size());
                    if (writer) writer->write(std::move(piece));
                    return ByteRange{start, source.written_};
                });
            if (writer) writer->finish();
        };
        if (validate) {
            format(nullptr);
        } else if (argc == 4) {
            PieceWriter writer(STDOUT_FILENO, "standard output");
            format(&writer);
        } else {
            // OUT goes through the application's one write frame: a temporary file beside it that
            // replaces it only when everything is written and on disk.
            const std::string destination = argv[4];
            FileWriter::WriteResult written = FileWriter::performWrite(destination, [&](int descriptor) {
                PieceWriter writer(descriptor, destination);
                format(&writer);
                return FileWriter::WriteResult();
            });
            if (!written) throw IOFailure{written.error().description()};
        }
    } catch (const FormattingError& error) {
        printLine(error.description());
        return 1;
    } catch (const IOFailure& failure) {
        printLine("quorvex-format: " + failure.what);
        return 1;
    }
    return 0;
}
