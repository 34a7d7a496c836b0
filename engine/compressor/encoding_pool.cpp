#include "engine/compressor/encoding_pool.h"

#include <algorithm>

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine {
namespace {

// Frames that stand alone are coded this many at a time at most: past this the
// memory of the frames in flight grows faster than the gain.
constexpr int kMostFrameThreads = 16;

// The processors this process may run on (av_cpu_count honours the affinity mask).
int UsableProcessors() { return std::clamp(av_cpu_count(), 1, kMostFrameThreads); }

}  // namespace

ComponentResult EncodingPool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    pool.reset();
    if (settings.codec == nullptr) return noCodecErr;
    std::unique_ptr<EncodingPool> made(new EncodingPool());

    // Frames that stand alone: one single-threaded instance per processor. Frames that depend
    // on the ones before: one instance that threads within each frame.
    const bool frameParallel = !settings.codec->temporal;
    const int instances = frameParallel ? UsableProcessors() : 1;
    const int threadsEach = frameParallel ? 1 : 0;
    for (int i = 0; i < instances; ++i) {
        std::unique_ptr<FrameEncoder> encoder;
        if (const ComponentResult result = FrameEncoder::Open(settings, threadsEach, encoder); result != noErr) {
            if (i == 0) return result;
            break;  // fewer instances than hoped (memory): carry on with those there are
        }
        made->encoders_.push_back(std::move(encoder));
    }
    // Twice the instances keeps every thread fed while the host copies the next frame; a
    // dependent codec's one instance gets two frames waiting so conversion and coding overlap.
    made->capacity_ = frameParallel ? 2 * int(made->encoders_.size()) : 3;
    for (auto& encoder : made->encoders_) {
        made->workers_.emplace_back([raw = made.get(), coder = encoder.get()] { raw->Work(*coder); });
    }
    pool = std::move(made);
    return noErr;
}

EncodingPool::~EncodingPool() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    jobWaiting_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

SampleInMaking EncodingPool::Submit(FrameSnapshot snapshot) {
    Job job{std::move(snapshot), {}};
    SampleInMaking sample = job.promise.get_future().share();
    {
        std::unique_lock guard(lock_);
        roomOrDone_.wait(guard, [&] { return outstanding_ < capacity_; });
        ++outstanding_;
        queue_.push_back(std::move(job));
    }
    jobWaiting_.notify_one();
    return sample;
}

void EncodingPool::Drain() {
    std::unique_lock guard(lock_);
    roomOrDone_.wait(guard, [&] { return outstanding_ == 0; });
}

ComponentResult EncodingPool::Failure() const {
    std::lock_guard guard(lock_);
    return failure_;
}

// Each worker takes the oldest waiting frame. With one worker that is strict order, which a
// dependent codec needs; with several, frames finish in any order, each into its own future.
// The pool closes only after the queue is empty, so no frame handed over is dropped.
void EncodingPool::Work(FrameEncoder& encoder) {
    for (;;) {
        Job job;
        ComponentResult failedBefore = noErr;
        {
            std::unique_lock guard(lock_);
            jobWaiting_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            failedBefore = failure_;
        }
        MadeSample sample;
        if (failedBefore != noErr) {
            sample.result = OSErr(failedBefore);
        } else {
            sample = Make(encoder, job.snapshot);
        }
        job.snapshot.bgra = {};  // the pixels go before the next frame may come in
        {
            std::lock_guard guard(lock_);
            if (sample.result != noErr && failure_ == noErr) failure_ = sample.result;
            --outstanding_;
        }
        job.promise.set_value(std::move(sample));
        roomOrDone_.notify_all();
    }
}

MadeSample EncodingPool::Make(FrameEncoder& encoder, const FrameSnapshot& snapshot) {
    MadeSample made;
    try {
        EncodedSample sample;
        made.result = OSErr(encoder.Encode(snapshot, sample));
        if (made.result == noErr) {
            made.bytes = std::move(sample.bytes);
            made.sync = sample.key;
        }
    } catch (const std::bad_alloc&) {
        made.result = memFullErr;
    } catch (...) {
        made.result = codecErr;
    }
    return made;
}

}  // namespace kest::engine
