#include "engine/render/movie_renderer.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "engine/graphics/offscreen.h"
#include "engine/import/movie_import.h"
#include "engine/render/movie_time.h"

namespace kest::engine::render {

namespace {

// Clockwise quarter turns a track matrix makes (a b · c d in 16.16; points
// map as x' = a·x + c·y, y' = b·x + d·y); 0 for any other matrix, whose
// scaling the box already holds.
int QuarterTurns(const int32_t* m) {
    const int32_t a = m[0], b = m[1], c = m[3], d = m[4];
    if (a == 0 && d == 0 && b > 0 && c < 0) return 1;
    if (a < 0 && d < 0 && b == 0 && c == 0) return 2;
    if (a == 0 && d == 0 && b < 0 && c > 0) return 3;
    return 0;
}

}  // namespace

void MovieRendererDeleter::operator()(MovieRenderer* renderer) const { delete renderer; }

MovieRenderer::MovieRenderer(MovieRecord& movie) : movie_(movie) {
    for (const auto& track : movie.tracks) {
        if (!track->enabled || track->media == nullptr || track->media->mediaType != VideoMediaType) continue;
        if (const import::ImportedTrack* imported = movie.imported->Find(track.get())) {
            visual_ = imported;
            break;
        }
    }
    Rect box{};
    GetMovieBox(&movie, &box);
    width_ = box.right - box.left;
    height_ = box.bottom - box.top;
    if (visual_ != nullptr) quarterTurns_ = QuarterTurns(visual_->matrix);
}

MovieRenderer::~MovieRenderer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void MovieRenderer::SetWorld(GWorldPtr world) {
    world_ = world;
    drawn_ = kNothing;
    pending_ = true;
}

void MovieRenderer::SetTime(TimeValue time) {
    if (time != time_) pending_ = true;
    time_ = time;
}

void MovieRenderer::Task() {
    if (pending_) Update();
}

bool MovieRenderer::Start() {
    if (started_) return !failed_;
    started_ = true;
    try {
        decoder_ = FrameDecoder::Open(movie_.imported->path, *visual_, movie_.imported->quickTimeLayout);
        if (decoder_ == nullptr) {
            failed_ = true;
            return false;
        }
        worker_ = std::thread(&MovieRenderer::Work, this);
        return true;
    } catch (...) {
        decoder_.reset();
        failed_ = true;
        return false;
    }
}

void MovieRenderer::Work() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "kest-render");
#endif
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || wanted_ >= 0; });
        if (stopping_) return;
        const int64_t job = wanted_;
        const bool convert = ahead_;
        wanted_ = -1;
        working_ = job;
        Picture picture;
        if (convert && !spares_.empty()) {
            picture.pixels = std::move(spares_.back());
            spares_.pop_back();
        }
        guard.unlock();
        Produce(job, convert, picture);
        guard.lock();
        Recycle(ready_);  // a frame made ahead and not asked for
        ready_ = std::move(picture);
        working_ = -1;
        changed_.notify_all();
    }
}

void MovieRenderer::Produce(int64_t shown, bool convert, Picture& into) {
    into.shown = shown;
    try {
        const AVFrame* frame = decoder_->Frame(size_t(shown));
        if (frame == nullptr) return;
        into.frame.reset(av_frame_clone(frame));
        if (!convert || into.frame == nullptr) return;
        into.pixels.resize(size_t(width_) * size_t(height_) * 4);
        into.converted = quarterTurns_ == 0 &&
                         aheadConverter_.Convert(*into.frame, into.pixels.data(), width_ * 4, width_, height_);
    } catch (...) {
        into.converted = false;
    }
}

MovieRenderer::Picture MovieRenderer::Fetch(size_t shown) {
    if (!Start()) return {};
    const auto wanted = int64_t(shown);
    std::unique_lock guard(lock_);
    if (ready_.shown != wanted && working_ != wanted) {
        wanted_ = wanted;
        ahead_ = false;
        changed_.notify_all();
    }
    changed_.wait(guard, [&] { return ready_.shown == wanted && working_ != wanted && wanted_ != wanted; });
    Picture picture = std::move(ready_);
    ready_ = Picture{};
    // Work ahead on the frame a sequential reader asks for next; a host that
    // jumps about would only wait for work it does not want.
    const bool sequential = wanted == lastAsked_ + 1;
    lastAsked_ = wanted;
    if (sequential && shown + 1 < visual_->index.Count()) {
        wanted_ = wanted + 1;
        ahead_ = true;
        changed_.notify_all();
    }
    return picture;
}

void MovieRenderer::Recycle(Picture& picture) {
    // Two buffers cover the one being copied and the one being made ahead.
    if (!picture.pixels.empty() && spares_.size() < 2) spares_.push_back(std::move(picture.pixels));
    picture = Picture{};
}

bool MovieRenderer::Draw(const Picture& picture) {
    const PixMap& map = **GetGWorldPixMap(world_);
    const int worldWidth = map.bounds.right - map.bounds.left;
    const int worldHeight = map.bounds.bottom - map.bounds.top;
    auto* base = reinterpret_cast<uint8_t*>(map.baseAddr);
    if (picture.converted) {
        const int rows = std::min(height_, worldHeight);
        const int columns = std::min(width_, worldWidth);
        for (int r = 0; r < rows && columns > 0; ++r) {
            std::memcpy(base + ptrdiff_t(r) * map.rowBytes, picture.pixels.data() + size_t(r) * size_t(width_) * 4,
                        size_t(columns) * 4);
        }
        return true;
    }
    const AVFrame& frame = *picture.frame;
    if (quarterTurns_ != 0) return DrawTurned(frame, base, map.rowBytes, worldWidth, worldHeight);
    if (worldWidth >= width_ && worldHeight >= height_) return converter_.Convert(frame, base, map.rowBytes, width_, height_);
    // A world smaller than the box shows the box's top left corner.
    clipped_.resize(size_t(width_) * size_t(height_) * 4);
    if (!converter_.Convert(frame, clipped_.data(), width_ * 4, width_, height_)) return false;
    const int rows = std::min(height_, worldHeight);
    const int columns = std::min(width_, worldWidth);
    for (int r = 0; r < rows && columns > 0; ++r) {
        std::memcpy(base + ptrdiff_t(r) * map.rowBytes, clipped_.data() + size_t(r) * size_t(width_) * 4,
                    size_t(columns) * 4);
    }
    return true;
}

bool MovieRenderer::DrawTurned(const AVFrame& frame, uint8_t* base, int rowBytes, int worldWidth, int worldHeight) {
    // The picture as stored, then each pixel to its place in the turned box.
    const int w = quarterTurns_ == 2 ? width_ : height_;
    const int h = quarterTurns_ == 2 ? height_ : width_;
    clipped_.resize(size_t(w) * size_t(h) * 4);
    if (!converter_.Convert(frame, clipped_.data(), w * 4, w, h)) return false;
    const auto* from = reinterpret_cast<const uint32_t*>(clipped_.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            if (quarterTurns_ == 1) {
                tx = h - 1 - y;
                ty = x;
            } else if (quarterTurns_ == 2) {
                tx = w - 1 - x;
                ty = h - 1 - y;
            } else {
                tx = y;
                ty = w - 1 - x;
            }
            if (tx < worldWidth && ty < worldHeight) {
                std::memcpy(base + ptrdiff_t(ty) * rowBytes + ptrdiff_t(tx) * 4, from + size_t(y) * size_t(w) + size_t(x), 4);
            }
        }
    }
    return true;
}

void MovieRenderer::Clear() {
    PixMapHandle pixMap = GetGWorldPixMap(world_);
    if (pixMap == nullptr || (*pixMap)->baseAddr == nullptr) return;
    const PixMap& map = **pixMap;
    const int rows = std::min<int>(height_, map.bounds.bottom - map.bounds.top);
    const int columns = std::min<int>(width_, map.bounds.right - map.bounds.left);
    for (int r = 0; r < rows && columns > 0; ++r) {
        std::memset(map.baseAddr + ptrdiff_t(r) * map.rowBytes, 0, size_t(columns) * 4);
    }
}

OSErr MovieRenderer::Update() {
    pending_ = false;
    if (world_ == nullptr || visual_ == nullptr || width_ <= 0 || height_ <= 0) return noErr;
    PixMapHandle pixMap = GetGWorldPixMap(world_);
    if (pixMap == nullptr || (*pixMap)->baseAddr == nullptr) return paramErr;
    const MediaRecord& media = *visual_->track->media;
    const std::optional<int64_t> mediaTime = MediaTimeAt(*visual_->track, movie_.timeScale, media.timeScale, time_);
    if (!mediaTime) {
        if (drawn_ != kEmpty) Clear();
        drawn_ = kEmpty;
        return noErr;
    }
    const size_t shown = visual_->index.FrameAt(visual_->StreamTime(*mediaTime));
    if (drawn_ == int64_t(shown)) return noErr;

    Picture picture = Fetch(shown);
    const bool drawn = picture.frame != nullptr && Draw(picture);
    {
        std::lock_guard guard(lock_);
        Recycle(picture);
    }
    if (!drawn) return codecErr;
    drawn_ = int64_t(shown);
    return noErr;
}

}  // namespace kest::engine::render
