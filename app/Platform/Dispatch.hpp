#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvex::Dispatch {

using Task = std::function<void()>;

// Where main-queue work runs: the Qt event loop in the application, a RunLoop in headless
// runs and tests. Implementations must accept posts from any thread.
class MainQueueDriver {
public:
    virtual ~MainQueueDriver() = default;
    virtual void post(Task task) = 0;
    virtual void postAfter(std::chrono::nanoseconds delay, Task task) = 0;
};

// Installs the driver that serves the main queue (not owned). Until one is installed a
// process-wide RunLoop serves it, so headless code can post and drain without set-up.
void setMainQueueDriver(MainQueueDriver* driver);
MainQueueDriver& mainQueue();

void asyncMain(Task task);
void asyncMainAfter(double seconds, Task task);

// Global pool of worker threads sized to the processors this process may use.
void asyncGlobal(Task task);
std::size_t activeProcessorCount();

// Runs task on a new thread of its own, which ends with it. For work that allocates and frees many
// times its input: the allocator keeps what a thread freed in that thread's arena, and a pool
// thread keeps its arena for good, so runs on changing pool threads would grow the process by the
// work's peak for each of them; a thread that ends hands its arena to the next one started.
void asyncOnOwnThread(Task task);

// Runs work through run (asyncGlobal, asyncOnOwnThread), then hands its result to completion
// (when there is one) on the main queue.
template <class Work, class Completion>
void asyncThenMain(void (*run)(Task), Work work, Completion completion) {
    run([work = std::move(work), completion = std::move(completion)]() mutable {
        auto result = work();
        asyncMain([completion = std::move(completion), result = std::move(result)]() mutable {
            if (completion) completion(std::move(result));
        });
    });
}

// Runs work on the pool, then hands its result to completion (when there is one) on the main
// queue.
template <class Work, class Completion>
void asyncGlobalThenMain(Work work, Completion completion) {
    asyncThenMain(&asyncGlobal, std::move(work), std::move(completion));
}

// A callback that may be called from any thread and runs callback with the same arguments on
// the main queue; empty when callback is.
template <class... Args>
std::function<void(Args...)> onMainQueue(std::function<void(Args...)> callback) {
    if (!callback) return nullptr;
    auto shared = std::make_shared<std::function<void(Args...)>>(std::move(callback));
    return [shared](Args... args) { asyncMain([shared, args...] { (*shared)(args...); }); };
}

// Work handed to the pool that its starter waits for later. When no pool thread has taken it by
// then, the waiting thread runs it itself, so waiting never needs a free pool thread (the
// starter may be one). An exception of the work is rethrown by wait(). The destructor waits.
class PoolWork {
public:
    explicit PoolWork(Task task);
    ~PoolWork();
    PoolWork(const PoolWork&) = delete;
    PoolWork& operator=(const PoolWork&) = delete;

    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs body(i) for i in [0, iterations) on the pool and the calling thread; returns when all
// have finished.
void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);
// The same over [0, count) cut into at most batches runs of neighbouring indices, body(begin, end)
// once a run: for many small items.
void concurrentRanges(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                      std::size_t batches = 64);

// A queue that runs its tasks one at a time, in order, on pool threads.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    void asyncAfter(double seconds, Task task);
    // Runs task on the queue and waits for it.
    void sync(const Task& task);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A main-queue driver that the owning thread drains explicitly.
class RunLoop final : public MainQueueDriver {
public:
    void post(Task task) override;
    void postAfter(std::chrono::nanoseconds delay, Task task) override;

    // Runs every task that is due now; returns how many ran.
    std::size_t drain();
    // Runs tasks as they come until predicate() holds or the timeout passes; true when it held.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

private:
    struct Timed {
        std::chrono::steady_clock::time_point due;
        Task task;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::deque<Timed> timed_;
    bool takeReady(std::deque<Task>& out);
};

// A counting semaphore for handing results between threads.
class Semaphore {
public:
    explicit Semaphore(int value = 0) : value_(value) {}
    void signal();
    void wait();
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int value_;
};

} // namespace quorvex::Dispatch
