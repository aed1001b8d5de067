#include "Application/Headless/HeadlessCommands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyParallel.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/OtherLineList.hpp"
#include "Engine/MappedFile.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::HeadlessCommands {

namespace {

void printError(const std::string& text) {
    std::string line = "error: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A file written beside its destination and renamed over it, so that the destination is either
// left as it was or replaced whole. The temporary file is created exclusively, never through a
// symbolic link, and removed on any failure.
class AtomicFileWrite {
public:
    explicit AtomicFileWrite(const std::string& destination) : destination_(resolved(destination)) {}
    ~AtomicFileWrite() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

    // Empty on success, else the description of the failure.
    std::string write(const std::function<void(const std::function<bool(ByteView)>&)>& produce) {
        if (!open()) return failure("cannot create a temporary file beside");
        bool written = true;
        produce([&](ByteView bytes) {
            written = written && writeAll(bytes);
            return written;
        });
        if (!written) return failure("cannot write");
        if (::fsync(descriptor_) != 0) return failure("cannot write");
        int closing = ::close(descriptor_);
        descriptor_ = -1;
        if (closing != 0) return failure("cannot write");
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return failure("cannot replace");
        temporary_.clear();
        syncFolder();
        return {};
    }

private:
    static std::string resolved(const std::string& path) {
        // Writing through a symbolic link replaces its target and keeps the link.
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                std::string result = real;
                std::free(real);
                return result;
            }
        }
        return path;
    }

    bool open() {
        static std::atomic<unsigned> counter{0};
        struct stat status {};
        const bool exists = ::stat(destination_.c_str(), &status) == 0;
        if (exists && !S_ISREG(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = destination_ + ".quorvex-tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
            descriptor_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (descriptor_ >= 0) {
                temporary_ = name;
                if (exists) ::fchmod(descriptor_, status.st_mode & 07777);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    bool writeAll(ByteView bytes) {
        const uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t count = ::write(descriptor_, p, left);
            if (count < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += count;
            left -= static_cast<std::size_t>(count);
        }
        return true;
    }

    void syncFolder() {
        std::size_t slash = destination_.rfind('/');
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : destination_.substr(0, slash));
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::string failure(const char* what) {
        int code = errno;
        return std::string(what) + " " + destination_ + ": " + std::strerror(code);
    }

    std::string destination_;
    std::string temporary_;
    int descriptor_ = -1;
};

// Whether bytes are UTF-8, checked in parallel ranges cut just after line feeds (no sequence
// spans a line feed, so each range is valid exactly when its part of the whole is).
bool isValidUTF8(ByteView bytes) {
    const std::size_t n = bytes.size();
    auto afterLineFeed = [&](std::size_t from) {
        if (from == 0 || from >= n) return std::min(from, n);
        const void* found = std::memchr(bytes.data() + from, '\n', n - from);
        return found ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - bytes.data()) + 1 : n;
    };
    std::atomic<bool> valid{true};
    LineKeyParallel::forEachRange(n, 8 << 20, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::size_t from = afterLineFeed(begin), to = afterLineFeed(end);
        if (from < to && !UTF8::isValid(bytes.subspan(from, to - from))) valid = false;
    });
    return valid;
}

std::optional<LineOperation> parseOperation(const std::string& word, const std::optional<std::string>& pattern,
                                            const std::optional<std::string>& replacement) {
    using namespace LineOperations;
    const std::string text = pattern.value_or("");
    if (word == "dedupe") return RemoveDuplicateLines{};
    if (word == "remove") return RemoveLinesContaining{text, true};
    if (word == "keep") return KeepLinesContaining{text, true};
    if (word == "sort") return SortLines{false, pattern};
    if (word == "natural-sort") return SortLines{true, pattern};
    if (word == "regex") return ReplaceWithinLines{text, replacement.value_or("")};
    std::optional<SetOperationKind> kind;
    if (word == "subtract") kind = SetOperationKind::subtract;
    if (word == "intersect") kind = SetOperationKind::intersect;
    if (word == "union") kind = SetOperationKind::union_;
    if (word == "symmetric-difference") kind = SetOperationKind::symmetricDifference;
    if (!kind || !pattern) return std::nullopt;
    // The input keeps the CR of its CRLF lines, so the other list keeps them too: lines of the two
    // files then match exactly when their bytes agree.
    auto other = OtherLineList::file(*pattern, CarriageReturns::keep).loadLines();
    if (!other) return std::nullopt;
    return SetOperation{*kind, std::move(*other), LineMatchOptions{}};
}

} // namespace

int32_t processLines(const std::string& operationWord, const std::string& inputPath, const std::string& outputPath,
                     const std::optional<std::string>& pattern, const std::optional<std::string>& replacement) {
    auto input = MappedFile::open(inputPath);
    if (!input || !isValidUTF8(input->bytes())) {
        printError("cannot read " + inputPath);
        return 1;
    }
    LineDocument document = LineDocument::viewing(input->bytes(), input, toBytes("\n"), CarriageReturns::keep);
    if (document.lines.empty()) document.endedWithNewline = true;

    auto operation = parseOperation(operationWord, pattern, replacement);
    if (!operation) {
        printError("unknown operation " + operationWord);
        return 1;
    }
    std::optional<LineList> result;
    try {
        result = LineProcessor::apply(*operation, document.lines);
    } catch (const LineProcessor::ProcessingError& error) {
        printError(error.description());
        return 1;
    }
    if (!result) return 1; // never cancelled here

    AtomicFileWrite output(outputPath);
    std::string failure = output.write([&](const std::function<bool(ByteView)>& sink) {
        document.write(*result, [&](ByteView piece) { sink(piece); });
    });
    if (!failure.empty()) {
        printError(failure);
        return 1;
    }
    std::string report =
        std::to_string(document.lines.size()) + " lines in, " + std::to_string(result->size()) + " out\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace quorvex::HeadlessCommands
