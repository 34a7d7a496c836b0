// The process's pool of helper threads, driven directly: every job posted
// runs once, on no more threads than the pool has; a queue that stops drops
// what has not begun and waits for what has; FFmpeg's threads are never
// handed out beyond the process's allowance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/threads/helper_pool.h"

namespace {

using kest::engine::threads::CodecThreads;
using kest::engine::threads::HelperPool;

TEST(HelperPool, EveryJobOfEveryQueueRunsOnceOnTheThreadsItHas) {
    HelperPool pool(3);
    constexpr int kQueues = 8, kJobs = 50;
    std::atomic<int> ran{0}, running{0}, most{0};
    {
        std::vector<std::unique_ptr<HelperPool::Queue>> queues;
        for (int q = 0; q < kQueues; ++q) queues.push_back(std::make_unique<HelperPool::Queue>(pool));
        std::atomic<int> posted{0};
        for (int j = 0; j < kJobs; ++j) {
            for (auto& queue : queues) {
                posted += queue->Post([&] {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    --running;
                    ++ran;
                });
            }
        }
        EXPECT_EQ(posted.load(), kQueues * kJobs);
        while (ran.load() < kQueues * kJobs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), kQueues * kJobs);
    EXPECT_LE(most.load(), 3);
}

TEST(HelperPool, AStoppedQueueDropsWhatHasNotBegunAndWaitsForWhatHas) {
    HelperPool pool(1);
    HelperPool::Queue queue(pool);
    std::atomic<bool> begun{false}, release{false}, finished{false}, later{false};
    ASSERT_TRUE(queue.Post([&] {
        begun = true;
        while (!release.load()) std::this_thread::yield();
        finished = true;
    }));
    ASSERT_TRUE(queue.Post([&] { later = true; }));  // waits behind the first: the pool has one thread
    while (!begun.load()) std::this_thread::yield();
    std::thread stopping([&] { queue.Stop(); });
    // Stopped (it takes nothing more) means the job not begun is dropped; the one under way goes on.
    while (queue.Post([] {})) std::this_thread::yield();
    release = true;
    stopping.join();
    EXPECT_TRUE(finished.load());  // waited for
    EXPECT_FALSE(later.load());    // dropped
}

TEST(CodecThreads, NeverMoreThanTheAllowanceAndGivenBackWhenClosed) {
    const unsigned capacity = CodecThreads::Capacity();
    const unsigned before = CodecThreads::InUse();
    std::vector<CodecThreads> taken;
    for (unsigned i = 0; i < capacity; ++i) taken.push_back(CodecThreads::Take(12));
    EXPECT_LE(CodecThreads::InUse(), capacity);
    EXPECT_EQ(taken.back().Count(), 1u);  // nothing left: the caller's own thread
    EXPECT_EQ(CodecThreads::Take(1).Count(), 1u);
    EXPECT_GT(taken.front().Count(), 1u);
    taken.clear();
    EXPECT_EQ(CodecThreads::InUse(), before);
}

}  // namespace
