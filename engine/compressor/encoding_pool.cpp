#include "engine/compressor/encoding_pool.h"

#include <algorithm>

#include "engine/compressor/animation_bands.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine {
namespace {

// Frames that stand alone are coded this many at a time at most: past this the
// memory of the frames in flight grows faster than the gain.
constexpr int kMostFrameThreads = 16;
// Frames waiting beyond those being coded: enough that a thread finishing a
// frame finds the next one there while the host copies the one after.
constexpr int kFramesWaiting = 2;
// A dependent codec's frames in flight: one waiting, one being converted, one
// converted and waiting, one being coded.
constexpr int kDependentFramesInFlight = 4;
constexpr int kDependentSnapshotsWaiting = 2;
// Converted pictures kept for the next frames: those in flight and one the encoder holds on to.
constexpr size_t kMostSparePictures = kDependentFramesInFlight + 1;

// A band of a picture coded in bands has at least this many rows: fewer, and the threads
// spend more time taking turns than coding.
constexpr int kLeastBandRows = 32;
// Pictures coded in bands in flight: the slowest band's, and two the faster bands may go on to.
constexpr int kBandedFramesInFlight = 3;

// Samples made and not yet written that keep a buffer of the pool: those waiting to land
// behind a slower one, and those the file's thread has yet to write.
constexpr size_t kSamplesBeingWritten = 8;

// One encoder thread per processor this process may run on (av_cpu_count honours the
// affinity mask), and one more, as FFmpeg's own frame threads do: a processor stays busy
// while one thread hands its sample over and takes the next frame.
int FrameThreads() { return std::clamp(av_cpu_count() + 1, 1, kMostFrameThreads); }

// The bands a picture of `height` rows is coded in, top to bottom: one per thread, as alike as
// rows allow.
std::vector<int> BandRows(int height) {
    const int bands = std::clamp(height / kLeastBandRows, 1, FrameThreads());
    std::vector<int> rows(size_t(bands), height / bands);
    for (int b = 0; b < height % bands; ++b) ++rows[size_t(b)];
    return rows;
}

MadeSample Failed(ComponentResult result) {
    MadeSample sample;
    sample.result = OSErr(result);
    return sample;
}

// Runs one step of making a sample, turning what it throws into a result.
template <class Step>
ComponentResult Guarded(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return codecErr;
    }
}

MadeSample FromEncoded(ComponentResult result, EncodedSample& encoded) {
    MadeSample made;
    made.result = OSErr(result);
    if (result == noErr) {
        made.bytes = std::move(encoded.bytes);
        made.sync = encoded.key;
    }
    return made;
}

}  // namespace

ComponentResult EncodingPool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    pool.reset();
    if (settings.codec == nullptr) return noCodecErr;
    std::unique_ptr<EncodingPool> made(new EncodingPool());
    if (settings.codec->codedInBands) {
        if (const ComponentResult result = made->OpenBands(settings); result != noErr) return result;
        pool = std::move(made);
        return noErr;
    }

    // Frames that stand alone: one single-threaded instance per processor. Frames that depend
    // on the ones before: one instance that threads within each frame.
    const bool frameParallel = !settings.codec->temporal;
    const int instances = frameParallel ? FrameThreads() : 1;
    const int threadsEach = frameParallel ? 1 : 0;
    for (int i = 0; i < instances; ++i) {
        std::unique_ptr<FrameEncoder> encoder;
        if (const ComponentResult result = FrameEncoder::Open(settings, threadsEach, encoder); result != noErr) {
            if (i == 0) return result;
            break;  // fewer instances than hoped (memory): carry on with those there are
        }
        made->encoders_.push_back(std::move(encoder));
    }
    made->capacity_ = frameParallel ? int(made->encoders_.size()) + kFramesWaiting
                                    : kDependentFramesInFlight + made->encoders_.front()->PicturesHeldBack();
    // Frames that stand alone wait as snapshots for a free thread. A dependent codec's frames
    // are mostly pictures held in its encoder, past their snapshots: only a couple of
    // snapshots need wait for the converter.
    made->mostQueued_ = frameParallel ? made->capacity_ : kDependentSnapshotsWaiting;
    // Every frame waiting or being converted may hold a snapshot, and so may the one the host
    // is copying.
    made->snapshotBuffers_ = BufferPool::Make(size_t(made->mostQueued_) + 2);
    // Uncompressed samples live on past their frame, waiting to land and to be written.
    made->sampleBuffers_ = BufferPool::Make(size_t(made->capacity_) + kSamplesBeingWritten);
    for (auto& encoder : made->encoders_) encoder->UseSampleBuffers(made->sampleBuffers_);
    if (frameParallel) {
        for (auto& encoder : made->encoders_) {
            made->workers_.emplace_back([raw = made.get(), coder = encoder.get()] { raw->Work(*coder); });
        }
    } else {
        FrameEncoder& encoder = *made->encoders_.front();
        made->workers_.emplace_back([raw = made.get(), &encoder] { raw->Convert(encoder); });
        if (encoder.HoldsPicturesBack()) {
            made->workers_.emplace_back([raw = made.get(), &encoder] { raw->CodeHeldBack(encoder); });
        } else {
            made->workers_.emplace_back([raw = made.get(), &encoder] { raw->Code(encoder); });
        }
    }
    if (made->encoders_.front()->HoldsPicturesBack()) {
        AddHurry(made.get(), [raw = made.get()] {
            {
                std::lock_guard guard(raw->lock_);
                raw->hurried_ = true;
            }
            raw->converted_.notify_all();
        });
    }
    pool = std::move(made);
    return noErr;
}

ComponentResult EncodingPool::OpenBands(const SequenceSettings& settings) {
    if (const ComponentResult result = FrameEncoder::Open(settings, 1, describer_, FrameEncoder::Use::DescribeOnly);
        result != noErr) {
        return result;
    }
    bandRows_ = BandRows(settings.height);
    for (const int rows : bandRows_) {
        SequenceSettings band = settings;
        band.height = rows;
        std::unique_ptr<FrameEncoder> encoder;
        if (const ComponentResult result = FrameEncoder::Open(band, 1, encoder); result != noErr) return result;
        encoders_.push_back(std::move(encoder));
    }
    capacity_ = kBandedFramesInFlight;
    snapshotBuffers_ = BufferPool::Make(size_t(capacity_) + 2);  // and the one the host is copying
    sampleBuffers_ = BufferPool::Make(size_t(capacity_) + kSamplesBeingWritten);
    for (size_t band = 0; band < bandRows_.size(); ++band) {
        workers_.emplace_back([this, band] { CodeBand(band); });
    }
    return noErr;
}

EncodingPool::~EncodingPool() {
    RemoveHurry(this);
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    jobWaiting_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

SampleInMaking EncodingPool::Submit(FrameSnapshot snapshot) {
    if (!bandRows_.empty()) {
        auto job = std::make_unique<BandedJob>();
        job->snapshot = std::move(snapshot);
        job->bands.resize(bandRows_.size());
        job->bandsLeft = int(bandRows_.size());
        SampleInMaking sample = job->promise.get_future().share();
        {
            std::unique_lock guard(lock_);
            roomOrDone_.wait(guard, [&] { return outstanding_ < capacity_; });
            ++outstanding_;
            bandedJobs_.push_back(std::move(job));
            ++bandedJobsGiven_;
        }
        jobWaiting_.notify_all();  // every band's thread codes it
        return sample;
    }
    Job job{std::move(snapshot), {}};
    SampleInMaking sample = job.promise.get_future().share();
    {
        std::unique_lock guard(lock_);
        roomOrDone_.wait(guard, [&] { return outstanding_ < capacity_ && int(queue_.size()) < mostQueued_; });
        ++outstanding_;
        queue_.push_back(std::move(job));
    }
    jobWaiting_.notify_one();
    return sample;
}

void EncodingPool::Drain() {
    std::unique_lock guard(lock_);
    draining_ = true;
    converted_.notify_all();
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

void EncodingPool::Finish(std::promise<MadeSample>& promise, MadeSample sample) {
    {
        std::lock_guard guard(lock_);
        if (sample.result != noErr && failure_ == noErr) failure_ = sample.result;
        --outstanding_;
    }
    promise.set_value(std::move(sample));
    roomOrDone_.notify_all();
}

// Each worker takes the oldest waiting frame; frames finish in any order, each into its own future.
void EncodingPool::Work(FrameEncoder& encoder) {
    Job job;
    ComponentResult failedBefore = noErr;
    while (NextJob(job, failedBefore)) {
        if (failedBefore != noErr) {
            job.snapshot.bgra.Release();
            Finish(job.promise, Failed(failedBefore));
            continue;
        }
        EncodedSample encoded;
        const ComponentResult result =
            Guarded([&] { return encoder.Encode(std::move(job.snapshot), encoded); });
        job.snapshot.bgra.Release();  // the pixels go back before the next frame may come in
        Finish(job.promise, FromEncoded(result, encoded));
    }
}

// The first of a dependent codec's two threads: strict order, converting into a picture the
// coder gave back when there is one.
void EncodingPool::Convert(FrameEncoder& encoder) {
    Job job;
    ComponentResult failedBefore = noErr;
    while (NextJob(job, failedBefore)) {
        ConvertedJob converted{job.snapshot.index, nullptr, failedBefore, std::move(job.promise)};
        if (failedBefore == noErr) {
            converted.conversion = Guarded([&]() -> ComponentResult {
                {
                    // One the encoder still holds (its reference picture) would have to be
                    // given a new buffer: take one it has let go of.
                    std::lock_guard guard(lock_);
                    auto free = std::find_if(sparePictures_.begin(), sparePictures_.end(),
                                             [](const av::FramePtr& spare) { return av_frame_is_writable(spare.get()); });
                    if (free != sparePictures_.end()) {
                        converted.picture = std::move(*free);
                        sparePictures_.erase(free);
                    }
                }
                if (!converted.picture) converted.picture = encoder.NewPicture();
                if (!converted.picture) return memFullErr;
                return encoder.Convert(job.snapshot, *converted.picture);
            });
        }
        job.snapshot.bgra.Release();
        {
            std::lock_guard guard(lock_);
            convertedQueue_.push_back(std::move(converted));
        }
        converted_.notify_one();
    }
    {
        std::lock_guard guard(lock_);
        conversionEnded_ = true;
    }
    converted_.notify_one();
}

// The second: codes the converted pictures in the order they were converted in.
void EncodingPool::Code(FrameEncoder& encoder) {
    for (;;) {
        ConvertedJob job;
        ComponentResult failedBefore = noErr;
        {
            std::unique_lock guard(lock_);
            converted_.wait(guard, [&] { return conversionEnded_ || !convertedQueue_.empty(); });
            if (convertedQueue_.empty()) return;
            job = std::move(convertedQueue_.front());
            convertedQueue_.pop_front();
            failedBefore = failure_;
        }
        MadeSample sample;
        if (failedBefore != noErr) {
            sample = Failed(failedBefore);
        } else if (job.conversion != noErr) {
            sample = Failed(job.conversion);
        } else {
            EncodedSample encoded;
            const ComponentResult result = Guarded([&] { return encoder.Code(*job.picture, job.index, encoded); });
            sample = FromEncoded(result, encoded);
        }
        if (job.picture) {
            std::lock_guard guard(lock_);
            if (sparePictures_.size() < kMostSparePictures) sparePictures_.push_back(std::move(job.picture));
        }
        Finish(job.promise, std::move(sample));
    }
}

// One band's thread: its band of every picture, in order, as far ahead of the other bands as
// the pictures in flight allow.
void EncodingPool::CodeBand(size_t band) {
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
            jobWaiting_.wait(guard, [&] { return closing_ || next < bandedJobsGiven_; });
            if (next >= bandedJobsGiven_) return;
            // Still held: a picture leaves only once every band, this one too, is done with it.
            job = bandedJobs_[size_t(next - firstBandedJob_)].get();
            result = failure_;
        }
        if (result == noErr && job->snapshot.bgra.size() != rowBytes * size_t(whole.height)) result = paramErr;
        if (result == noErr) {
            result = Guarded([&] {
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

void EncodingPool::FinishBanded(BandedJob& job) {
    MadeSample sample = Failed(job.result);
    if (job.result == noErr) {
        sample.result = OSErr(Guarded([&]() -> ComponentResult {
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
        for (; !bandedJobs_.empty() && bandedJobs_.front()->finished; ++firstBandedJob_) bandedJobs_.pop_front();
    }
    Finish(promise, std::move(sample));
}

void EncodingPool::CodeHeldBack(FrameEncoder& encoder) {
    std::deque<std::promise<MadeSample>> held;  // sent, their samples not out yet; oldest first
    bool flushed = false;                       // the encoder was told no more are coming
    std::unique_ptr<FrameEncoder> restarted;    // the one coding after a hurry
    FrameEncoder* coder = &encoder;
    // Hands every sample the encoder has ready to the oldest frame held.
    const auto collect = [&]() -> ComponentResult {
        for (;;) {
            EncodedSample encoded;
            bool got = false;
            if (const ComponentResult result = Guarded([&] { return coder->Receive(encoded, got); });
                result != noErr) {
                return result;
            }
            if (!got) return noErr;
            if (held.empty()) return codecErr;  // more samples than pictures: the count is off
            Finish(held.front(), FromEncoded(noErr, encoded));
            held.pop_front();
        }
    };
    const auto failHeld = [&](ComponentResult result) {
        for (; !held.empty(); held.pop_front()) Finish(held.front(), Failed(result));
    };
    const auto flush = [&] {
        flushed = true;
        ComponentResult result = Guarded([&] { return coder->Send(nullptr, 0); });
        if (result == noErr) result = collect();
        failHeld(result != noErr ? result : codecErr);  // a picture that never came out
    };
    for (;;) {
        ConvertedJob job;
        ComponentResult failedBefore = noErr;
        {
            std::unique_lock guard(lock_);
            // Held frames come out once every frame still in flight is one of them.
            const auto allHeld = [&] { return !held.empty() && outstanding_ == int(held.size()); };
            converted_.wait(guard, [&] {
                return !convertedQueue_.empty() || (conversionEnded_ && queue_.empty()) ||
                       ((draining_ || hurried_) && allHeld());
            });
            if (convertedQueue_.empty()) {
                const bool ended = conversionEnded_;
                hurried_ = false;
                guard.unlock();
                if (!held.empty()) {
                    flush();
                } else if (ended) {
                    return;
                }
                continue;
            }
            job = std::move(convertedQueue_.front());
            convertedQueue_.pop_front();
            failedBefore = failure_;
        }
        ComponentResult result = failedBefore != noErr ? failedBefore : job.conversion;
        if (result == noErr && flushed) {
            // An encoder told it was done takes no more: frames after a hurry go to a new one,
            // alike in every setting (so the sample description still holds), from a key frame.
            std::unique_ptr<FrameEncoder> next;
            result = Guarded([&] { return FrameEncoder::Open(encoder.Settings(), 0, next); });
            if (result == noErr) {
                restarted = std::move(next);
                coder = restarted.get();
                flushed = false;
            }
        }
        if (result == noErr) {
            held.push_back(std::move(job.promise));
            result = Guarded([&] { return coder->Send(job.picture.get(), job.index); });
            if (result == noErr) result = collect();
            if (result != noErr) failHeld(result);
        } else {
            Finish(job.promise, Failed(result));
        }
        if (job.picture) {
            std::lock_guard guard(lock_);
            if (sparePictures_.size() < kMostSparePictures) sparePictures_.push_back(std::move(job.picture));
        }
    }
}

}  // namespace kest::engine
