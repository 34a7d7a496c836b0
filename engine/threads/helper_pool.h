// The process's one crew of helper threads, as many as the processors it may
// run on, shared by every open movie: however many movies are read at once,
// their work ahead runs on these threads and no others. Each movie posts its
// jobs through a queue of its own; jobs run in the order posted, several at
// once, and never wait for one another (a job that waited for a later one
// could wait for ever on a busy pool).
//
// The threads start as work first needs them and last as long as the process:
// none is ever joined, so no host is held up ending or unloading the library.
//
// Beside them, the threads FFmpeg starts of its own (decoders' frame and slice
// threads, scalers' slice threads) come from one allowance for the whole
// process too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kest::engine::threads {

class HelperPool {
public:
    // The process's own, with a thread for each processor.
    static HelperPool& Process();
    explicit HelperPool(size_t threads);
    // Waits for its threads to end, the jobs posted first. Only a pool of
    // one's own ends: the process's lasts as long as the process.
    ~HelperPool();
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    size_t Threads() const { return most_; }

    // One holder's jobs.
    class Queue {
    public:
        explicit Queue(HelperPool& pool) : pool_(pool) {}
        ~Queue() { Stop(); }
        Queue(const Queue&) = delete;
        Queue& operator=(const Queue&) = delete;

        // False when the job could not be taken (no thread could be started,
        // memory ran out, or the queue is stopped): nothing will run it.
        bool Post(std::function<void()> job) noexcept;
        // Drops the jobs not begun and waits for those under way; the queue
        // takes no more. Never from one of its own jobs.
        void Stop();

    private:
        friend class HelperPool;
        HelperPool& pool_;
        size_t running_ = 0;  // under the pool's lock
        bool stopped_ = false;
    };

private:
    struct Job {
        Queue* queue;
        std::function<void()> run;
    };
    void Serve();

    const size_t most_;
    std::mutex lock_;
    std::condition_variable posted_;
    std::condition_variable finished_;  // a job or a thread ended: a stopping queue may be idle now
    std::deque<Job> jobs_;
    size_t started_ = 0;  // and not yet ended
    size_t idle_ = 0;
    bool ending_ = false;
};

// The threads every movie together may have FFmpeg start: enough for a few
// movies to decode on every core. A decoder or scaler asks for what it would
// use alone and gets what is left; with nothing left it works on the thread
// that calls it. Given back when it closes.
class CodecThreads {
public:
    CodecThreads() = default;
    // Up to `wanted` threads; 1 means the caller's own thread alone.
    static CodecThreads Take(unsigned wanted);
    CodecThreads(CodecThreads&& other) noexcept;
    CodecThreads& operator=(CodecThreads&& other) noexcept;
    ~CodecThreads();

    unsigned Count() const { return taken_ > 1 ? taken_ : 1; }
    // Every movie's together: at most 2 a processor.
    static unsigned Capacity();
    static unsigned InUse();

private:
    unsigned taken_ = 0;  // 0, or 2 and more: one thread alone is the caller's, taken from no one
};

}  // namespace kest::engine::threads
