// The encoder threads of one compression sequence.
//
// A frame call hands over its snapshot and gets back, at once, the sample to
// come. Codecs whose frames stand alone get one encoder instance per thread,
// each taking the next waiting frame, so whole frames are coded side by side.
// Codecs whose frames depend on the ones before get one instance on one thread,
// fed in order; x264, x265 and the like then spread each frame over their own
// threads. Either way each frame's sample is its own future, so the order the
// host gave the frames in is the order the samples are handed out in.
//
// Memory stays bounded: at most Capacity() frames are queued or being coded,
// and Submit waits for room when that many are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/compressor/frame_encoder.h"
#include "engine/samples/samples_in_making.h"

namespace kest::engine {

class EncodingPool {
public:
    // noErr and a running pool, or the reason the encoder would not open.
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~EncodingPool();  // waits for every frame already handed over
    EncodingPool(const EncodingPool&) = delete;
    EncodingPool& operator=(const EncodingPool&) = delete;

    // Queues the frame (waiting while the pool is full) and returns its sample to come.
    SampleInMaking Submit(FrameSnapshot snapshot);
    // Waits until every frame handed over so far is coded.
    void Drain();
    // The first failure of any frame so far; noErr while none failed. A failed frame fails the
    // sequence: the frames after it are not coded and carry the same error.
    ComponentResult Failure() const;

    // The first encoder: what the sample description is made from (all instances are alike).
    const FrameEncoder& Describer() const { return *encoders_.front(); }
    int Capacity() const { return capacity_; }
    int Threads() const { return int(workers_.size()); }

private:
    struct Job {
        FrameSnapshot snapshot;
        std::promise<MadeSample> promise;
    };

    EncodingPool() = default;
    void Work(FrameEncoder& encoder);
    MadeSample Make(FrameEncoder& encoder, const FrameSnapshot& snapshot);

    std::vector<std::unique_ptr<FrameEncoder>> encoders_;
    std::vector<std::thread> workers_;
    int capacity_ = 1;

    mutable std::mutex lock_;
    std::condition_variable jobWaiting_;   // a job was queued, or the pool is closing
    std::condition_variable roomOrDone_;   // a job finished
    std::deque<Job> queue_;
    int outstanding_ = 0;  // queued or being coded
    bool closing_ = false;
    ComponentResult failure_ = noErr;
};

}  // namespace kest::engine
