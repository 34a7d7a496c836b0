/*
 * Runs a bounded queue between a caller that draws pictures and threads that encode them. One
 * mutex guards the queue, the busy count, the first error and the list of finished paths, and one
 * condition variable announces every change to them. Encoding itself happens with the mutex
 * released.
 */
#include "image_writers.h"

#include <algorithm>

#include "outputs.h"

namespace qtmovie {

ImageWriters::ImageWriters(StillFormat format, unsigned threads) : format_(format) {
    // hardware_concurrency may return 0, which becomes one thread here; 64 cores give 16.
    if (threads == 0) threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    // Two in hand a thread keeps every one busy while the caller draws.
    limit_ = size_t(threads) * 2;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

// Jobs still queued are finished first, since a thread leaves Work when the queue is empty.
ImageWriters::~ImageWriters() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

bool ImageWriters::Write(std::string path, Image image) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() + busy_ < limit_ || !error_.empty(); });
    if (!error_.empty()) return false;
    queue_.push_back(Job{std::move(path), std::move(image)});
    changed_.notify_all();
    return true;
}

std::string ImageWriters::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    return error_;
}

std::vector<std::string> ImageWriters::Written() {
    std::lock_guard lock(mutex_);
    return written_;
}

void ImageWriters::Work() {
    ImageEncoder encoder(format_);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        // After a failure the remaining jobs are taken off but not written, so Wait still sees the
        // queue run empty.
        const bool skip = !error_.empty();
        lock.unlock();
        std::string error;
        bool written = false;
        if (!skip) {
            PendingFile file(job.path);
            written = encoder.Write(file.TemporaryPath(), job.image, error) && file.Finish(error);
            // Adds the path unless the message already names it.
            if (!written && error.find(job.path) == std::string::npos) error = job.path + ": " + error;
        }
        lock.lock();
        --busy_;
        if (written) written_.push_back(job.path);
        if (!skip && !written && error_.empty()) error_ = error;
        changed_.notify_all();
    }
}

}  // namespace qtmovie
