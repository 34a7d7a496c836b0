#include "engine/compressor/band_pool.h"

#include <algorithm>

#include "engine/compressor/animation_bands.h"

namespace kest::engine {
namespace {

// A band has at least this many rows: fewer, and the threads spend more time taking turns
// than coding.
constexpr int kLeastBandRows = 32;
// Pictures in flight: one, its bands coded side by side. A second let the faster bands go on to
// the next picture, for another snapshot and sample held (1080p on 4 processors: 175 MB against
// 121-145 MB), when the bands together are twice as fast as FFmpeg's one thread even so.
constexpr int kFramesInFlight = 1;

// The bands a picture of `height` rows is coded in, top to bottom: one per thread, as alike as
// rows allow.
std::vector<int> BandRows(int height) {
    const int bands = std::clamp(height / kLeastBandRows, 1, PoolThreads());
    std::vector<int> rows(size_t(bands), height / bands);
    for (int b = 0; b < height % bands; ++b) ++rows[size_t(b)];
    return rows;
}

}  // namespace

ComponentResult BandPool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    std::unique_ptr<BandPool> made(new BandPool());
    if (const ComponentResult result =
            FrameEncoder::Open(settings, 1, made->describer_, FrameEncoder::Use::DescribeOnly);
        result != noErr) {
        return result;
    }
    made->bandRows_ = BandRows(settings.height);
    for (const int rows : made->bandRows_) {
        SequenceSettings band = settings;
        band.height = rows;
        std::unique_ptr<FrameEncoder> encoder;
        if (const ComponentResult result = FrameEncoder::Open(band, 1, encoder); result != noErr) return result;
        made->encoders_.push_back(std::move(encoder));
    }
    made->capacity_ = kFramesInFlight;
    made->snapshotBuffers_ = BufferPool::Make(size_t(made->capacity_) + 1);  // and the one the host is copying
    made->sampleBuffers_ = BufferPool::Make(size_t(made->capacity_) + kSamplesBeingWritten);
    for (size_t band = 0; band < made->bandRows_.size(); ++band) {
        made->workers_.emplace_back([raw = made.get(), band] { raw->CodeBand(band); });
    }
    pool = std::move(made);
    return noErr;
}

SampleInMaking BandPool::Submit(FrameSnapshot snapshot) {
    auto job = std::make_unique<BandedJob>();
    job->snapshot = std::move(snapshot);
    job->bands.resize(bandRows_.size());
    job->bandsLeft = int(bandRows_.size());
    SampleInMaking sample = job->promise.get_future().share();
    {
        std::unique_lock guard(lock_);
        roomOrDone_.wait(guard, [&] { return HasRoom(); });
        ++outstanding_;
        jobs_.push_back(std::move(job));
        ++jobsGiven_;
    }
    jobWaiting_.notify_all();  // every band's thread codes it
    return sample;
}

// One band's thread: its band of every picture, in order, as far ahead of the other bands as
// the pictures in flight allow.
void BandPool::CodeBand(size_t band) {
    FrameEncoder& encoder = *encoders_[band];
    const SequenceSettings& whole = describer_->Settings();
    const size_t rowBytes = size_t(whole.width) * 4;
    size_t top = 0;
    for (size_t b = 0; b < band; ++b) top += size_t(bandRows_[b]);
    for (int64_t next = 0;; ++next) {
        BandedJob* job = nullptr;
        ComponentResult result = noErr;
        {
            std::unique_lock guard(lock_);
            jobWaiting_.wait(guard, [&] { return closing_ || next < jobsGiven_; });
            if (next >= jobsGiven_) return;
            // Still held: a picture leaves only once every band, this one too, is done with it.
            job = jobs_[size_t(next - firstJob_)].get();
            result = failure_;
        }
        if (result == noErr && job->snapshot.bgra.size() != rowBytes * size_t(whole.height)) result = paramErr;
        if (result == noErr) {
            result = GuardedStep([&] {
                return encoder.EncodeRows(job->snapshot.bgra.data() + top * rowBytes, job->snapshot.index,
                                          job->bands[band]);
            });
        }
        bool last = false;
        {
            std::lock_guard guard(lock_);
            if (result != noErr && job->result == noErr) job->result = result;
            last = --job->bandsLeft == 0;
        }
        if (last) FinishBanded(*job);
    }
}

void BandPool::FinishBanded(BandedJob& job) {
    MadeSample sample = FailedSample(job.result);
    if (job.result == noErr) {
        sample.result = OSErr(GuardedStep([&]() -> ComponentResult {
            std::vector<animation::Band> bands;
            for (size_t b = 0; b < job.bands.size(); ++b) {
                // Every instance has seen every picture, so they agree on the key frames.
                if (job.bands[b].key != job.bands.front().key) return codecErr;
                bands.push_back({bandRows_[b], {job.bands[b].bytes.data(), job.bands[b].bytes.size()}});
            }
            const std::optional<animation::Joining> joining = animation::Joining::Of(bands);
            if (!joining) return codecErr;
            auto joined = std::make_shared<PooledBuffer>(sampleBuffers_->Take(joining->Size()));
            joining->WriteTo(joined->data());
            const uint8_t* data = joined->data();
            sample.bytes = SampleBytes(std::move(joined), data, joining->Size());
            sample.sync = job.bands.front().key;
            return noErr;
        }));
    }
    job.snapshot.bgra.Release();
    job.bands.clear();
    std::promise<MadeSample> promise = std::move(job.promise);
    {
        std::lock_guard guard(lock_);
        job.finished = true;
        for (; !jobs_.empty() && jobs_.front()->finished; ++firstJob_) jobs_.pop_front();
    }
    Finish(promise, std::move(sample));
}

}  // namespace kest::engine
