#include "engine/compressor/encoding_pool.h"

#include <algorithm>
#include <cstring>

#include "engine/compressor/band_pool.h"
#include "engine/compressor/convert_then_code_pool.h"
#include "engine/compressor/side_by_side_pool.h"
#include "engine/compressor/uncompressed_pool.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine {
namespace {

// Threads past this many: the memory of the frames in flight grows faster than the gain.
constexpr int kMostPoolThreads = 16;

}  // namespace

int PoolThreads() { return std::clamp(av_cpu_count() + 1, 1, kMostPoolThreads); }

int SideBySideThreads() { return std::clamp(av_cpu_count(), 1, kMostPoolThreads); }

size_t InstanceBytes(const FrameEncoder& encoder) {
    const SequenceSettings& settings = encoder.Settings();
    const size_t host = size_t(settings.width) * size_t(settings.height) * 4;
    const AVCodecContext& context = encoder.Context();
    return host + 3 * PictureBytes(context.width, context.height, context.pix_fmt);
}

int EncodingPool::Granted(int wanted, size_t bytesEach) {
    int granted = 0;
    while (granted < wanted && budget_.Grow(bytesEach)) ++granted;
    return granted;
}

MadeSample FailedSample(ComponentResult result) {
    MadeSample sample;
    sample.result = OSErr(result);
    return sample;
}

MadeSample SampleFromEncoded(ComponentResult result, EncodedSample& encoded) {
    MadeSample made;
    made.result = OSErr(result);
    if (result == noErr) {
        made.bytes = std::move(encoded.bytes);
        made.sync = encoded.key;
    }
    return made;
}

ComponentResult EncodingPool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    pool.reset();
    if (settings.codec == nullptr) return noCodecErr;
    if (settings.codec->uncompressed) return UncompressedPool::Open(settings, pool);
    if (settings.codec->codedInBands) return BandPool::Open(settings, pool);
    if (settings.codec->temporal) return ConvertThenCodePool::Open(settings, pool);
    return SideBySidePool::Open(settings, pool);
}

EncodingPool::~EncodingPool() { Close(); }

void EncodingPool::Close() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    jobWaiting_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

SampleInMaking EncodingPool::Submit(FrameSnapshot snapshot) {
    Job job{std::move(snapshot), {}};
    SampleInMaking sample = job.promise.get_future().share();
    {
        std::unique_lock guard(lock_);
        roomOrDone_.wait(guard, [&] { return HasRoom(); });
        ++outstanding_;
        queue_.push_back(std::move(job));
    }
    jobWaiting_.notify_one();
    return sample;
}

// The frame waits for room before its snapshot is taken, so a host held up by the encoders holds
// no picture-sized copy meanwhile. Only the host's thread hands frames over: the room stays.
SampleInMaking EncodingPool::SubmitRows(const uint8_t* firstRow, ptrdiff_t rowBytes, int64_t index) {
    {
        std::unique_lock guard(lock_);
        roomOrDone_.wait(guard, [&] { return HasRoom(); });
    }
    const FrameEncoder& describer = Describer();
    const SequenceSettings& settings = describer.Settings();
    FrameSnapshot snapshot;
    snapshot.index = index;
    if (reorderer_) {
        // Converted now in place of a copy, for what the copy would cost: the encoders then only code.
        snapshot.bgra = SnapshotBuffer(describer.ReorderedPicture()->bytes);
        snapshot.reordered = true;
        if (const ComponentResult result = describer.Reorder(*reorderer_, firstRow, rowBytes, snapshot.bgra);
            result != noErr) {
            return Made(FailedSample(result));
        }
        return Submit(std::move(snapshot));
    }
    const size_t rowSize = size_t(settings.width) * 4;
    snapshot.bgra = SnapshotBuffer(rowSize * size_t(settings.height));
    for (size_t y = 0; y < size_t(settings.height); ++y) {
        std::memcpy(snapshot.bgra.data() + y * rowSize, firstRow + ptrdiff_t(y) * rowBytes, rowSize);
    }
    return Submit(std::move(snapshot));
}

SampleInMaking EncodingPool::Made(MadeSample made) {
    std::promise<MadeSample> promise;
    SampleInMaking sample = promise.get_future().share();
    {
        std::lock_guard guard(lock_);
        ++outstanding_;
    }
    Finish(promise, std::move(made));
    return sample;
}

void EncodingPool::Drain() {
    std::unique_lock guard(lock_);
    draining_ = true;
    DrainBegun();
    roomOrDone_.wait(guard, [&] { return outstanding_ == 0; });
}

ComponentResult EncodingPool::Failure() const {
    std::lock_guard guard(lock_);
    return failure_;
}

// The pool closes only after the queue is empty, so no frame handed over is dropped.
bool EncodingPool::NextJob(Job& job, ComponentResult& failedBefore) {
    std::unique_lock guard(lock_);
    jobWaiting_.wait(guard, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    job = std::move(queue_.front());
    queue_.pop_front();
    failedBefore = failure_;
    guard.unlock();
    roomOrDone_.notify_all();  // room in the queue, where only so many snapshots may wait
    return true;
}

// A failure is known before its sample is seen, so frames given after it fail;
// the sample is made before it stops counting as outstanding, so a drain that
// finds nothing outstanding finds every sample ready.
void EncodingPool::Finish(std::promise<MadeSample>& promise, MadeSample sample) {
    if (sample.result != noErr) {
        std::lock_guard guard(lock_);
        if (failure_ == noErr) failure_ = sample.result;
    }
    promise.set_value(std::move(sample));
    {
        std::lock_guard guard(lock_);
        --outstanding_;
    }
    roomOrDone_.notify_all();
}

}  // namespace kest::engine
