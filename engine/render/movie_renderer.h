// Drawing a movie read from a file into its offscreen world: the picture its
// first enabled visual track shows at the movie's current time, scaled to the
// movie box. The decoding runs on a worker thread of the movie's own, which
// goes on to the next frame while the host works on the one it has (one
// frame ahead, no more), so sequential reading overlaps decoding with use.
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
    // A frame converted to the world's size, or the frame number it failed on.
    struct Picture {
        int64_t shown = -1;
        bool ok = false;
        std::vector<uint8_t> pixels;
    };

    bool Start();
    void Work();
    void Produce(int64_t shown, Picture& into);
    bool Fetch(size_t shown, Picture& into);
    void Clear();
    void Recycle(Picture& picture);  // under lock_

    MovieRecord& movie_;
    const import::ImportedTrack* visual_ = nullptr;
    GWorldPtr world_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    TimeValue time_ = 0;
    bool pending_ = true;
    // What the world shows: a frame number, kEmpty for a cleared world, kNothing before the first drawing.
    static constexpr int64_t kNothing = -2;
    static constexpr int64_t kEmpty = -1;
    int64_t drawn_ = kNothing;

    // Owned by the worker while it runs; made on the first drawing.
    std::unique_ptr<FrameDecoder> decoder_;
    BgraConverter converter_;
    bool started_ = false;
    bool failed_ = false;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int64_t wanted_ = -1;   // the frame the worker is to make next
    int64_t working_ = -1;  // the frame it is making
    Picture ready_;         // the last frame it made
    // Pixel buffers between uses: a picture is a large block, and a fresh one
    // costs the kernel's page clearing on every frame.
    std::vector<std::vector<uint8_t>> spares_;
    std::thread worker_;
};

}  // namespace kest::engine::render
