#include "engine/render/frame_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/cpu.h>
}

#include "engine/memory/pixel_block.h"

namespace kest::engine::render {
namespace {

// A group of frames from one key frame to the next of at most this many is short: a jump into it
// drains a decoder on frame threads behind its target wherever the target lies (see DrainPoint).
constexpr uint32_t kShortGroup = 16;

// `threadType` 0: a decoder on the one thread that calls it, itself one of
// several running side by side. Threads come from the process's allowance,
// and a frame thread holds a picture of its own, so each takes its picture's
// bytes from the process's budget: with many movies open the later ones
// decode on fewer threads or on the caller's alone. `held` keeps what was
// taken for as long as the decoder lives. `allKey`: the stream's frames each
// decode on their own.
av::CodecContextPtr OpenDecoder(const AVCodec& codec, const AVCodecParameters& parameters, AVRational timeBase,
                                int threadType, DecoderThreadsHeld* held, bool allKey = false) {
    av::CodecContextPtr context(avcodec_alloc_context3(&codec));
    if (context == nullptr || avcodec_parameters_to_context(context.get(), &parameters) < 0) return nullptr;
    context->pkt_timebase = timeBase;
    // Large pictures decode on several cores; small ones gain nothing from
    // threads but latency on every seek. Each frame thread costs the first
    // picture about 6 ms at 1080p (its own context and pictures to set up) and
    // holds a picture back, but decoding runs faster with more of them, which
    // is what a jump waits for. 1080p H.264, 300 frames, a key frame every 250:
    //   frame threads  first frame  in order   100 random frames
    //    8              59 ms       830 fps    22 fps
    //   12              85 ms       810 fps    26 fps
    //   16             115 ms       725 fps    28 fps
    // Slices cost nothing of the kind. Frame threads are one more than the
    // processors, as FFmpeg's own automatic count has them: a thread waiting
    // for the rows of a picture it refers to leaves its processor to the
    // extra one. 1080p H.264 in order, a key frame every 250, frames made
    // ahead, median of 3 in turns (a shared machine: rough):
    //   2 processors  2 threads 294 fps, 1.83 CPU s  3 threads 311 fps, 1.76 s
    //   4 processors  4 threads 503 fps, 1.79 CPU s  5 threads 613 fps, 1.58 s
    // Two more than the processors gained nothing either, read on the host's
    // thread without frames ahead (medians of 9-11 in turns, machine shared):
    //   2 processors  2 threads 338 fps  3 threads 370 fps, 1.36 s  4 threads 364 fps, 1.44 s
    //   4 processors                     5 threads 559 fps, 1.39 s  6 threads 539 fps, 1.46 s
    const bool large = int64_t(parameters.width) * parameters.height >= 640 * 480;
    const bool frameThreads = (threadType & FF_THREAD_FRAME) != 0 && (codec.capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
    const unsigned most = frameThreads ? 12u : 16u;
    const auto cores = unsigned(std::max(1, av_cpu_count()));  // the processors this process may run on
    const unsigned wanted = frameThreads && cores > 1 ? cores + 1 : cores;
    unsigned count = threadType != 0 && large && held != nullptr ? std::min(most, wanted) : 1;
    if (count > 1) {
        held->threads = threads::CodecThreads::Take(count);
        count = held->threads.Count();
        const size_t picture = PictureBytes(parameters.width, parameters.height, parameters.format);
        const unsigned allowed = count;
        while (frameThreads && count > 1 && !held->memory.Grow(count * picture)) --count;
        // Where the budget cuts the frame threads short (3840x2160 in a 32-bit process: ProRes
        // 4444 gets 3 of 11), a stream of key frames whose decoder also works on slices side by
        // side decodes on slices instead: as many threads, and no pictures of their own.
        if (frameThreads && count < allowed && allKey && (codec.capabilities & AV_CODEC_CAP_SLICE_THREADS) != 0) {
            held->memory.Release();
            threadType = FF_THREAD_SLICE;
            count = allowed;
        }
        if (count < held->threads.Count()) {
            held->threads = {};
            held->threads = threads::CodecThreads::Take(count);
            count = held->threads.Count();
        }
    }
    context->thread_count = int(count);
    context->thread_type = threadType;
    // JPEG pictures go through the inverse transform that skips the rows of a block with
    // nothing in them, where it is in vector code (SSE2): most of a picture's blocks have
    // few coefficients, and the transform was 80% of decoding a 1080p Photo-JPEG picture.
    // 300 frames on one core: 1.08-1.20 -> 0.71-0.87 s; content with more detail 15-25%
    // faster, never slower. JPEG asks of a decoder's transform only that it be this exact
    // (IEEE 1180); its pictures differ from the default one's by 1 in about one sample
    // of 7 000. Pictures of a stream predicted from earlier ones (MPEG-4, MPEG-2) keep the
    // transform they were coded against: another would drift from picture to picture.
    if ((codec.id == AV_CODEC_ID_MJPEG || codec.id == AV_CODEC_ID_MJPEGB) &&
        (av_get_cpu_flags() & AV_CPU_FLAG_SSE2) != 0) {
        context->idct_algo = FF_IDCT_XVID;
    }
    if (avcodec_open2(context.get(), &codec, nullptr) < 0) return nullptr;
    return context;
}

}  // namespace

std::unique_ptr<FrameDecoder> FrameDecoder::Open(const std::shared_ptr<const SourceFile>& file,
                                                 const import::ImportedTrack& track, bool quickTimeLayout) {
    std::unique_ptr<FrameDecoder> decoder(new FrameDecoder(track, quickTimeLayout));
    decoder->file_ = file;
    decoder->input_ = import::OpenMovieInput(file);
    if (decoder->input_ == nullptr || track.stream >= int(decoder->input_->nb_streams)) return nullptr;
    AVFormatContext& input = *decoder->input_;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        input.streams[i]->discard = int(i) == track.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVCodecParameters& parameters = *input.streams[track.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) return nullptr;
    decoder->codecType_ = codec;
    if (track.index.AllKey()) {
        // Jumps and a first frame need only this one. The decoder in order, on frame threads,
        // is opened once frames are read on from one without helpers: until then its threads
        // stay with the process's allowance, where the conversion of each picture finds them.
        decoder->alone_ = OpenDecoder(*codec, parameters, track.timeBase, FF_THREAD_SLICE, &decoder->aloneThreads_);
        if (decoder->alone_ == nullptr) return nullptr;
    } else if (decoder->InOrder() == nullptr) {
        return nullptr;
    }
    decoder->packet_.reset(av_packet_alloc());
    decoder->held_.reset(av_frame_alloc());
    decoder->incoming_.reset(av_frame_alloc());
    if (decoder->packet_ == nullptr || decoder->held_ == nullptr || decoder->incoming_ == nullptr) return nullptr;
    return decoder;
}

AVCodecContext* FrameDecoder::InOrder() {
    if (codec_ == nullptr) {
        const AVCodecParameters& parameters = *input_->streams[track_.stream]->codecpar;
        codec_ = OpenDecoder(*codecType_, parameters, track_.timeBase, FF_THREAD_FRAME | FF_THREAD_SLICE,
                             &codecThreads_, track_.index.AllKey());
    }
    return codec_.get();
}

int64_t FrameDecoder::DrainPoint(size_t shown, bool jump) const {
    if (!jump || codec_ == nullptr) return -1;
    const bool frameThreads = (codec_->active_thread_type & FF_THREAD_FRAME) != 0 && codec_->thread_count > 1;
    if (!frameThreads) return -1;
    // Draining costs a host that reads on after the jump, or jumps on ahead within the group,
    // the frames from the key frame to the target again, once; not draining costs every jump
    // the frames the other threads began past the target. So a jump drains near its key frame,
    // or into a short group, where few jumps land ahead in the same group and those redo few
    // frames (1080p H.264, 100 random frames, 2 processors: with a key frame every 10, draining
    // only within 4 frames of the key frame left a fifth of each jump's work wasted; with one
    // every 250, draining within 16 of it cost 7%).
    const import::FrameIndex& index = track_.index;
    const uint32_t start = index.StartOf(shown);
    const uint32_t target = index.Presented(shown).decodeNumber;
    if (target - start < 2 * uint32_t(codec_->thread_count)) return int64_t(target);
    const std::vector<import::IndexedSample>& samples = index.DecodeOrder();
    const size_t groupEnd = std::min(samples.size(), size_t(start) + kShortGroup + 1);
    for (size_t d = size_t(start) + 1; d < groupEnd; ++d) {
        if (samples[d].key) return d > target ? int64_t(target) : -1;
    }
    return groupEnd == samples.size() ? int64_t(target) : -1;
}

int64_t FrameDecoder::SampleTime(const AVPacket& packet) const {
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

const AVFrame* FrameDecoder::Frame(size_t shown, bool jump) {
    const import::FrameIndex& index = track_.index;
    if (shown >= index.Count()) return nullptr;
    if (heldIndex_ == int64_t(shown)) return held_.get();
    if (readingPackets_) {
        readingPackets_ = false;
        positioned_ = false;
    }
    const uint32_t start = index.StartOf(shown);
    // Going on is right while the target lies ahead and needs no key frame
    // beyond what was read (a decoder draining at the stream's end still holds
    // the last frames); past one, a seek to it skips decoding the rest.
    const bool goOn = positioned_ && int64_t(shown) > lastOutput_ && start >= startedAt_ &&
                      int64_t(start) <= fedUpTo_ + 1;
    if (goOn && DecodeUntil(shown) && heldIndex_ == int64_t(shown)) return held_.get();
    if (!SeekToKey(start)) return nullptr;
    // Frame threads give a picture out only once as many packets again are
    // in, and the next seek waits for all of those to finish decoding. For a
    // jump that lands a few frames past its key frame that doubles the work:
    // the decoder is drained behind the target instead. Going on from there
    // then finds the decoder empty and seeks, which costs at most those few
    // frames (see DrainPoint).
    // 1080p H.264, 100 random frames: with a key frame every 10, 71 → 90 fps;
    // every 250, unchanged (30-32 fps).
    // The first frame asked for is such a jump, so a host that reads on from
    // it has the key frame decoded again at the second frame (1080p H.264 on
    // 2 processors: 9-11 ms and 15-17 ms for the first two, 2 ms a frame
    // after). Kept all the same: the other ways cost the first frame alone
    // (a thumbnail) more than they save. The key frame given to a decoder of
    // its own on the caller's thread while the decoder in order takes it and
    // goes on: second frame 9-11 ms, thumbnail 10 → 11-16 ms and 7 ms more
    // CPU (most likely a second decoder's memory faulted in). The pipeline filled
    // instead of drained: second frame 3 ms, thumbnail 10 → 21 ms (the frames begun
    // past it finished before the close). 300 frames in order showed neither
    // (570 fps all three, median of 11 in turns).
    if (alone_ != nullptr ? DecodeAlone(shown) : DecodeUntil(shown, DrainPoint(shown, jump))) return held_.get();
    // The stream ended before the target: the last picture it gave stands in.
    return heldIndex_ >= 0 ? held_.get() : nullptr;
}

av::PacketPtr FrameDecoder::Packet(size_t shown) {
    const import::FrameIndex& index = track_.index;
    if (!index.AllKey() || shown >= index.Count()) return nullptr;
    if (straight_ == Straight::kYes) {
        // The demuxer stays where it was; Frame() seeks afresh all the same.
        readingPackets_ = true;
        if (av::PacketPtr sample = ReadSample(shown)) return sample;
        straight_ = Straight::kNo;  // the file is not as it was: the demuxer copes
        DropPacketBuffers();
    }
    const uint32_t number = index.StartOf(shown);
    if (!(readingPackets_ && positioned_ && int64_t(number) == fedUpTo_ + 1)) {
        if (!SeekToKey(number)) return nullptr;
        readingPackets_ = true;
    }
    if (ReadPacket() <= 0) {
        positioned_ = false;
        return nullptr;
    }
    // A packet that is not the frame's own (a file unlike its index) is not
    // handed on: the caller decodes that frame the careful way.
    const bool own = index.FrameAt(SampleTime(*packet_)) == shown;
    av::PacketPtr out(own ? av_packet_clone(packet_.get()) : nullptr);
    av_packet_unref(packet_.get());
    if (!own) positioned_ = false;
    if (out != nullptr && straight_ == Straight::kUntried) {
        const bool straight = packetsKept_ > 0 && SampleIsPacket(*out, shown) && KeepPacketBuffers() &&
                              ReadsAsPacket(*out, shown);
        straight_ = straight ? Straight::kYes : Straight::kNo;
        if (!straight) DropPacketBuffers();
    }
    return out;
}

void FrameDecoder::KeepPackets(size_t count) {
    if (straight_ == Straight::kUntried) packetsKept_ = count;
}

bool FrameDecoder::SampleIsPacket(const AVPacket& packet, size_t shown) const {
    // The QuickTime demuxer hands a picture sample over as its bytes, read at
    // the place its own index (ours too, where taken from the sample table)
    // gives, except where it adds to them: a palette or a change of sample
    // description as side data, a parser splitting the stream anew, samples
    // decrypted. The first packet shows all but a later change of description.
    const import::IndexedSample& sample = track_.index.Presented(shown);
    return quickTimeLayout_ && track_.indexedFromTable && packet.side_data_elems == 0 &&
           track_.track->media->descriptions.size() <= 1 &&
           av_stream_get_parser(input_->streams[track_.stream]) == nullptr && sample.position >= 0 &&
           sample.size != 0 && int64_t(sample.size) == packet.size && sample.pts == packet.pts;
}

bool FrameDecoder::KeepPacketBuffers() {
    size_t largest = 0;
    for (const import::IndexedSample& each : track_.index.DecodeOrder()) largest = std::max<size_t>(largest, each.size);
    // Every buffer as large as the largest sample: samples of varying size (PNG) would
    // otherwise each find the kept buffers too small, and one dropped for each new.
    packetBytes_ = UsablePixelBytes(largest + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t kept = packetsKept_;
    while (kept > 0 && !packetMemory_.Grow(kept * packetBytes_)) --kept;
    mostPacketBuffers_ = kept;
    return kept > 0;
}

void FrameDecoder::DropPacketBuffers() {
    // Each buffer's bytes go back to the budget with its memory, when its last reference goes:
    // packets still on their way (in a helper's decoder, a picture made from one) keep theirs.
    packetBuffers_.clear();
    mostPacketBuffers_ = 0;
    packetMemory_.Release();  // what no buffer was made of yet
}

bool FrameDecoder::ReadsAsPacket(const AVPacket& packet, size_t shown) {
    const av::PacketPtr read = ReadSample(shown);
    return read != nullptr && read->size == packet.size &&
           std::memcmp(read->data, packet.data, size_t(packet.size)) == 0;
}

AVBufferRef* FrameDecoder::FreePacketBuffer() {
    // A count of one is this decoder's own reference alone: whoever let the buffer go last
    // (a helper's decoder, a picture made from it) is done with its bytes.
    for (const av::BufferRefPtr& buffer : packetBuffers_) {
        if (av_buffer_get_ref_count(buffer.get()) == 1) return buffer.get();
    }
    if (packetBuffers_.size() >= mostPacketBuffers_) return nullptr;
    // The buffer's memory and its bytes of the budget go together, with its last reference
    // (made once a buffer, so the lock the budget takes is not on the way of every packet).
    struct Kept {
        PixelMemory memory;
        MemoryBudget::Share share;
    };
    // PixelMemory throws std::bad_alloc, before the share is split off.
    auto kept = std::make_unique<Kept>(Kept{PixelMemory(packetBytes_), packetMemory_.Split(packetBytes_)});
    const auto free = [](void* opaque, uint8_t*) { delete static_cast<Kept*>(opaque); };
    av::BufferRefPtr buffer(av_buffer_create(kept->memory.get(), packetBytes_, free, kept.get(), 0));
    if (buffer == nullptr) {
        --mostPacketBuffers_;  // its bytes went back with it
        return nullptr;
    }
    kept.release();  // the buffer's now, freed with its last reference
    packetBuffers_.push_back(std::move(buffer));
    return packetBuffers_.back().get();
}

av::PacketPtr FrameDecoder::ReadSample(size_t shown) {
    const import::IndexedSample& sample = track_.index.Presented(shown);
    const size_t bytes = size_t(sample.size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (mostPacketBuffers_ == 0 || sample.position < 0 || sample.size == 0 || bytes > packetBytes_ ||
        packetBytes_ > size_t(INT_MAX)) {
        return nullptr;
    }
    av::PacketPtr packet(av_packet_alloc());
    if (packet == nullptr) return nullptr;
    try {
        AVBufferRef* kept = FreePacketBuffer();
        // All taken (a decoder keeping its packets longer than the work ahead needs): one of
        // its own, gone with the packet.
        packet->buf = kept != nullptr ? av_buffer_ref(kept) : av_buffer_alloc(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (packet->buf == nullptr) return nullptr;
    if (!file_->ReadExactly(uint64_t(sample.position), packet->buf->data, sample.size)) return nullptr;
    std::memset(packet->buf->data + sample.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = packet->buf->data;
    packet->size = int(sample.size);
    packet->pts = sample.pts;
    packet->dts = sample.dts;
    packet->duration = sample.duration;
    packet->pos = sample.position;
    packet->flags = sample.key ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = track_.stream;
    packet->time_base = track_.timeBase;
    return packet;
}

void FrameDecoder::LetGo() {
    av_frame_unref(held_.get());
    heldIndex_ = -1;
}

bool FrameDecoder::DecodesApart() const {
    return track_.index.AllKey();
}

size_t FrameDecoder::PictureSize() const {
    const AVCodecParameters& parameters = *input_->streams[track_.stream]->codecpar;
    return PictureBytes(parameters.width, parameters.height, parameters.format);
}

av::CodecContextPtr FrameDecoder::OpenLoneDecoder() const {
    const AVCodecParameters& parameters = *input_->streams[track_.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) return nullptr;
    return OpenDecoder(*codec, parameters, track_.timeBase, 0, nullptr);
}

bool FrameDecoder::SeekToKey(uint32_t decodeNumber) {
    const import::IndexedSample& key = track_.index.DecodeOrder()[decodeNumber];
    // Demuxers seek by decode time or by presentation time, as their index
    // holds; the earlier of the two lands at or before the key frame with
    // either. Landing earlier costs only reading packets, not decoding them.
    const int64_t keyTime = key.dts != AV_NOPTS_VALUE ? std::min(key.dts, key.pts) : key.pts;
    const int64_t target = quickTimeLayout_ && key.dts != AV_NOPTS_VALUE ? key.dts : keyTime - backoff_;
    ++seeks_;
    if (codec_ != nullptr) avcodec_flush_buffers(codec_.get());
    av_packet_unref(packet_.get());
    packetRefused_ = false;
    positioned_ = false;
    draining_ = false;
    heldIndex_ = -1;
    if (track_.countFromStart) {
        // Back to the first packet, then counted on to the key frame (ReadPacket skips the rest).
        if (av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
            avformat_seek_file(input_.get(), -1, INT64_MIN, INT64_MIN, INT64_MAX, 0) < 0) {
            return false;
        }
        positioned_ = true;
        lookingForKey_ = false;
        startedAt_ = decodeNumber;
        fedUpTo_ = -1;
        lastOutput_ = int64_t(track_.index.PresentationOf(decodeNumber)) - 1;
        return true;
    }
    if (av_seek_frame(input_.get(), track_.stream, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(input_.get(), track_.stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
        return false;
    }
    positioned_ = true;
    lookingForKey_ = true;
    startedAt_ = decodeNumber;
    fedUpTo_ = int64_t(decodeNumber) - 1;
    // Pictures told apart by their order come out from the key frame's own place on.
    lastOutput_ = track_.index.TimedByOrder() ? int64_t(track_.index.PresentationOf(decodeNumber)) - 1 : -1;
    return true;
}

int FrameDecoder::ReadPacket() {
    for (;;) {
        if (av_read_frame(input_.get(), packet_.get()) < 0) return 0;
        if (packet_->stream_index != track_.stream) {
            av_packet_unref(packet_.get());
            continue;
        }
        if (track_.countFromStart && fedUpTo_ + 1 < int64_t(startedAt_)) {
            ++fedUpTo_;  // before the key frame: counted, not decoded
            av_packet_unref(packet_.get());
            continue;
        }
        if (!lookingForKey_) break;
        // Presentation times identify packets: demuxers work decode times out
        // afresh after a seek, not always as they did when the index was made.
        // Everything before the key frame shows before it, so a later time
        // means the seek went past.
        const import::IndexedSample& key = track_.index.DecodeOrder()[startedAt_];
        const bool restamped = track_.index.Restamped();
        const int64_t time = restamped ? packet_->dts : SampleTime(*packet_);
        const int64_t keyTime = restamped ? key.dts : key.pts;
        if (time == keyTime) {
            lookingForKey_ = false;
            backoff_ = 0;
            break;
        }
        av_packet_unref(packet_.get());
        if (time < keyTime) continue;
        // Seek again from further back, up to the stream's whole length before the key frame.
        const int64_t second = std::max<int64_t>(1, track_.timeBase.den / std::max(1, track_.timeBase.num));
        const int64_t span = track_.index.PresentationEnd() - track_.index.FirstPresentationTime();
        if (backoff_ > span) {
            lookingForKey_ = false;  // take the stream as it comes
            backoff_ = 0;
            continue;
        }
        backoff_ = backoff_ == 0 ? second : backoff_ * 4;
        if (!SeekToKey(startedAt_)) return -1;
    }
    ++fedUpTo_;
    // The decoder hands each picture out with its packet's time: the index's own, where it has its own.
    if (track_.index.Restamped() && size_t(fedUpTo_) < track_.index.Count()) {
        packet_->pts = track_.index.DecodeOrder()[size_t(fedUpTo_)].pts;
    }
    return 1;
}

bool FrameDecoder::Receive(size_t target) {
    const import::FrameIndex& index = track_.index;
    const int64_t time = incoming_->pts != AV_NOPTS_VALUE ? incoming_->pts : incoming_->best_effort_timestamp;
    const size_t shown =
        time == AV_NOPTS_VALUE || index.TimedByOrder() ? size_t(lastOutput_ + 1) : index.FrameAt(time);
    lastOutput_ = int64_t(shown);
    if (shown > target && heldIndex_ >= 0) {
        // The target never came out (a broken or missing frame): keep the one before it.
        av_frame_unref(incoming_.get());
        return true;
    }
    std::swap(held_, incoming_);
    av_frame_unref(incoming_.get());
    heldIndex_ = int64_t(shown);
    return shown >= target;
}

bool FrameDecoder::DecodeUntil(size_t target, int64_t drainAfter) {
    const import::FrameIndex& index = track_.index;
    AVCodecContext* codec = InOrder();
    if (codec == nullptr) return false;
    for (;;) {
        while (avcodec_receive_frame(codec, incoming_.get()) == 0) {
            if (Receive(target)) return true;
        }
        if (draining_) return false;
        if (!packetRefused_) {
            const int read = ReadPacket();
            if (read < 0) return false;
            if (read == 0) {
                draining_ = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Frames shown before the target that nothing refers to need no decoding at all
            // (except where pictures are told apart by their order: one skipped would shift the count).
            const bool beforeTarget = !index.TimedByOrder() && size_t(fedUpTo_) < index.Count() &&
                                      index.PresentationOf(uint32_t(fedUpTo_)) < target;
            codec->skip_frame = beforeTarget ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        }
        const int sent = avcodec_send_packet(codec, packet_.get());
        // A decoder with its frames still to be taken refuses the packet for
        // now: it goes in again once they are out, rather than being lost. A
        // decoder that gives no frame and still refuses loses it.
        const bool refusedAgain = packetRefused_;
        packetRefused_ = sent == AVERROR(EAGAIN) && !refusedAgain;
        if (packetRefused_) continue;
        av_packet_unref(packet_.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return false;
        if (fedUpTo_ == drainAfter) {
            draining_ = true;
            avcodec_send_packet(codec, nullptr);
        }
    }
}

bool FrameDecoder::DecodeAlone(size_t target) {
    // The key frame is the target itself; the in-order decoder then goes on
    // from the packet after it.
    if (ReadPacket() <= 0) return false;
    const int sent = avcodec_send_packet(alone_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0) return false;
    int received = avcodec_receive_frame(alone_.get(), incoming_.get());
    if (received == AVERROR(EAGAIN)) {
        // A decoder that holds a frame back gives it up when drained.
        avcodec_send_packet(alone_.get(), nullptr);
        received = avcodec_receive_frame(alone_.get(), incoming_.get());
        avcodec_flush_buffers(alone_.get());
    }
    if (received < 0) return false;
    Receive(target);
    return heldIndex_ >= 0;
}

}  // namespace kest::engine::render
