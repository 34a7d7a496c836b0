// The encoder threads of one compression sequence.
//
// A frame call hands over its snapshot and gets back, at once, the sample to
// come. How the frames are coded depends on the codec, one scheme each:
// - frames that stand alone are coded side by side (side_by_side_pool.h);
// - frames that depend on the ones before are converted by one thread and
//   coded in order by another (convert_then_code_pool.h);
// - Animation, whose rows are coded each on its own, is cut into horizontal
//   bands coded side by side (band_pool.h);
// - uncompressed frames are made on the caller's thread (uncompressed_pool.h).
// Either way each frame's sample is its own future, so the order the host
// gave the frames in is the order the samples are handed out in, however the
// frames finish.
//
// Memory stays bounded: at most Capacity() frames are queued or being coded,
// Submit waits for room when that many are, and the snapshots' buffers are
// used again frame after frame. Every thread and frame in flight past the
// first takes its pictures' bytes from the process's picture budget (a pool
// that gets none codes on one thread, one frame at a time), so a 32-bit host
// keeps its address space at 3840x2160 however many processors there are.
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
#include "engine/memory/memory_budget.h"
#include "engine/samples/buffer_pool.h"
#include "engine/samples/samples_in_making.h"

namespace kest::engine {

class EncodingPool {
public:
    // noErr and a running pool of the codec's scheme, or the reason the encoder would not open.
    static ComponentResult Open(const SequenceSettings& settings, std::unique_ptr<EncodingPool>& pool);
    virtual ~EncodingPool();  // every frame already handed over is finished first
    EncodingPool(const EncodingPool&) = delete;
    EncodingPool& operator=(const EncodingPool&) = delete;

    // A buffer for the next snapshot's pixels (its contents are stale).
    PooledBuffer SnapshotBuffer(size_t size) { return snapshotBuffers_->Take(size); }
    // Queues the frame (waiting while the pool is full) and returns its sample to come.
    virtual SampleInMaking Submit(FrameSnapshot snapshot);
    // The `index`th frame where the caller has it: the settings' height of rows of width × 4
    // bytes of BGRA, the first at `firstRow`, each `rowBytes` after the one before. Copied into a
    // snapshot once the pool has room for it, and queued; a pool that makes its samples on the
    // spot reads them where they are.
    virtual SampleInMaking SubmitRows(const uint8_t* firstRow, ptrdiff_t rowBytes, int64_t index);
    // Waits until every frame handed over so far is coded.
    void Drain();
    // The first failure of any frame so far; noErr while none failed. A failed frame fails the
    // sequence: the frames after it are not coded and carry the same error.
    ComponentResult Failure() const;

    // What the sample description is made from.
    virtual const FrameEncoder& Describer() const = 0;
    int Capacity() const { return capacity_; }
    int Threads() const { return int(workers_.size()); }
    // The maker the pool's samples are marked with: a movie waiting for one hurries this pool.
    uint64_t Maker() const { return maker_; }

protected:
    struct Job {
        FrameSnapshot snapshot;
        std::promise<MadeSample> promise;
    };

    EncodingPool() = default;
    // Stops the threads once every frame handed over is done with. Every pool's destructor calls
    // it first, so no thread outlives the members it uses.
    void Close();
    // Takes the oldest waiting frame, and the sequence's failure before it; false once the pool
    // closes with nothing waiting.
    bool NextJob(Job& job, ComponentResult& failedBefore);
    // Hands the sample over and counts the frame done.
    void Finish(std::promise<MadeSample>& promise, MadeSample sample);
    // A frame's sample made already on the caller's thread (or failed there), counted in and
    // out as every frame is.
    SampleInMaking Made(MadeSample made);
    // Called under lock_ when a drain begins: threads that wait for more frames look again.
    virtual void DrainBegun() {}
    // Whether one more frame may be handed over now. The caller holds lock_.
    virtual bool HasRoom() const { return outstanding_ < capacity_ && int(queue_.size()) < mostQueued_; }

    // How many of `wanted` more threads or frames in flight, costing `bytesEach`, the picture
    // budget grants this pool (0 to `wanted`); the pool holds them until it goes.
    int Granted(int wanted, size_t bytesEach);

    // What this pool's threads and frames in flight hold of the process's picture budget,
    // given back when the pool goes (after its threads and pictures).
    MemoryBudget::Share budget_ = PictureMemory().Open();
    std::vector<std::thread> workers_;
    std::shared_ptr<BufferPool> snapshotBuffers_;
    std::shared_ptr<BufferPool> sampleBuffers_;
    // Set where the codec's picture is the host's bytes reordered (FrameEncoder::ReorderedPicture):
    // SubmitRows then converts the host's rows into the snapshot, with this, instead of copying
    // them, and the encoders code the snapshot as it is. The host's thread's only.
    av::ScalerPtr reorderer_;
    int capacity_ = 1;
    int mostQueued_ = 1;  // frames waiting to be taken by a thread

    mutable std::mutex lock_;
    std::condition_variable jobWaiting_;  // a job was queued, or the pool is closing
    std::condition_variable roomOrDone_;  // a job finished
    std::deque<Job> queue_;
    int outstanding_ = 0;  // queued, being converted or being coded
    bool closing_ = false;
    bool draining_ = false;  // no more frames before the next are asked for
    ComponentResult failure_ = noErr;

private:
    const uint64_t maker_ = NewMakerId();
};

// What making a sample has to say when it failed.
MadeSample FailedSample(ComponentResult result);
MadeSample SampleFromEncoded(ComponentResult result, EncodedSample& encoded);

// Runs one step of making a sample, turning what it throws into a result.
template <class Step>
ComponentResult GuardedStep(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return codecErr;
    }
}

// Samples made and not yet written that keep a buffer of a pool: those waiting to land
// behind a slower one, and those the file's thread has yet to write.
constexpr size_t kSamplesBeingWritten = 8;

// One thread per processor this process may run on (av_cpu_count honours the affinity mask),
// and one more, as FFmpeg's frame-threaded decoders have (its encoders have one a processor):
// a processor stays busy while one thread hands its sample over and takes the next frame.
int PoolThreads();
// Encoder instances coding frames side by side: one per processor, as many as FFmpeg's own
// encoders run on frame threads. Each instance has pictures of its own to convert into and code
// from, so one more than processors only took turns with the others for the same processors:
// no faster, and a peak 10-25% higher (1080p ProRes and PNG on 2 and 4 processors).
int SideBySideThreads();

// What one more instance of this encoder on a thread of its own holds: the host's pixels copied
// out, the picture in the codec's layout, and the encoder's own buffers (ProRes 4444 at
// 3840x2160: 200 MB an instance, three times its picture, with the largest sample it may make
// and its slices' working copies; PNG far less, but no encoder is asked).
size_t InstanceBytes(const FrameEncoder& encoder);

}  // namespace kest::engine
