/*
 * Runs posted jobs on detached threads started on demand, and separately counts the threads FFmpeg
 * may be given. Post adds to one deque shared by all queues and wakes a thread; Serve takes from
 * its front, runs the job with the lock released, then signals finished_, on which Stop and the
 * destructor wait. One mutex guards the deque, the counters and the queues' state; the codec
 * allowance is a lone atomic.
 */
#include "engine/threads/helper_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine::threads {
namespace {

unsigned Processors() { return unsigned(std::max(1, av_cpu_count())); }  // those this process may run on

}  // namespace

HelperPool& HelperPool::Process() {
    // Never destroyed: its threads run until the process ends.
    static auto* pool = new HelperPool(Processors());
    return *pool;
}

HelperPool::HelperPool(size_t threads) : most_(std::max<size_t>(1, threads)) {}

HelperPool::~HelperPool() {
    std::unique_lock guard(lock_);
    ending_ = true;
    posted_.notify_all();
    // Detached threads cannot be joined, so the count reaching zero stands in for a join.
    finished_.wait(guard, [this] { return started_ == 0; });
}

bool HelperPool::Queue::Post(std::function<void()> job) noexcept {
    HelperPool& pool = pool_;
    std::unique_lock guard(pool.lock_);
    if (stopped_) return false;
    // A thread more while none is idle, up to one a processor.
    if (pool.idle_ <= pool.jobs_.size() && pool.started_ < pool.most_) {
        // A woken thread counts as idle until it has the lock again, so idle threads are set
        // against jobs still waiting: 1 idle with 1 waiting starts another, 2 idle with 1 waiting
        // does not.
        try {
            std::thread(&HelperPool::Serve, &pool).detach();
            ++pool.started_;
        } catch (...) {
            // The threads there are take the job.
        }
    }
    if (pool.started_ == 0) return false;
    try {
        pool.jobs_.push_back({this, std::move(job)});
    } catch (...) {
        return false;
    }
    pool.posted_.notify_one();
    return true;
}

void HelperPool::Queue::Stop() {
    HelperPool& pool = pool_;
    std::unique_lock guard(pool.lock_);
    stopped_ = true;
    std::erase_if(pool.jobs_, [this](const Job& job) { return job.queue == this; });
    pool.finished_.wait(guard, [this] { return running_ == 0; });
}

void HelperPool::Serve() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "kest-helper");
#endif
    std::unique_lock guard(lock_);
    for (;;) {
        ++idle_;
        posted_.wait(guard, [this] { return !jobs_.empty() || ending_; });
        --idle_;
        // Reached with no jobs only when the pool is ending, so jobs still waiting are run first.
        if (jobs_.empty()) {
            --started_;
            finished_.notify_all();
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Raised under the same lock as the removal, so Stop finds each job either in the deque or
        // counted here.
        ++job.queue->running_;
        guard.unlock();
        try {
            job.run();
        } catch (...) {
            // A job that fails has made nothing; its holder finds that out.
        }
        job.run = nullptr;  // what it holds goes before its queue may
        guard.lock();
        --job.queue->running_;
        finished_.notify_all();
    }
}

namespace {

std::atomic<unsigned> codecThreadsInUse{0};

}  // namespace

unsigned CodecThreads::Capacity() { return 2 * Processors(); }

unsigned CodecThreads::InUse() { return codecThreadsInUse.load(); }

CodecThreads CodecThreads::Take(unsigned wanted) {
    CodecThreads threads;
    if (wanted <= 1) return threads;
    const unsigned capacity = Capacity();
    unsigned inUse = codecThreadsInUse.load();
    for (;;) {
        // With a capacity of 16 and 13 in use, a wish for 8 gets 3; with 15 in use the single one
        // left is not taken. A failed exchange reloads inUse and the share is worked out again.
        const unsigned granted = std::min(wanted, capacity - std::min(capacity, inUse));
        if (granted <= 1) return threads;
        if (codecThreadsInUse.compare_exchange_weak(inUse, inUse + granted)) {
            threads.taken_ = granted;
            return threads;
        }
    }
}

// The source is left at 0, so its destructor gives nothing back a second time.
CodecThreads::CodecThreads(CodecThreads&& other) noexcept : taken_(std::exchange(other.taken_, 0)) {}

CodecThreads& CodecThreads::operator=(CodecThreads&& other) noexcept {
    if (this != &other) {
        codecThreadsInUse.fetch_sub(taken_);
        taken_ = std::exchange(other.taken_, 0);
    }
    return *this;
}

CodecThreads::~CodecThreads() { codecThreadsInUse.fetch_sub(taken_); }

}  // namespace kest::engine::threads
