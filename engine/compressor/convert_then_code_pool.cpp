#include "engine/compressor/convert_then_code_pool.h"

#include <algorithm>

namespace kest::engine {
namespace {

// Frames in flight: one waiting, one being converted, one converted and waiting, one being coded.
constexpr int kFramesInFlight = 4;
// The frames are mostly pictures held in the encoder, past their snapshots: only a couple of
// snapshots need wait for the converter.
constexpr int kSnapshotsWaiting = 2;
// Converted pictures kept for the next frames: those in flight and one the encoder holds on to.
constexpr size_t kMostSparePictures = kFramesInFlight + 1;

// Frames in flight are lost with a writer that dies, beside the fragment it had open: an
// encoder that holds pictures back holds at most so many that they, with those in flight
// before it, make about a second of the movie (fewer frame threads at low rates, slices where
// not even two fit; at 25 frames a second and up, as many as its pictures' size allows).
int MostHeldBack(const SequenceSettings& settings) {
    if (settings.frameRate <= 0) return FrameEncoder::kAnyHeldBack;
    return int(double(settings.frameRate) / 65536.0) - kFramesInFlight;
}

}  // namespace

ComponentResult ConvertThenCodePool::Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool) {
    std::unique_ptr<ConvertThenCodePool> made(new ConvertThenCodePool());
    // One instance that threads within each frame.
    const ComponentResult opened =
        FrameEncoder::Open(settings, 0, made->encoder_, FrameEncoder::Use::Code, MostHeldBack(settings));
    if (opened != noErr) return opened;
    made->capacity_ = kFramesInFlight + made->encoder_->PicturesHeldBack();
    made->mostQueued_ = kSnapshotsWaiting;
    // Every frame waiting or being converted may hold a snapshot, and so may the one the host is copying.
    made->snapshotBuffers_ = BufferPool::Make(size_t(made->mostQueued_) + 2);
    made->sampleBuffers_ = BufferPool::Make(size_t(made->capacity_) + kSamplesBeingWritten);
    made->encoder_->UseSampleBuffers(made->sampleBuffers_);
    ConvertThenCodePool* raw = made.get();
    made->workers_.emplace_back([raw] { raw->Convert(); });
    if (made->encoder_->HoldsPicturesBack()) {
        made->workers_.emplace_back([raw] { raw->CodeHeldBack(); });
        AddHurry(made->Maker(), [raw] {
            {
                std::lock_guard guard(raw->lock_);
                raw->hurried_ = true;
            }
            raw->converted_.notify_all();
        });
    } else {
        made->workers_.emplace_back([raw] { raw->Code(); });
    }
    pool = std::move(made);
    return noErr;
}

ConvertThenCodePool::~ConvertThenCodePool() {
    RemoveHurry(Maker());
    Close();
}

av::FramePtr ConvertThenCodePool::TakeSparePicture() {
    // One the encoder still holds (its reference picture) would have to be given a new buffer:
    // take one it has let go of.
    std::lock_guard guard(lock_);
    auto free = std::find_if(sparePictures_.begin(), sparePictures_.end(),
                             [](const av::FramePtr& spare) { return av_frame_is_writable(spare.get()); });
    if (free == sparePictures_.end()) return nullptr;
    av::FramePtr picture = std::move(*free);
    sparePictures_.erase(free);
    return picture;
}

void ConvertThenCodePool::KeepSparePicture(av::FramePtr picture) {
    if (!picture) return;
    std::lock_guard guard(lock_);
    if (sparePictures_.size() < kMostSparePictures) sparePictures_.push_back(std::move(picture));
}

// The first thread: strict order, converting into a picture the coder gave back when there is one.
void ConvertThenCodePool::Convert() {
    Job job;
    ComponentResult failedBefore = noErr;
    while (NextJob(job, failedBefore)) {
        ConvertedJob converted{job.snapshot.index, nullptr, failedBefore, std::move(job.promise)};
        if (failedBefore == noErr) {
            converted.conversion = GuardedStep([&]() -> ComponentResult {
                converted.picture = TakeSparePicture();
                if (!converted.picture) converted.picture = encoder_->NewPicture();
                if (!converted.picture) return memFullErr;
                return encoder_->Convert(job.snapshot, *converted.picture);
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
void ConvertThenCodePool::Code() {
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
            sample = FailedSample(failedBefore);
        } else if (job.conversion != noErr) {
            sample = FailedSample(job.conversion);
        } else {
            EncodedSample encoded;
            const ComponentResult result =
                GuardedStep([&] { return encoder_->Code(*job.picture, job.index, encoded); });
            sample = SampleFromEncoded(result, encoded);
        }
        KeepSparePicture(std::move(job.picture));
        Finish(job.promise, std::move(sample));
    }
}

// The second, for an encoder that holds pictures back.
void ConvertThenCodePool::CodeHeldBack() {
    std::deque<std::promise<MadeSample>> held;  // sent, their samples not out yet; oldest first
    bool flushed = false;                       // the encoder was told no more are coming
    std::unique_ptr<FrameEncoder> restarted;    // the one coding after a hurry
    FrameEncoder* coder = encoder_.get();
    // Hands every sample the encoder has ready to the oldest frame held.
    const auto collect = [&]() -> ComponentResult {
        for (;;) {
            EncodedSample encoded;
            bool got = false;
            if (const ComponentResult result = GuardedStep([&] { return coder->Receive(encoded, got); });
                result != noErr) {
                return result;
            }
            if (!got) return noErr;
            if (held.empty()) return codecErr;  // more samples than pictures: the count is off
            Finish(held.front(), SampleFromEncoded(noErr, encoded));
            held.pop_front();
        }
    };
    const auto failHeld = [&](ComponentResult result) {
        for (; !held.empty(); held.pop_front()) Finish(held.front(), FailedSample(result));
    };
    const auto flush = [&] {
        flushed = true;
        ComponentResult result = GuardedStep([&] { return coder->Send(nullptr, 0); });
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
            std::unique_ptr<FrameEncoder> next;
            result = GuardedStep([&] {
                return FrameEncoder::Open(encoder_->Settings(), 0, next, FrameEncoder::Use::Code,
                                          MostHeldBack(encoder_->Settings()));
            });
            if (result == noErr) {
                restarted = std::move(next);
                coder = restarted.get();
                flushed = false;
            }
        }
        if (result == noErr) {
            held.push_back(std::move(job.promise));
            result = GuardedStep([&] { return coder->Send(job.picture.get(), job.index); });
            if (result == noErr) result = collect();
            if (result != noErr) failHeld(result);
        } else {
            Finish(job.promise, FailedSample(result));
        }
        KeepSparePicture(std::move(job.picture));
    }
}

}  // namespace kest::engine
