// Drawing a movie read from a file into its offscreen world: the picture its
// first enabled visual track shows at the movie's current time, scaled to the
// movie box. The decoding runs on a worker thread of the movie's own. A host
// reading in order finds the next frame decoded and converted to "BGRA" by
// the time it asks (one frame ahead, no more), so both overlap the host's own
// work and only a copy is left; a frame asked for out of order is converted
// straight into the world on the caller's thread (the world is free only
// then), spread over cores by the scaler.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/import/imported_movie.h"
#include "engine/render/bgra_converter.h"
#include "engine/render/frame_decoder.h"
#include "quicktime/types.h"

namespace kest::engine::render {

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
    // A decoded frame (a reference to the decoder's picture), and its pixels
    // at the box's size once converted; or the frame number it failed on.
    struct Picture {
        int64_t shown = -1;
        av::FramePtr frame;
        std::vector<uint8_t> pixels;
        bool converted = false;
    };

    bool Start();
    void Work();
    void Produce(int64_t shown, bool convert, Picture& into);
    Picture Fetch(size_t shown);
    void Recycle(Picture& picture);  // under lock_
    void Clear();
    bool Draw(const Picture& picture);
    bool DrawTurned(const AVFrame& frame, uint8_t* base, int rowBytes, int worldWidth, int worldHeight);

    MovieRecord& movie_;
    const import::ImportedTrack* visual_ = nullptr;
    GWorldPtr world_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int quarterTurns_ = 0;  // clockwise, from the track's matrix
    TimeValue time_ = 0;
    bool pending_ = true;
    // What the world shows: a frame number, kEmpty for a cleared world, kNothing before the first drawing.
    static constexpr int64_t kNothing = -2;
    static constexpr int64_t kEmpty = -1;
    int64_t drawn_ = kNothing;

    // Owned by the worker while it runs; made on the first drawing.
    std::unique_ptr<FrameDecoder> decoder_;
    BgraConverter converter_;       // the caller's thread only
    BgraConverter aheadConverter_;  // the worker's
    bool started_ = false;
    bool failed_ = false;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int64_t wanted_ = -1;   // the frame the worker is to make next
    bool ahead_ = false;    // made ahead of the host's asking: converted too
    int64_t working_ = -1;  // the frame it is making
    int64_t lastAsked_ = -1;  // the frame asked for before, to tell reading in order from jumping
    Picture ready_;         // the last frame it made
    std::vector<uint8_t> clipped_;  // for a world smaller than the box
    // Pixel buffers between uses: a fresh large block costs the kernel's page clearing.
    std::vector<std::vector<uint8_t>> spares_;
    std::thread worker_;
};

}  // namespace kest::engine::render
