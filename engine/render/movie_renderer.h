// Drawing a movie read from a file into its offscreen world: the picture its
// first enabled visual track shows at the movie's current time, scaled to the
// movie box.
//
// A host reading in order finds the next frames made ahead (a few, no more:
// memory stays bounded whatever the movie's length), so decoding and
// converting overlap the host's own work and only a copy is left. The work
// ahead runs as jobs on the process's one pool of helper threads, shared by
// every open movie: one job at a time reads ahead (the decoder takes one
// caller at a time) and hands each frame on to a few more jobs, each with a
// helper's own state, that convert it to "BGRA" and, for a stream of frames
// that each decode on their own (all key frames), decode it first with a
// decoder of its own, so such streams decode on as many cores as there are
// helpers. Other streams decode in the reading job, on the decoder's frame
// threads. Frames made ahead take their memory from the budget every open
// movie shares: a movie refused more reads on without work ahead, each frame
// made on the host's thread, until memory is free again. The work ahead
// starts when the host first asks for the frame after the one before: a host
// that only jumps about never waits for it.
//
// On a few processors a stream decoded on frame threads is read in order
// without work ahead: its frame threads keep every processor busy already
// (see AheadWorthIt).
//
// A frame asked for out of order is decoded on the caller's thread and
// converted straight into the world (the world is free only then), spread
// over cores by the scaler: no hand-over between threads, and the picture is
// still in the caller's caches for the copy that follows.
#pragma once

#include <optional>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/import/imported_movie.h"
#include "engine/memory/memory_budget.h"
#include "engine/memory/pixel_block.h"
#include "engine/render/bgra_converter.h"
#include "engine/render/frame_decoder.h"
#include "engine/threads/helper_pool.h"
#include "quicktime/types.h"

namespace kest::engine::render {

// How a track's matrix places its picture in the box: the stored picture's
// axes swapped (a quarter turn), then mirrored across and down.
struct Orientation {
    bool swap = false;
    bool mirrorX = false;
    bool mirrorY = false;
    bool Turns() const { return swap || mirrorX || mirrorY; }
};

class MovieRenderer {
public:
    explicit MovieRenderer(MovieRecord& movie);
    ~MovieRenderer();
    MovieRenderer(const MovieRenderer&) = delete;
    MovieRenderer& operator=(const MovieRenderer&) = delete;

    void SetWorld(GWorldPtr world);
    void SetTime(TimeValue time);
    // Draws what the current time shows, unless it is drawn already.
    OSErr Update();
    // Finishes a drawing left pending.
    void Task();

private:
    // A decoded frame (a reference to the decoder's picture), or its pixels at
    // the box's size once converted; or the frame number it failed on.
    struct Picture {
        int64_t shown = -1;
        av::FramePtr frame;
        PixelBlock pixels;
        bool converted = false;  // pixels hold it, and the frame is let go
        bool Made() const { return converted || frame != nullptr; }
    };

    // A frame being made ahead: the worker reads it (a packet, or a decoded
    // picture), a helper finishes it. Shared by whoever holds it, so the host
    // can drop frames made ahead that it did not want while they are made.
    struct Ahead {
        int64_t shown = -1;
        av::PacketPtr packet;
        Picture picture;
        bool finished = false;  // picture.frame null then: it could not be made
    };
    // A helper's own decoder and converter.
    struct Helper {
        av::CodecContextPtr decoder;
        BgraConverter converter{1};
        av::FramePtr scratch;
    };

    bool Start();      // opens the decoder, on the first drawing
    // Whether frames made ahead pay for themselves on this stream and processor count.
    bool AheadWorthIt() const;
    void StartCrew();  // the helpers' state, when the host first reads in order
    void StopThreads();  // tells the jobs to stop, and waits for those under way
    bool CanReadAhead() const;  // under lock_
    void Kick();  // under lock_: a job to read ahead, unless one is under way or there is nothing to read
    void ReadJob();
    // Reads the next frame ahead and hands it to a helper; called and returns under lock_.
    void ReadAhead(std::unique_lock<std::mutex>& guard);
    void HelpJob();
    void Finish(Helper& helper, Ahead& ahead);
    void StopAhead();  // under lock_
    void Produce(int64_t shown, Picture& into, bool jump);
    Picture Fetch(size_t shown);
    void Recycle(Picture& picture);  // under lock_
    void Clear();
    // Draws the picture; its pixel block may come back holding the world's old pixels.
    bool Draw(Picture& picture);
    bool DrawTurned(const AVFrame& frame, uint8_t* base, int rowBytes, int worldWidth, int worldHeight);
    const Aperture* ShownPart() const { return aperture_ ? &*aperture_ : nullptr; }

    MovieRecord& movie_;
    const import::ImportedTrack* visual_ = nullptr;
    std::optional<Aperture> aperture_;  // the part of each picture shown, where it is padded
    GWorldPtr world_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Orientation orientation_;  // from the track's matrix
    TimeValue time_ = 0;
    bool pending_ = true;
    // What the world shows: a frame number, kEmpty for a cleared world, kNothing before the first drawing.
    static constexpr int64_t kNothing = -2;
    static constexpr int64_t kEmpty = -1;
    int64_t drawn_ = kNothing;

    // Owned by the worker while it runs; made on the first drawing.
    std::unique_ptr<FrameDecoder> decoder_;
    BgraConverter converter_;  // the caller's thread only
    bool started_ = false;
    bool failed_ = false;
    bool crewStarted_ = false;

    std::mutex lock_;
    std::condition_variable changed_;  // the host waits on it
    bool stopping_ = false;
    bool reading_ = false;  // the reading job is in the decoder, reading a frame ahead
    bool readPosted_ = false;  // a reading job is posted or under way
    int64_t lastAsked_ = -1;  // the frame asked for before, to tell reading in order from jumping (the host's thread)

    // Frames made ahead for a host reading in order, in order; at most depth_.
    std::deque<std::shared_ptr<Ahead>> ahead_;
    std::deque<std::shared_ptr<Ahead>> jobs_;  // read, waiting for a helper
    int64_t nextAhead_ = -1;  // the frame to read ahead next; −1 while the host jumps about
    uint64_t aheadRun_ = 0;   // counts stops, so work read for a stopped run is dropped
    size_t depth_ = 2;      // grows, up to mostDepth_, while the host finds frames unfinished
    size_t mostDepth_ = 2;
    bool aheadByPacket_ = false;  // helpers decode too: an all-key stream whose packets read as indexed
    std::vector<std::unique_ptr<Helper>> crew_;
    std::vector<Helper*> idle_;  // helpers no job holds
    size_t helping_ = 0;  // helping jobs posted or under way
    PixelBlock clipped_;  // for a world smaller than the box
    // Pixel buffers between uses (at most mostDepth_ + 2): a fresh large block costs the kernel's page clearing.
    std::vector<PixelBlock> spares_;
    // What the frames made ahead and the spare buffers hold, taken from the
    // budget every movie shares: each frame ahead its pixels and its decoded
    // picture (aheadBytes_), each spare its pixels; the helpers' decoders a
    // picture each.
    MemoryBudget::Share held_{PictureMemory()};
    size_t aheadBytes_ = 0;
    // The jobs on the process's pool; stopped before anything they use goes.
    std::unique_ptr<threads::HelperPool::Queue> queue_;
};

}  // namespace kest::engine::render
