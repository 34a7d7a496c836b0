#include "engine/compressor/uncompressed_pool.h"

namespace kest::engine {

ComponentResult UncompressedPool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    std::unique_ptr<UncompressedPool> made(new UncompressedPool());
    if (const ComponentResult result = FrameEncoder::Open(settings, 1, made->encoder_); result != noErr) {
        return result;
    }
    // Nothing waits to be made: only a snapshot handed over whole (Submit) is held, for its call.
    made->snapshotBuffers_ = BufferPool::Make(1);
    // The samples live on past their frame, waiting to be written.
    made->sampleBuffers_ = BufferPool::Make(kSamplesBeingWritten);
    made->encoder_->UseSampleBuffers(made->sampleBuffers_);
    pool = std::move(made);
    return noErr;
}

SampleInMaking UncompressedPool::Submit(FrameSnapshot snapshot) {
    const SequenceSettings& settings = encoder_->Settings();
    const size_t rowBytes = size_t(settings.width) * 4;
    if (snapshot.bgra.size() != rowBytes * size_t(settings.height)) return Made(FailedSample(paramErr));
    return SubmitRows(snapshot.bgra.data(), ptrdiff_t(rowBytes), snapshot.index);
}

SampleInMaking UncompressedPool::SubmitRows(const uint8_t* firstRow, ptrdiff_t rowBytes, int64_t) {
    if (const ComponentResult failedBefore = Failure(); failedBefore != noErr) {
        return Made(FailedSample(failedBefore));
    }
    EncodedSample encoded;
    const ComponentResult result =
        GuardedStep([&] { return encoder_->ConvertToSample(firstRow, rowBytes, encoded); });
    return Made(SampleFromEncoded(result, encoded));
}

}  // namespace kest::engine
