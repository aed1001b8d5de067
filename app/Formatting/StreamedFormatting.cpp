#include "Formatting/StreamedFormatting.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "Formatting/FormattedSizeLimit.hpp"
#include "Formatting/OutputBuffers.hpp"

namespace quorvex {

// The bookkeeping of one run: where the next piece must land and what the output looks like.
class StreamedFormatting::Sink {
public:
    Sink(const Source& document, ByteRange range, int64_t start)
        : document_(document), range_(range), start_(start), next_(start),
          limit_(FormattedSizeLimit::forInput(range.count())) {}

    // Where in the range the slice being formatted starts: where a refusal says the output passed
    // the limit.
    TextPosition& sliceStart() { return sliceStart_; }

    void take(Bytes piece, const Append& append) {
        if (piece.empty()) return;
        if (next_ - start_ + int64_t(piece.size()) > limit_) throw FormattedSizeLimit::refusal(limit_, sliceStart_);
        // Judge the piece where it must land; a piece landing elsewhere ends the run anyway.
        if (isUnchanged_) {
            int64_t at = range_.lowerBound + (next_ - start_);
            int64_t length = int64_t(piece.size());
            if (at + length > range_.upperBound) isUnchanged_ = false;
            // Compared a part at a time, read into the same buffer: output that differs mostly
            // does so near its start, and output that does not is compared whole.
            for (int64_t done = 0; isUnchanged_ && done < length; done += comparedPart) {
                const int64_t count = std::min(comparedPart, length - done);
                const ByteView original = document_.window({at + done, at + done + count}, compared_);
                isUnchanged_ = int64_t(original.size()) == count &&
                               std::memcmp(original.data(), piece.data() + done, size_t(count)) == 0;
            }
        }
        if (!containsNewline_) containsNewline_ = std::memchr(piece.data(), 0x0A, piece.size()) != nullptr;
        ByteRange stored = append(std::move(piece));
        // Anything else appended meanwhile would break the contiguous stretch.
        if (stored.lowerBound != next_) throw Interrupted();
        next_ = stored.upperBound;
    }

    int64_t start() const { return start_; }
    int64_t next() const { return next_; }
    bool containsNewline() const { return containsNewline_; }
    bool isUnchanged() const { return isUnchanged_; }

private:
    static constexpr int64_t comparedPart = 65'536;

    const Source& document_;
    ByteRange range_;
    int64_t start_;
    int64_t next_;
    int64_t limit_;
    TextPosition sliceStart_;
    bool containsNewline_ = false;
    bool isUnchanged_ = true;
    Bytes compared_;
};

// Reads the windows of a range in order on a thread of its own, up to two windows ahead of the one
// being formatted, so that reading and formatting overlap. A failed read is thrown where its window
// is taken. Stops reading when destroyed.
class StreamedFormatting::ReadAhead {
public:
    ReadAhead(const Source& document, ByteRange range, int64_t step)
        : document_(document), range_(range), step_(step) {
        reader_ = std::thread([this] { readWindows(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next window, once read; valid until the call after it.
    ByteView take() {
        std::unique_lock lock(mutex_);
        // The window taken before is done with: its slot may be read into again.
        if (taken_ > 0) slots_[(taken_ - 1) % slotCount].ready = false;
        Slot& slot = slots_[taken_ % slotCount];
        // Waking the reader costs this thread a system call: it is woken for every second window,
        // to read two, and whenever this window is not read yet. It is woken after the lock is let
        // go, so that it does not wake only to wait for the lock.
        if (taken_ % 2 == 0 || !slot.ready) {
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
        changed_.wait(lock, [&] { return slot.ready; });
        ++taken_;
        if (slot.failure) std::rethrow_exception(slot.failure);
        return slot.window;
    }

private:
    static constexpr int64_t slotCount = 3;
    struct Slot {
        Bytes buffer;
        ByteView window;
        std::exception_ptr failure;
        bool ready = false;
    };

    void readWindows() {
        for (int64_t index = 0, position = range_.lowerBound; position < range_.upperBound; ++index) {
            Slot& slot = slots_[index % slotCount];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || !slot.ready; });
                if (stopped_) return;
            }
            const int64_t end = std::min(position + step_, range_.upperBound);
            std::exception_ptr failure;
            ByteView window;
            try {
                window = document_.window({position, end}, slot.buffer);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slot.window = window;
                slot.failure = failure;
                slot.ready = true;
            }
            changed_.notify_all();
            if (failure) return;
            position = end;
        }
    }

    const Source& document_;
    ByteRange range_;
    int64_t step_;
    Slot slots_[slotCount];
    int64_t taken_ = 0;
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread reader_;
};

std::optional<StreamedFormatting::Output> StreamedFormatting::run(const StreamingFormatter& prototype,
                                                                  const std::function<bool()>& isCancelled,
                                                                  const std::function<void(double)>& onProgress,
                                                                  const Append& append) const {
    std::unique_ptr<StreamingFormatter> formatter = prototype.clone();
    const uint64_t generation = document_.generation();
    auto checkGeneration = [&] {
        if (document_.generation() != generation) throw Interrupted();
    };
    const ByteRange range = range_.clamped({0, document_.length()});
    Sink sink(document_, range, document_.addedByteCount());
    OutputBuffers::Streaming streaming;
    const int64_t step = std::max<int64_t>(windowLength_, 1);
    // A range of one window is read in the loop; a longer one is read ahead on a thread of its own,
    // which starts first so that its first read overlaps the formatter's setting up.
    std::optional<ReadAhead> readAhead;
    if (range.count() > step) readAhead.emplace(document_, range, step);
    // Output goes on in pieces of the threshold as it grows, whatever the windows; the rest at the end.
    formatter->setOutputHandler([&](Bytes piece) { sink.take(std::move(piece), append); }, handOnThreshold);

    if (!range.isEmpty()) {
        const double total = double(std::max<int64_t>(range.count(), 1));
        Bytes buffer;
        for (int64_t position = range.lowerBound;;) {
            if (isCancelled()) break;
            int64_t end = std::min(position + step, range.upperBound);
            const ByteView window = readAhead ? readAhead->take() : document_.window({position, end}, buffer);
            // A change during the read could have torn the window.
            checkGeneration();
            FormattedSizeLimit::feedPlaced(*formatter, window, sink.sliceStart());
            checkGeneration();
            onProgress(double(end - range.lowerBound) / total);
            if (position + step >= range.upperBound) break;
            position = end;
        }
    }
    if (isCancelled()) return std::nullopt;
    sink.sliceStart() = formatter->inputPosition();
    formatter->finish();
    sink.take(formatter->takeOutput(), append);
    checkGeneration();

    Output output;
    output.added = {sink.start(), sink.next()};
    output.containsNewline = sink.containsNewline();
    output.isUnchanged = sink.isUnchanged() && output.added.count() == range.count();
    output.generation = generation;
    return output;
}

void StreamedFormatting::apply(const Output& output, const Replace& replace) const {
    if (document_.generation() != output.generation) throw Interrupted();
    if (output.isUnchanged) return;
    replace(range_.clamped({0, document_.length()}), output.added, output.containsNewline);
}

} // namespace quorvex
