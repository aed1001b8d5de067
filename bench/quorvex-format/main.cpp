// quorvex-format pretty|compact|validate json|xml IN [OUT]
//
// Streams IN through a formatter with the default settings (two-space indentation, line width 80,
// spaces after separators, LF) and writes the result to OUT, or to standard output. A formatting
// error is printed as "<message> at line L, column C (byte B)" and exits 1. validate writes nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "Formatting/JSONFormatter.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Formatting/XMLFormatter.hpp"

namespace {

using namespace quorvex;

constexpr int64_t windowLength = 1 << 20;

struct IOFailure {
    std::string what;
};

[[noreturn]] void throwErrno(const std::string& what) { throw IOFailure{what + ": " + std::strerror(errno)}; }

// The input file, read window by window; it does not change while the driver runs.
class FileSource : public StreamedFormatting::Source {
public:
    explicit FileSource(const std::string& path) : path_(path) {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) throwErrno(path);
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) throwErrno(path);
        if (!S_ISREG(info.st_mode)) throw IOFailure{path + ": not a regular file"};
        length_ = info.st_size;
    }
    ~FileSource() override { ::close(descriptor_); }

    int64_t length() const override { return length_; }
    Bytes bytes(ByteRange range) const override {
        range = range.clamped({0, length_});
        Bytes buffer(size_t(range.count()));
        size_t done = 0;
        while (done < buffer.size()) {
            ssize_t n = ::pread(descriptor_, buffer.data() + done, buffer.size() - done, range.lowerBound + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno(path_);
            if (n == 0) throw IOFailure{path_ + ": the file became shorter while it was read"};
            done += size_t(n);
        }
        return buffer;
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

// OUT is written through a temporary file beside it, renamed into place only on success. Pieces
// are written on a thread of their own so that formatting and writing overlap; at most a few
// pieces wait at any time.
class Destination {
public:
    explicit Destination(const char* path) {
        if (!path) {
            descriptor_ = STDOUT_FILENO;
            name_ = "standard output";
        } else if (struct stat info {}; ::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            // A device or pipe is written as it is; only files are replaced.
            name_ = path;
            descriptor_ = ::open(path, O_WRONLY | O_CLOEXEC);
            if (descriptor_ < 0) throwErrno(path);
        } else {
            // Through a symbolic link the link's target is replaced, not the link.
            char resolved[PATH_MAX];
            path_ = ::realpath(path, resolved) ? resolved : path;
            temporary_ = path_ + ".quorvex-tmp";
            name_ = temporary_;
            descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (descriptor_ < 0) throwErrno(temporary_);
        }
        writer_ = std::thread([this] { writeQueued(); });
    }
    ~Destination() {
        stopWriter();
        if (!temporary_.empty() && !committed_) {
            ::close(descriptor_);
            ::unlink(temporary_.c_str());
        } else if (descriptor_ != STDOUT_FILENO && temporary_.empty()) {
            ::close(descriptor_);
        }
    }

    void write(Bytes piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < maxQueued || failure_; });
        if (failure_) throw *failure_;
        queue_.push_back(std::move(piece));
        changed_.notify_all();
    }

    void commit() {
        stopWriter();
        if (failure_) throw *failure_;
        if (temporary_.empty()) return;
        if (::close(descriptor_) != 0) throwErrno(temporary_);
        committed_ = true;
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            int saved = errno;
            ::unlink(temporary_.c_str());
            errno = saved;
            throwErrno(path_);
        }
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
                changed_.notify_all();
            }
            try {
                writeAll(descriptor_, piece, name_);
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

    int descriptor_ = -1;
    std::string path_;
    std::string temporary_;
    std::string name_;
    bool committed_ = false;
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> queue_;
    bool finished_ = false;
    std::optional<IOFailure> failure_;
};

int usage() {
    std::fprintf(stderr, "usage: quorvex-format pretty|compact|validate json|xml IN [OUT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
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

    try {
        FileSource source(argv[3]);
        std::unique_ptr<Destination> destination;
        if (!validate) destination = std::make_unique<Destination>(argc == 5 ? argv[4] : nullptr);
        StreamedFormatting formatting(source, {0, source.length()}, windowLength);
        formatting.run(
            *formatter, [] { return false; }, [](double) {},
            [&](Bytes piece) {
                int64_t start = source.written_;
                source.written_ += int64_t(piece.size());
                if (destination) destination->write(std::move(piece));
                return ByteRange{start, source.written_};
            });
        if (destination) destination->commit();
    } catch (const FormattingError& error) {
        std::fprintf(stderr, "%s\n", error.description().c_str());
        return 1;
    } catch (const IOFailure& failure) {
        std::fprintf(stderr, "quorvex-format: %s\n", failure.what.c_str());
        return 1;
    }
    return 0;
}
