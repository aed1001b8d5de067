/*
 * Runs tasks on a shared pool of detached threads, on serial queues built over it, and on a main
 * queue served by an installed driver or a built-in RunLoop. A serial queue keeps at most one
 * drain on the pool; its delayed tasks first pass through a single timer thread. concurrentPerform
 * and PoolWork let the waiting thread take work itself, so they do not depend on a free worker.
 * Tasks run with the internal mutexes released, so they may post more.
 */
#include "Platform/Dispatch.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::Dispatch {

namespace {

class ThreadPool {
public:
    explicit ThreadPool(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::thread([this] { work(); }).detach();
        }
    }
    void post(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    // Workers live as long as the process; they are detached so exit never waits on them.
    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
};

// Has at least two workers even on one processor, so a single blocked task does not hold up the
// others.
ThreadPool& pool() {
    // Leaked on purpose: detached workers may still hold it while statics are destroyed.
    static ThreadPool* instance = new ThreadPool(std::max<std::size_t>(activeProcessorCount(), 2));
    return *instance;
}

// One thread that hands delayed tasks to their target when they fall due.
class DelayTimer {
public:
    DelayTimer() {
        std::thread([this] { run(); }).detach();
    }
    void schedule(std::chrono::steady_clock::time_point due, Task task) {
        {
            std::lock_guard lock(mutex_);
            // Entries are ordered by due time, and those with equal times keep the order they were
            // scheduled in.
            pending_.emplace(due, std::move(task));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = pending_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                // Starts over after each wake, since an earlier task may have been scheduled
                // meanwhile. The key passed here stays valid during the wait because only this
                // thread erases entries.
                cv_.wait_until(lock, first->first);
                continue;
            }
            Task task = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, Task> pending_;
};

DelayTimer& delayTimer() {
    static DelayTimer* instance = new DelayTimer();
    return *instance;
}

std::atomic<MainQueueDriver*> installedDriver{nullptr};

RunLoop& defaultRunLoop() {
    static RunLoop* instance = new RunLoop();
    return *instance;
}

// A negative delay counts as zero; 0.25 becomes 250,000,000 ns.
std::chrono::nanoseconds toDelay(double seconds) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, seconds) * 1e9));
}

} // namespace

// Tasks already posted to the default loop stay there when a driver is installed; they are not
// moved.
void setMainQueueDriver(MainQueueDriver* driver) { installedDriver.store(driver); }

MainQueueDriver& mainQueue() {
    MainQueueDriver* driver = installedDriver.load();
    return driver ? *driver : defaultRunLoop();
}

void asyncMain(Task task) { mainQueue().post(std::move(task)); }

void asyncMainAfter(double seconds, Task task) { mainQueue().postAfter(toDelay(seconds), std::move(task)); }

void asyncGlobal(Task task) { pool().post(std::move(task)); }

void asyncOnOwnThread(Task task) { std::thread(std::move(task)).detach(); }

std::size_t activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, which can be fewer than the machine has. The
    // fallback may itself return 0, hence the final 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

// Held by the PoolWork and by the job it puts on the pool. Both call runIfPending, and whichever
// empties task first under the mutex runs it, so it runs once; a job that comes late finds nothing
// to do, even after the PoolWork is gone.
struct PoolWork::State {
    std::mutex mutex;
    std::condition_variable done;
    Task task; // empty once a thread has taken it
    bool finished = false;
    std::exception_ptr failure;

    // Runs the task unless another thread has taken it; true when this thread ran it.
    bool runIfPending() {
        Task taken;
        {
            std::lock_guard lock(mutex);
            if (!task) return false;
            taken = std::move(task);
            // A moved-from std::function is not certain to be empty, so it is cleared for the test
            // above.
            task = nullptr;
        }
        std::exception_ptr caught;
        try {
            taken();
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard lock(mutex);
        failure = caught;
        finished = true;
        done.notify_all();
        return true;
    }
};

PoolWork::PoolWork(Task task) : state_(std::make_shared<State>()) {
    state_->task = std::move(task);
    if (!state_->task) {
        state_->finished = true;
        return;
    }
    asyncGlobal([state = state_] { state->runIfPending(); });
}

// Waits because the task may refer to objects in the starter's scope. An exception not collected
// through wait() is dropped here, as a destructor must not throw.
PoolWork::~PoolWork() {
    if (!state_) return;
    state_->runIfPending();
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished; });
}

void PoolWork::wait() {
    state_->runIfPending();
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished; });
    // Taken out as it is rethrown, so a second wait() returns normally.
    if (std::exception_ptr failure = std::exchange(state_->failure, nullptr)) std::rethrow_exception(failure);
}

void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t total;
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t finished = 0;
        const std::function<void(std::size_t)>* body;
    };
    // Shared ownership lets a helper start after this call has returned: it finds next at or above
    // total and leaves without touching body, which may be gone by then.
    auto shared = std::make_shared<Shared>();
    shared->total = iterations;
    shared->body = &body;
    auto drain = [shared] {
        for (;;) {
            std::size_t i = shared->next.fetch_add(1);
            if (i >= shared->total) return;
            (*shared->body)(i);
            std::lock_guard lock(shared->mutex);
            // Counted after the body has run, so the wait below ends when the last call is over,
            // not when the last index is handed out.
            if (++shared->finished == shared->total) shared->cv.notify_all();
        }
    };
    // The caller is one of the workers, hence one helper fewer; iterations is at least 1 here, so
    // the subtraction cannot wrap.
    std::size_t helpers = std::min(iterations, activeProcessorCount()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) asyncGlobal(drain);
    // The caller takes part, so nested or saturated use still makes progress.
    drain();
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->finished == shared->total; });
}

void concurrentRanges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body, std::size_t batches) {
    batches = std::min(count, std::max<std::size_t>(batches, 1));
    // Runs differ in length by at most one: 10 items in 4 batches give [0, 2), [2, 5), [5, 7) and
    // [7, 10). With count 0 there are no batches, so the division is never reached.
    concurrentPerform(batches, [&](std::size_t batch) { body(count * batch / batches, count * (batch + 1) / batches); });
}

struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    std::mutex mutex;
    std::deque<Task> tasks;
    // True from the moment a drain is due to be posted until that drain finds the deque empty.
    // Both changes are made under the mutex, so two drains never overlap, and a task added just
    // after one ends starts another.
    bool running = false;

    void enqueue(Task task) {
        bool start = false;
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
            if (!running) running = start = true;
        }
        if (start) {
            // The drain holds the state, so tasks already queued still run after the SerialQueue
            // is destroyed.
            asyncGlobal([self = shared_from_this()] { self->drain(); });
        }
    }
    void drain() {
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty()) {
                    running = false;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}
SerialQueue::~SerialQueue() = default;

void SerialQueue::async(Task task) { state_->enqueue(std::move(task)); }

// The delay runs from this call, and the task joins the queue only when due, behind whatever is
// waiting there.
void SerialQueue::asyncAfter(double seconds, Task task) {
    delayTimer().schedule(std::chrono::steady_clock::now() + toDelay(seconds),
                          [state = state_, task = std::move(task)]() mutable { state->enqueue(std::move(task)); });
}

// Must not be called from a task of the same queue, which would then wait for one queued behind
// itself. The captured references stay valid because this thread blocks until the signal.
void SerialQueue::sync(const Task& task) {
    Semaphore done;
    state_->enqueue([&] {
        task();
        done.signal();
    });
    done.wait();
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void RunLoop::postAfter(std::chrono::nanoseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        Timed timed{std::chrono::steady_clock::now() + delay, std::move(task)};
        // upper_bound puts the new entry behind those with the same due time, so they keep their
        // posting order.
        auto at = std::upper_bound(timed_.begin(), timed_.end(), timed.due,
                                   [](auto due, const Timed& t) { return due < t.due; });
        timed_.insert(at, std::move(timed));
    }
    wake_.notify_all();
}

// Called with mutex_ held and out empty, as the swap leaves out's old content in ready_. Timed
// tasks that are due go behind those already ready.
bool RunLoop::takeReady(std::deque<Task>& out) {
    auto now = std::chrono::steady_clock::now();
    while (!timed_.empty() && timed_.front().due <= now) {
        ready_.push_back(std::move(timed_.front().task));
        timed_.pop_front();
    }
    out.swap(ready_);
    return !out.empty();
}

std::size_t RunLoop::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex_);
            if (!takeReady(batch)) return ran;
        }
        // The batch runs unlocked, so its tasks may post; the outer loop picks those up in this
        // same drain.
        for (auto& task : batch) {
            task();
            ++ran;
        }
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return predicate();
        auto wakeAt = deadline;
        if (!timed_.empty()) wakeAt = std::min(wakeAt, timed_.front().due);
        // A task may have been posted between drain and the lock, its notify already spent, so
        // this sleeps only when none is ready, and no longer than to the next timed task or the
        // deadline.
        if (ready_.empty()) wake_.wait_until(lock, wakeAt);
    }
}

void Semaphore::signal() {
    // Notified under the lock: a waiter may destroy the semaphore as soon as its wait returns (a
    // semaphore on the waiter's stack, as sync has), and a wait can return between an unlock and
    // a later notify, which would then write into memory that is no longer the semaphore's.
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    // A signal sent before the wait is kept in value_, so it is not missed.
    cv_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    // A timeout leaves the count as it was.
    if (!cv_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
    --value_;
    return true;
}

} // namespace quorvex::Dispatch
