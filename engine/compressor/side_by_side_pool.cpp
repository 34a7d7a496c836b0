#include "engine/compressor/side_by_side_pool.h"

namespace kest::engine {
namespace {

// Frames waiting beyond those being coded: enough that a thread finishing a
// frame finds the next one there while the host copies the one after.
constexpr int kFramesWaiting = 2;

}  // namespace

ComponentResult SideBySidePool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    std::unique_ptr<SideBySidePool> made(new SideBySidePool());
    std::unique_ptr<FrameEncoder> first;
    if (const ComponentResult result = FrameEncoder::Open(settings, 1, first); result != noErr) return result;
    const size_t instanceBytes = InstanceBytes(*first);
    if (first->ReorderedPicture()) {
        made->reorderer_ = first->NewReorderer();
        if (!made->reorderer_) return codecErr;
    }
    made->encoders_.push_back(std::move(first));
    const int instances = 1 + made->Granted(SideBySideThreads() - 1, instanceBytes);
    for (int i = 1; i < instances; ++i) {
        std::unique_ptr<FrameEncoder> encoder;
        if (FrameEncoder::Open(settings, 1, encoder) != noErr) break;  // fewer than hoped (memory): carry on
        made->encoders_.push_back(std::move(encoder));
    }
    made->budget_.Shrink(instanceBytes * size_t(instances - int(made->encoders_.size())));
    // Frames wait as snapshots for a free thread, as many as the budget leaves room for.
    const size_t snapshot = size_t(settings.width) * size_t(settings.height) * 4;
    made->capacity_ = int(made->encoders_.size()) + made->Granted(kFramesWaiting, snapshot);
    made->mostQueued_ = made->capacity_;
    // Every frame waiting or being coded may hold a snapshot, and so may the one the host is copying.
    made->snapshotBuffers_ = BufferPool::Make(size_t(made->capacity_) + 1);
    for (auto& encoder : made->encoders_) {
        made->workers_.emplace_back([raw = made.get(), coder = encoder.get()] { raw->Work(*coder); });
    }
    pool = std::move(made);
    return noErr;
}

// Each worker takes the oldest waiting frame; frames finish in any order, each into its own future.
void SideBySidePool::Work(FrameEncoder& encoder) {
    Job job;
    ComponentResult failedBefore = noErr;
    while (NextJob(job, failedBefore)) {
        if (failedBefore != noErr) {
            job.snapshot.bgra.Release();
            Finish(job.promise, FailedSample(failedBefore));
            continue;
        }
        EncodedSample encoded;
        const ComponentResult result =
            GuardedStep([&] { return encoder.Encode(std::move(job.snapshot), encoded); });
        job.snapshot.bgra.Release();  // the pixels go back before the next frame may come in
        Finish(job.promise, SampleFromEncoded(result, encoded));
    }
}

}  // namespace kest::engine
