#include "engine/render/movie_renderer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
}

#include "engine/graphics/offscreen.h"
#include "engine/import/movie_import.h"
#include "engine/render/movie_time.h"

namespace kest::engine::render {

namespace {

// How a track matrix (a b · c d in 16.16; points map as x' = a·x + c·y,
// y' = b·x + d·y) places the stored picture: axes swapped or not, then each
// mirrored or not. Every quarter turn and mirroring is one of these; any
// other matrix is drawn as stored, its scaling already in the box.
Orientation OrientationOf(const int32_t* m) {
    const int32_t a = m[0], b = m[1], c = m[3], d = m[4];
    if (b == 0 && c == 0 && a != 0 && d != 0) return {false, a < 0, d < 0};
    if (a == 0 && d == 0 && b != 0 && c != 0) return {true, c < 0, b < 0};
    return {};
}

}  // namespace

void MovieRendererDeleter::operator()(MovieRenderer* renderer) const { delete renderer; }

MovieRenderer::MovieRenderer(MovieRecord& movie) : movie_(movie) {
    for (const auto& track : movie.tracks) {
        if (!track->enabled || track->media == nullptr || track->media->mediaType != VideoMediaType) continue;
        if (const import::ImportedTrack* imported = movie.imported->Find(track.get())) {
            visual_ = imported;
            if (!track->media->descriptions.empty()) aperture_ = CleanApertureOf(track->media->descriptions[0]);
            break;
        }
    }
    Rect box{};
    GetMovieBox(&movie, &box);
    width_ = box.right - box.left;
    height_ = box.bottom - box.top;
    if (visual_ != nullptr) orientation_ = OrientationOf(visual_->matrix);
}

MovieRenderer::~MovieRenderer() { StopThreads(); }

void MovieRenderer::StopThreads() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (queue_ != nullptr) queue_->Stop();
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
        decoder_ = FrameDecoder::Open(movie_.imported->source, *visual_, movie_.imported->quickTimeLayout);
    } catch (...) {
        decoder_.reset();
    }
    failed_ = decoder_ == nullptr;
    return !failed_;
}

void MovieRenderer::StartCrew() {
    if (crewStarted_) return;
    crewStarted_ = true;
    try {
        // Helpers that decode as well as convert earn more of the cores (a
        // PNG frame is tens of milliseconds of inflating); small pictures are
        // made faster than threads hand them over.
        // Helpers that decode take every core: the reading job only reads
        // packets, and the host mostly waits for them (on 2 cores one helper
        // fewer left a core idle: ProRes 422 in order at 32 fps, against 50 fps
        // jumping about on slice threads). Helpers that only convert keep up
        // with the decoder at 3.
        const auto cores = threads::HelperPool::Process().Threads();
        const bool large = width_ * height_ >= 640 * 480;
        const bool apart = decoder_->DecodesApart();
        size_t crew = 1;
        if (large) crew = apart ? std::min<size_t>(cores, 16) : std::clamp<size_t>(cores - 1, 1, 3);
        // Frames ahead hold their pixels and, until converted, their decoded
        // picture: besides what every movie shares, one movie keeps large
        // pictures to a few, fewer in a 32-bit host, which has little room.
        constexpr size_t kAheadBudget = sizeof(void*) >= 8 ? size_t(192) << 20 : size_t(96) << 20;
        const size_t frameBytes = size_t(width_) * size_t(height_) * 4;
        const size_t decodedBytes = decoder_->PictureSize();
        aheadBytes_ = frameBytes + decodedBytes;
        mostDepth_ = std::clamp<size_t>(kAheadBudget / std::max<size_t>(1, frameBytes), 3, crew + 2);
        // Helpers that decode each need a frame of their own at once: grown one frame at a
        // time from 4, each as the host found the next unfinished, 1080p PNG on 9 processors
        // left most helpers idle for the first 8 frames and reached them all after 15.
        depth_ = std::min<size_t>(std::max<size_t>(4, apart && large ? crew + 1 : 0), mostDepth_);
        // A helper's own decoder keeps the picture it made last.
        aheadByPacket_ = apart;
        if (apart) {
            while (crew > 1 && !held_.Grow(crew * decodedBytes)) --crew;
            if (crew == 1 && !held_.Grow(decodedBytes)) aheadByPacket_ = false;
        }
        for (size_t i = 0; i < crew; ++i) {
            auto helper = std::make_unique<Helper>();
            helper->scratch.reset(av_frame_alloc());
            if (aheadByPacket_) helper->decoder = decoder_->OpenLoneDecoder();
            if (helper->scratch == nullptr || (aheadByPacket_ && helper->decoder == nullptr)) aheadByPacket_ = false;
            crew_.push_back(std::move(helper));
        }
        for (auto& helper : crew_) idle_.push_back(helper.get());
        // The packets read ahead and not yet decoded, and the one being read.
        if (aheadByPacket_) decoder_->KeepPackets(mostDepth_ + 1);
        queue_ = std::make_unique<threads::HelperPool::Queue>(threads::HelperPool::Process());
    } catch (...) {
        // No crew: every frame is then made on the host's own thread.
        queue_.reset();
        idle_.clear();
        crew_.clear();
        aheadByPacket_ = false;
    }
}

bool MovieRenderer::AheadWorthIt() const {
    // On a few processors a stream decoded on frame threads keeps them all
    // busy: those threads decode the next frames while the host's thread
    // converts this one into the world and the host copies it out, as a host
    // decoding for itself does. Frames made ahead there only add work: each
    // converted into a buffer of its own, which has left the caches by the
    // time it is copied, each a fresh buffer to fault in when first used, and
    // handed between threads. 1080p H.264 in order, a key frame every 250,
    // medians of 9 in turns against frames made ahead on as many frame
    // threads as processors (a shared machine: rough): on 4 processors 556 →
    // 537 fps, 1.71 → 1.41 CPU s; on 2, 306 → 310 fps, 1.68 → 1.60 s.
    // On 4 the better way turns with what else the machine does: with other
    // work on the other processors, the host's thread slows the most (its
    // conversion and copy are bound by memory) and frames made ahead won
    // (716 → 825 fps a key frame every 10, 834 → 858 every 250); on a quiet
    // machine they lose (1134 → 1069 fps, 1021 → 975), and CPU time goes
    // up by a seventh either way. Slicing the host's conversion in two lost
    // on 4 too (847 → 824 fps): the second thread is woken for each picture.
    // Streams whose frames decode apart gain from helpers on any count.
    constexpr size_t kFewProcessors = 4;
    return decoder_->DecodesApart() || threads::HelperPool::Process().Threads() > kFewProcessors;
}

bool MovieRenderer::CanReadAhead() const {
    return nextAhead_ >= 0 && size_t(nextAhead_) < visual_->index.Count() && ahead_.size() < depth_ &&
           queue_ != nullptr && !stopping_;
}

void MovieRenderer::Kick() {
    if (readPosted_ || !CanReadAhead()) return;
    readPosted_ = queue_->Post([this] { ReadJob(); });
}

void MovieRenderer::ReadJob() {
    std::unique_lock guard(lock_);
    // Frames ahead while there is room, each with its memory from the shared budget.
    while (CanReadAhead() && held_.Grow(aheadBytes_)) ReadAhead(guard);
    readPosted_ = false;
    changed_.notify_all();  // a host waiting for the first frame ahead finds none coming
}

void MovieRenderer::ReadAhead(std::unique_lock<std::mutex>& guard) {
    auto ahead = std::make_shared<Ahead>();
    ahead->shown = nextAhead_++;
    ahead_.push_back(ahead);
    const uint64_t run = aheadRun_;
    const bool byPacket = aheadByPacket_;
    reading_ = true;
    guard.unlock();
    bool read = false;
    try {
        if (byPacket) {
            ahead->packet = decoder_->Packet(size_t(ahead->shown));
            read = ahead->packet != nullptr;
        } else if (const AVFrame* frame = decoder_->Frame(size_t(ahead->shown))) {
            ahead->picture.frame.reset(av_frame_clone(frame));
            read = ahead->picture.frame != nullptr;
        }
    } catch (...) {
        read = false;
    }
    guard.lock();
    reading_ = false;
    changed_.notify_all();  // a host waiting to decode for itself
    // A packet that could not be read tells of a file unlike its index: from
    // then on the decoder in order, which copes with that, reads ahead.
    if (!read && byPacket) aheadByPacket_ = false;
    if (!read || run != aheadRun_) {
        ahead->finished = true;  // nothing made: a host waiting for it makes it itself
        changed_.notify_all();
        return;
    }
    jobs_.push_back(std::move(ahead));
    if (helping_ < crew_.size()) {
        ++helping_;
        if (!queue_->Post([this] { HelpJob(); })) --helping_;
    }
}

void MovieRenderer::HelpJob() {
    std::unique_lock guard(lock_);
    Helper* helper = idle_.back();
    idle_.pop_back();
    while (!stopping_ && !jobs_.empty()) {
        std::shared_ptr<Ahead> ahead = std::move(jobs_.front());
        jobs_.pop_front();
        if (!spares_.empty()) {
            ahead->picture.pixels = std::move(spares_.back());
            spares_.pop_back();
            held_.Shrink(size_t(width_) * size_t(height_) * 4);  // now part of the frame's own
        }
        guard.unlock();
        Finish(*helper, *ahead);
        guard.lock();
        ahead->finished = true;
        changed_.notify_all();
    }
    idle_.push_back(helper);
    --helping_;
}

void MovieRenderer::Finish(Helper& helper, Ahead& ahead) {
    Picture& picture = ahead.picture;
    try {
        if (ahead.packet != nullptr) {
            AVCodecContext* decoder = helper.decoder.get();
            AVFrame* decoded = helper.scratch.get();
            if (avcodec_send_packet(decoder, ahead.packet.get()) < 0) return;
            ahead.packet.reset();
            int received = avcodec_receive_frame(decoder, decoded);
            if (received == AVERROR(EAGAIN)) {
                // A decoder that holds a frame back gives it up when drained.
                avcodec_send_packet(decoder, nullptr);
                received = avcodec_receive_frame(decoder, decoded);
                avcodec_flush_buffers(decoder);
            }
            if (received < 0) return;
            // A broken frame decodes to nothing or to another time: the host's
            // own asking then finds the picture that stands in for it.
            const int64_t time = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
            // (A stream timed by order has one picture a packet here: the packet's own.)
            const bool elsewhere = !visual_->index.TimedByOrder() &&
                                   (time == AV_NOPTS_VALUE || int64_t(visual_->index.FrameAt(time)) != ahead.shown);
            if (elsewhere || decoded->decode_error_flags != 0) {
                av_frame_unref(decoded);
                return;
            }
            picture.frame.reset(av_frame_alloc());
            if (picture.frame == nullptr) return;
            av_frame_move_ref(picture.frame.get(), decoded);
        }
        if (picture.frame == nullptr) return;
        picture.shown = ahead.shown;
        if (orientation_.Turns()) return;  // drawn turned by the host's thread
        picture.pixels.resize(size_t(width_) * size_t(height_) * 4);
        picture.converted =
            helper.converter.Convert(*picture.frame, picture.pixels.data(), width_ * 4, width_, height_, ShownPart());
        // Converted, the decoded picture is no longer needed: its memory goes back to the decoder now.
        if (picture.converted) picture.frame.reset();
    } catch (...) {
        picture.converted = false;
    }
}

void MovieRenderer::StopAhead() {
    // Work under way finishes into frames nobody holds any more; only
    // finished ones give their pixels back.
    held_.Shrink(ahead_.size() * aheadBytes_);
    for (auto& ahead : ahead_) {
        if (ahead->finished) Recycle(ahead->picture);
    }
    ahead_.clear();
    jobs_.clear();
    nextAhead_ = -1;
    ++aheadRun_;
}

void MovieRenderer::Produce(int64_t shown, Picture& into, bool jump) {
    into.shown = shown;
    try {
        const AVFrame* frame = decoder_->Frame(size_t(shown), jump);
        if (frame != nullptr) into.frame.reset(av_frame_clone(frame));
        // A frame that decodes on its own is not needed for the next: the
        // decoder's picture goes back to it, so the next decoding reuses the
        // same memory, still in the caches.
        if (into.frame != nullptr && decoder_->DecodesApart()) decoder_->LetGo();
    } catch (...) {
        into.frame.reset();
    }
}

MovieRenderer::Picture MovieRenderer::Fetch(size_t shown) {
    if (!Start()) return {};
    const auto wanted = int64_t(shown);
    // Work ahead on the frames a sequential reader asks for next; a host that
    // jumps about would only wait for work it does not want, and never pays
    // for the crew: it starts when the host first reads on in order. The
    // first frame asked for is a jump too: a host after one picture of a
    // movie (a thumbnail) gets it without a frame-thread pipeline to fill
    // (1080p H.264, frame 0: 75 ms → 20 ms), and one that reads on from it
    // has the crew from the second frame.
    const bool sequential = lastAsked_ >= 0 && wanted == lastAsked_ + 1;
    lastAsked_ = wanted;
    if (sequential && !AheadWorthIt()) {
        // Decoded on the host's thread and converted straight into the world.
        Picture picture;
        Produce(wanted, picture, false);
        return picture;
    }
    if (sequential) StartCrew();
    std::unique_lock guard(lock_);
    if (sequential && aheadByPacket_ && ahead_.empty() && (nextAhead_ < 0 || nextAhead_ == wanted) &&
        shown < visual_->index.Count()) {
        // A stream of frames that decode apart, read from its start: this frame
        // is made by the helpers like those after it, side by side with them,
        // instead of before the first of them is begun.
        nextAhead_ = wanted;
        Kick();
        changed_.wait(guard, [&] { return !ahead_.empty() || !readPosted_; });
    }
    if (!ahead_.empty() && ahead_.front()->shown == wanted) {
        // A host that catches up with a full run of work ahead gets more of
        // it; one that never waits keeps few frames in flight, and so in the
        // caches.
        if (!ahead_.front()->finished && ahead_.size() >= depth_ && depth_ < mostDepth_) ++depth_;
        std::shared_ptr<Ahead> ahead = std::move(ahead_.front());
        ahead_.pop_front();
        held_.Shrink(aheadBytes_);  // the host's now, like every frame it draws
        Kick();  // room to read one more ahead
        const auto waiting = std::find(jobs_.begin(), jobs_.end(), ahead);
        if (waiting != jobs_.end() && ahead->packet == nullptr) {
            // Read, but no helper has begun it (the pool is busy with other
            // movies): the host converts it straight into the world itself.
            jobs_.erase(waiting);
            ahead->picture.shown = ahead->shown;
            return std::move(ahead->picture);
        }
        // A packet no helper will take is decoded here afresh.
        changed_.wait(guard, [&] { return ahead->finished || (helping_ == 0 && !reading_); });
        if (ahead->finished && ahead->picture.Made()) return std::move(ahead->picture);
    }
    // Not made ahead: decoded here, on the host's own thread, where the
    // picture is converted and copied next, once the worker is out of the
    // decoder (it reads nothing more ahead until told where to).
    StopAhead();
    changed_.wait(guard, [&] { return !reading_; });
    guard.unlock();
    Picture picture;
    Produce(wanted, picture, !sequential);
    guard.lock();
    if (sequential && shown + 1 < visual_->index.Count()) {
        nextAhead_ = wanted + 1;
        Kick();
    }
    return picture;
}

void MovieRenderer::Recycle(Picture& picture) {
    // Enough buffers for the frames made ahead, the one being copied and one
    // being made, while the budget every movie shares has room for them.
    if (!picture.pixels.empty() && spares_.size() < mostDepth_ + 2 && held_.Grow(picture.pixels.size())) {
        spares_.push_back(std::move(picture.pixels));
    }
    picture = Picture{};
}

bool MovieRenderer::Draw(Picture& picture) {
    // A picture made ahead at the world's own size becomes its pixels: at
    // 1080p a copy would be the largest part of the host's wait.
    if (picture.converted && ExchangeGWorldPixels(world_, width_, height_, picture.pixels)) return true;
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
    if (orientation_.Turns()) return DrawTurned(frame, base, map.rowBytes, worldWidth, worldHeight);
    if (worldWidth >= width_ && worldHeight >= height_) return converter_.Convert(frame, base, map.rowBytes, width_, height_, ShownPart());
    // A world smaller than the box shows the box's top left corner.
    clipped_.resize(size_t(width_) * size_t(height_) * 4);
    if (!converter_.Convert(frame, clipped_.data(), width_ * 4, width_, height_, ShownPart())) return false;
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
    const int w = orientation_.swap ? height_ : width_;
    const int h = orientation_.swap ? width_ : height_;
    clipped_.resize(size_t(w) * size_t(h) * 4);
    if (!converter_.Convert(frame, clipped_.data(), w * 4, w, h, ShownPart())) return false;
    const auto* from = reinterpret_cast<const uint32_t*>(clipped_.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Where the axes are swapped the stored x runs down the box and y across it.
            int tx = orientation_.swap ? y : x;
            int ty = orientation_.swap ? x : y;
            if (orientation_.mirrorX) tx = width_ - 1 - tx;
            if (orientation_.mirrorY) ty = height_ - 1 - ty;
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
    const bool drawn = picture.Made() && Draw(picture);
    {
        std::lock_guard guard(lock_);
        Recycle(picture);
    }
    if (!drawn) return codecErr;
    drawn_ = int64_t(shown);
    return noErr;
}

}  // namespace kest::engine::render
