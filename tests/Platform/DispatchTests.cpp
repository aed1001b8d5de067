#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Dispatch.hpp"

using namespace quorvex;
using namespace std::chrono_literals;

TEST(Dispatch, MainQueueRunsPostsFromWorkersInOrderOnTheDrainingThread) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    std::vector<int> order;
    auto mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    Dispatch::asyncGlobal([&] {
        for (int i = 0; i < 5; ++i) {
            Dispatch::asyncMain([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                order.push_back(i);
            });
        }
    });
    EXPECT_TRUE(loop.runUntil([&] { return order.size() == 5; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
    Dispatch::setMainQueueDriver(nullptr);
}

TEST(Dispatch, DelayedMainCallsRunInDueOrderAndNotEarly) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    std::vector<int> order;
    auto start = std::chrono::steady_clock::now();
    Dispatch::asyncMainAfter(0.06, [&] { order.push_back(2); });
    Dispatch::asyncMainAfter(0.02, [&] { order.push_back(1); });
    EXPECT_EQ(loop.drain(), 0u);
    EXPECT_TRUE(loop.runUntil([&] { return order.size() == 2; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    Dispatch::setMainQueueDriver(nullptr);
}

TEST(Dispatch, SerialQueueRunsOneTaskAtATimeInOrder) {
    Dispatch::SerialQueue queue;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    Dispatch::Semaphore done;
    queue.asyncAfter(0.01, [&] { done.signal(); });
    EXPECT_TRUE(done.waitFor(5s));
}

// A semaphore may go as soon as its wait returns, as sync's does: the signalling thread must be
// done with it by then. Each round's semaphore is freed right after its wait, so that the
// sanitizer build reports a signal that still touches it (a race: it need not come every run).
TEST(Dispatch, ASemaphoreMayGoAsSoonAsItsWaitReturns) {
    std::atomic<Dispatch::Semaphore*> handed{nullptr};
    std::atomic<bool> finished{false};
    std::thread signaller([&] {
        while (!finished)
            if (Dispatch::Semaphore* semaphore = handed.exchange(nullptr)) semaphore->signal();
    });
    for (int round = 0; round < 20000; ++round) {
        auto semaphore = std::make_unique<Dispatch::Semaphore>();
        handed = semaphore.get();
        if (round % 2) while (handed.load()) {} // signalled before the wait begins, every other round
        semaphore->wait();
    }
    finished = true;
    signaller.join();
    Dispatch::SerialQueue queue;
    int ran = 0;
    for (int round = 0; round < 2000; ++round) queue.sync([&] { ++ran; });
    EXPECT_EQ(ran, 2000);
}

TEST(Dispatch, ConcurrentPerformVisitsEveryIndexOnceEvenWhenNested) {
    std::vector<std::atomic<int>> visits(200);
    Dispatch::concurrentPerform(20, [&](std::size_t outer) {
        Dispatch::concurrentPerform(10, [&](std::size_t inner) { visits[outer * 10 + inner]++; });
    });
    for (auto& v : visits) EXPECT_EQ(v.load(), 1);
    EXPECT_GE(Dispatch::activeProcessorCount(), 1u);
}

// Waiting for pool work never needs a free pool thread: with every pool thread blocked, the
// waiting thread runs the work itself. A failure of the work reaches the waiter.
TEST(Dispatch, PoolWorkRunsOnTheWaiterWhenThePoolIsBusyAndPassesFailuresOn) {
    const std::size_t poolThreads = std::max<std::size_t>(Dispatch::activeProcessorCount(), 2);
    auto started = std::make_shared<Dispatch::Semaphore>();
    auto release = std::make_shared<Dispatch::Semaphore>();
    for (std::size_t i = 0; i < poolThreads; ++i) {
        Dispatch::asyncGlobal([started, release] {
            started->signal();
            release->wait();
        });
    }
    for (std::size_t i = 0; i < poolThreads; ++i) started->wait();
    std::thread::id ranOn;
    Dispatch::PoolWork work([&] { ranOn = std::this_thread::get_id(); });
    work.wait();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    Dispatch::PoolWork failing([] { throw std::runtime_error("lost"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    for (std::size_t i = 0; i < poolThreads; ++i) release->signal();

    std::atomic<int> runs{0};
    {
        Dispatch::PoolWork counted([&] { ++runs; });
    } // the destructor waits
    EXPECT_EQ(runs.load(), 1);
}
