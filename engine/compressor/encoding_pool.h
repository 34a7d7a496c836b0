// The encoder threads of one compression sequence.
//
// A frame call hands over its snapshot and gets back, at once, the sample to
// come. Codecs whose frames stand alone get one encoder instance per thread,
// each taking the next waiting frame, so whole frames are coded side by side.
// Codecs whose frames depend on the ones before get one instance fed in order
// by two threads one behind the other: one converts the host's pixels to the
// codec's layout while the other codes the frame before (x264, x265 and the
// like then spread each frame over their own threads). Either way each
// frame's sample is its own future, so the order the host gave the frames in
// is the order the samples are handed out in. Animation, whose rows are coded
// each on its own, is cut into horizontal bands instead: one instance and one
// thread per band, every instance seeing its band of every picture in order,
// and the last band of a picture to be done joins the bands' samples.
//
// Memory stays bounded: at most Capacity() frames are queued or being coded,
// Submit waits for room when that many are, and the snapshots' buffers are
// used again frame after frame.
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
#include "engine/samples/buffer_pool.h"
#include "engine/samples/samples_in_making.h"

namespace kest::engine {

class EncodingPool {
public:
    // noErr and a running pool, or the reason the encoder would not open.
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    ~EncodingPool();  // waits for every frame already handed over
    EncodingPool(const EncodingPool&) = delete;
    EncodingPool& operator=(const EncodingPool&) = delete;

    // A buffer for the next snapshot's pixels (its contents are stale).
    PooledBuffer SnapshotBuffer(size_t size) { return snapshotBuffers_->Take(size); }
    // Queues the frame (waiting while the pool is full) and returns its sample to come.
    SampleInMaking Submit(FrameSnapshot snapshot);
    // Waits until every frame handed over so far is coded.
    void Drain();
    // The first failure of any frame so far; noErr while none failed. A failed frame fails the
    // sequence: the frames after it are not coded and carry the same error.
    ComponentResult Failure() const;

    // What the sample description is made from: the first encoder (all instances are alike), or
    // for a picture coded in bands the whole picture's.
    const FrameEncoder& Describer() const { return describer_ ? *describer_ : *encoders_.front(); }
    int Capacity() const { return capacity_; }
    int Threads() const { return int(workers_.size()); }

private:
    struct Job {
        FrameSnapshot snapshot;
        std::promise<MadeSample> promise;
    };
    // A frame of a dependent codec, converted and waiting to be coded in turn.
    struct ConvertedJob {
        int64_t index = 0;
        av::FramePtr picture;  // null when the conversion failed
        ComponentResult conversion = noErr;
        std::promise<MadeSample> promise;
    };

    // A picture coded in bands: its threads share it until the last of its bands is done.
    struct BandedJob {
        FrameSnapshot snapshot;
        std::promise<MadeSample> promise;
        std::vector<EncodedSample> bands;  // each band's sample, top to bottom
        ComponentResult result = noErr;    // the first band's failure
        int bandsLeft = 0;
        bool finished = false;
    };

    EncodingPool() = default;
    ComponentResult OpenBands(const SequenceSettings& settings);
    void CodeBand(size_t band);
    // Joins the bands' samples into the picture's and hands it over.
    void FinishBanded(BandedJob& job);
    void Work(FrameEncoder& encoder);
    void Convert(FrameEncoder& encoder);
    void Code(FrameEncoder& encoder);
    // Code for an encoder that holds pictures back: their samples are handed out as they come,
    // oldest first, and the rest once no more frames are coming (the pool drained or closing).
    void CodeHeldBack(FrameEncoder& encoder);
    // Takes the oldest waiting frame; false once the pool closes with nothing waiting.
    bool NextJob(Job& job, ComponentResult& failedBefore);
    // Hands the sample over and counts the frame done.
    void Finish(std::promise<MadeSample>& promise, MadeSample sample);

    std::vector<std::unique_ptr<FrameEncoder>> encoders_;  // coded in bands: one per band
    std::unique_ptr<FrameEncoder> describer_;  // coded in bands: the whole picture's, coding nothing
    std::vector<int> bandRows_;                // coded in bands: each band's height, top to bottom
    std::vector<std::thread> workers_;
    std::shared_ptr<BufferPool> snapshotBuffers_;
    std::shared_ptr<BufferPool> sampleBuffers_;
    int capacity_ = 1;
    int mostQueued_ = 1;  // frames waiting to be taken by a thread

    mutable std::mutex lock_;
    std::condition_variable jobWaiting_;   // a job was queued, or the pool is closing
    std::condition_variable roomOrDone_;   // a job finished
    std::condition_variable converted_;    // a converted frame is waiting, or conversion ended
    std::deque<Job> queue_;
    std::deque<ConvertedJob> convertedQueue_;
    std::vector<av::FramePtr> sparePictures_;  // converted pictures the coder is done with
    std::deque<std::unique_ptr<BandedJob>> bandedJobs_;  // oldest first, until finished
    int64_t firstBandedJob_ = 0;  // the frame bandedJobs_ starts at
    int64_t bandedJobsGiven_ = 0; // frames handed over so far
    int outstanding_ = 0;  // queued, being converted or being coded
    bool closing_ = false;
    bool conversionEnded_ = false;
    bool hurried_ = false;   // someone waits for a held sample: held ones come out now
    bool draining_ = false;  // no more frames before the next are asked for: held ones come out
    ComponentResult failure_ = noErr;
};

}  // namespace kest::engine
