#include "engine/sound/media_sound.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "engine/import/format_input.h"
#include "engine/import/imported_movie.h"
#include "engine/movie_file/open_movie_files.h"
#include "engine/movie_file/sample_landing.h"
#include "engine/numbers/saturated.h"
#include "engine/sound/elementary_stream_descriptor.h"
#include "engine/sound/pcm_formats.h"

namespace kest::engine::sound {

// Where the media's coded sound comes from, packet by packet, each stamped
// with its media time.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    // The decoder's parameters: what the media holds.
    virtual OSErr Describe(AVCodecParameters* parameters) = 0;
    // Back to the media's first sample.
    virtual OSErr Start() = 0;
    // 0 and a packet (pts in media units), AVERROR_EOF after the last, or an error.
    virtual int Next(AVPacket* packet) = 0;
};

namespace {

// How much of a stretch's end may be missing when the file ends and the sound
// still count as whole: decoders hold back or drop a little at either end
// (priming, a last partial packet), a tenth of a second at most.
int64_t ShortfallAllowed(int64_t unitsPerSecond) { return std::max<int64_t>(unitsPerSecond / 10, 2048); }

// The file a movie was imported from (the very file, held open since), its stream demuxed again.
class ImportedPackets final : public PacketSource {
public:
    ImportedPackets(std::shared_ptr<const SourceFile> file, const import::ImportedTrack& track)
        : file_(std::move(file)), stream_(track.stream), origin_(track.origin), unitsPerTick_(track.unitsPerTick) {}

    OSErr Describe(AVCodecParameters* parameters) override {
        if (const OSErr err = Start(); err != noErr) return err;
        return avcodec_parameters_copy(parameters, input_->streams[stream_]->codecpar) < 0 ? memFullErr : noErr;
    }

    OSErr Start() override {
        // An input just opened is at the start already: opening a hostile
        // file again can cost as much as ffprobe's whole look at it.
        if (input_ != nullptr && !read_) return noErr;
        read_ = false;
        input_ = import::OpenMovieInput(file_);
        if (input_ == nullptr || stream_ < 0 || unsigned(stream_) >= input_->nb_streams) return couldNotResolveDataRef;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            input_->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        return noErr;
    }

    int Next(AVPacket* packet) override {
        read_ = true;
        for (;;) {
            const int read = av_read_frame(input_.get(), packet);
            if (read < 0) return read;
            if (packet->stream_index == stream_) break;
            av_packet_unref(packet);
        }
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        packet->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : MediaTime(pts);
        packet->dts = packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : MediaTime(packet->dts);
        packet->duration *= unitsPerTick_;
        return 0;
    }

private:
    int64_t MediaTime(int64_t streamTime) const { return (streamTime - origin_) * unitsPerTick_; }

    std::shared_ptr<const SourceFile> file_;
    bool read_ = false;  // packets were taken from the input since it opened
    int stream_;
    int64_t origin_;
    int64_t unitsPerTick_;
    import::FormatContextPtr input_;
};

// The samples of a media in a movie being written, read back through its
// writer. What is written is PCM or AAC copied with its `esds`, so the
// description says all the decoder needs.
class WrittenPackets final : public PacketSource {
public:
    explicit WrittenPackets(MediaRecord& media) : media_(media) {}

    OSErr Describe(AVCodecParameters* parameters) override {
        if (const OSErr err = Land(); err != noErr) return err;
        const std::vector<const movie::SampleDescription*> used = UsedDescriptions();
        if (used.empty()) return paramErr;
        SoundFacts facts;
        if (!ReadSoundFacts(*used.front(), &facts)) return paramErr;
        if (facts.channels <= 0 || facts.rate < 1) return noCodecErr;
        const AVCodecID codec = PcmCodecOf(facts);
        if (codec == AV_CODEC_ID_NONE) {
            return used.size() == 1 ? DescribeCoded(*used.front(), facts, parameters) : noCodecErr;
        }
        // Every description the samples use must say the same, as one decoder reads them all.
        for (const movie::SampleDescription* other : used) {
            SoundFacts more;
            if (!ReadSoundFacts(*other, &more) || PcmCodecOf(more) != codec || more.channels != facts.channels ||
                more.rate != facts.rate) {
                return noCodecErr;
            }
        }
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = codec;
        parameters->sample_rate = int(facts.rate);
        av_channel_layout_default(&parameters->ch_layout, facts.channels);
        parameters->bits_per_coded_sample = av_get_bits_per_sample(codec);
        parameters->block_align = parameters->bits_per_coded_sample / 8 * facts.channels;
        return noErr;
    }

    OSErr Start() override {
        if (const OSErr err = Land(); err != noErr) return err;
        chunk_ = 0;
        inChunk_ = 0;
        chunkBytes_ = 0;
        sizeRun_ = durationRun_ = 0;
        sizeUsed_ = durationUsed_ = 0;
        time_ = 0;
        return noErr;
    }

    int Next(AVPacket* packet) override {
        const movie::SampleTable& table = media_.samples;
        const auto& chunks = table.Chunks();
        const auto& sizes = table.Sizes();
        const auto& durations = table.Durations();
        while (chunk_ < chunks.size() && inChunk_ >= chunks[chunk_].sampleCount) {
            ++chunk_;
            inChunk_ = 0;
            chunkBytes_ = 0;
        }
        if (chunk_ >= chunks.size() || sizeRun_ >= sizes.size() || durationRun_ >= durations.size()) {
            return AVERROR_EOF;
        }
        // As many samples as share one size and one duration, up to a packet's worth.
        const movie::Run& size = sizes[sizeRun_];
        const movie::Run& duration = durations[durationRun_];
        uint32_t count = std::min({chunks[chunk_].sampleCount - inChunk_, size.count - sizeUsed_,
                                   duration.count - durationUsed_});
        count = std::max<uint32_t>(1, std::min<uint32_t>(count, kPacketBytes / std::max<uint32_t>(size.value, 1)));
        if (coded_) count = 1;  // a coded sample is a packet of its own
        const size_t bytes = size_t(count) * size.value;
        if (bytes > size_t(std::numeric_limits<int>::max())) return AVERROR(EINVAL);
        if (av_new_packet(packet, int(bytes)) < 0) return AVERROR(ENOMEM);
        const int64_t offset = chunks[chunk_].offset + chunkBytes_;
        if (writer_->ReadSampleBytes(offset, packet->data, bytes) != noErr) {
            av_packet_unref(packet);
            return AVERROR(EIO);
        }
        packet->pts = packet->dts = time_;
        packet->duration = int64_t(count) * duration.value;
        time_ += packet->duration;
        inChunk_ += count;
        chunkBytes_ += int64_t(bytes);
        if ((sizeUsed_ += count) == size.count) {
            ++sizeRun_;
            sizeUsed_ = 0;
        }
        if ((durationUsed_ += count) == duration.count) {
            ++durationRun_;
            durationUsed_ = 0;
        }
        return 0;
    }

private:
    static constexpr uint32_t kPacketBytes = 1 << 16;

    // What is read is what is in the file: samples still on their way land first.
    OSErr Land() {
        MovieRecord* movie = media_.track != nullptr ? media_.track->movie : nullptr;
        if (movie == nullptr) return invalidMedia;
        writer_ = movie_file::FindOpenFile(movie->dataFile);
        if (writer_ == nullptr) return fnOpnErr;
        movie_file::LandUnlandedSamples(*movie, *writer_, movie_file::Landing::kAll);
        return noErr;
    }

    // The descriptions the media's samples are under (its first, while it has none).
    std::vector<const movie::SampleDescription*> UsedDescriptions() const {
        std::vector<const movie::SampleDescription*> used;
        for (const movie::Chunk& chunk : media_.samples.Chunks()) {
            if (chunk.descriptionIndex < 1 || chunk.descriptionIndex > media_.descriptions.size()) continue;
            const movie::SampleDescription* description = &media_.descriptions[chunk.descriptionIndex - 1];
            if (std::find(used.begin(), used.end(), description) == used.end()) used.push_back(description);
        }
        if (used.empty() && !media_.descriptions.empty()) used.push_back(&media_.descriptions.front());
        return used;
    }

    // AAC, the one coded sound written as it came: its decoder's configuration is in the `esds`.
    OSErr DescribeCoded(const movie::SampleDescription& description, const SoundFacts& facts,
                        AVCodecParameters* parameters) {
        const std::optional<StreamConfig> config = ReadStreamConfig(description);
        if (!config || !IsAac(*config)) return noCodecErr;
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = AV_CODEC_ID_AAC;
        coded_ = true;
        parameters->sample_rate = int(facts.rate);
        av_channel_layout_default(&parameters->ch_layout, facts.channels);
        if (!config->decoderInfo.empty()) {
            const size_t size = config->decoderInfo.size();
            parameters->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (parameters->extradata == nullptr) return memFullErr;
            std::copy(config->decoderInfo.begin(), config->decoderInfo.end(), parameters->extradata);
            parameters->extradata_size = int(size);
        }
        return noErr;
    }

    MediaRecord& media_;
    bool coded_ = false;
    movie_file::MovieFileWriter* writer_ = nullptr;
    size_t chunk_ = 0;
    uint32_t inChunk_ = 0;
    int64_t chunkBytes_ = 0;  // of the chunk's samples read so far
    size_t sizeRun_ = 0, durationRun_ = 0;
    uint32_t sizeUsed_ = 0, durationUsed_ = 0;
    int64_t time_ = 0;
};

// Packets kept before a stretch: an AAC frame overlaps the one before it.
// (The decoder's state reaches further back than that only in rounding: a
// stretch cut from the middle decodes within one 16-bit step of the whole.)
constexpr size_t kPreRollPackets = 1;

OSErr FromAVError(int error) {
    if (error == AVERROR(ENOMEM)) return memFullErr;
    if (error == AVERROR(EIO)) return ioErr;
    return codecErr;
}

}  // namespace

MediaSound::MediaSound(std::unique_ptr<PacketSource> packets, const MediaRecord& media)
    : packets_(std::move(packets)), parameters_(avcodec_parameters_alloc()), media_(media),
      mediaScale_(media.timeScale) {
    if (parameters_ == nullptr) throw std::bad_alloc();
}

MediaSound::~MediaSound() = default;

OSErr MediaSound::Open(MediaRecord& media, std::unique_ptr<MediaSound>* sound) {
    if (media.mediaType != SoundMediaType || media.timeScale <= 0) return invalidMedia;
    const TrackRecord* track = media.track;
    const MovieRecord* movie = track != nullptr ? track->movie : nullptr;
    if (movie == nullptr) return invalidMedia;
    std::unique_ptr<PacketSource> packets;
    if (movie->imported != nullptr) {
        const import::ImportedTrack* imported = movie->imported->Find(track);
        if (imported == nullptr) return invalidMedia;
        packets = std::make_unique<ImportedPackets>(movie->imported->source, *imported);
    } else {
        packets = std::make_unique<WrittenPackets>(media);
    }
    std::unique_ptr<MediaSound> made(new MediaSound(std::move(packets), media));
    if (const OSErr err = made->packets_->Describe(made->parameters_.get()); err != noErr) return err;
    // A decoder that refuses what the media says (65535 channels, say) fails
    // here, before anything is made of the sound.
    av::CodecContextPtr decoder;
    if (const OSErr err = made->OpenDecoder(&decoder); err != noErr) return err;
    *sound = std::move(made);
    return noErr;
}

OSErr MediaSound::OpenDecoder(av::CodecContextPtr* decoder) const {
    const AVCodec* codec = avcodec_find_decoder(parameters_->codec_id);
    if (codec == nullptr) return noCodecErr;
    decoder->reset(avcodec_alloc_context3(codec));
    if (*decoder == nullptr) return memFullErr;
    if (avcodec_parameters_to_context(decoder->get(), parameters_.get()) < 0) return memFullErr;
    (*decoder)->pkt_timebase = AVRational{1, mediaScale_};
    if (avcodec_open2(decoder->get(), codec, nullptr) < 0) return noCodecErr;
    return noErr;
}

OSErr MediaSound::Read(int64_t mediaStart, int64_t mediaEnd, const TakeSamples& take) {
    if (mediaEnd <= mediaStart) return noErr;
    av::CodecContextPtr decoder;
    if (const OSErr err = OpenDecoder(&decoder); err != noErr) return err;
    if (const OSErr err = packets_->Start(); err != noErr) return err;

    const av::PacketPtr packet(av_packet_alloc());
    const av::FramePtr frame(av_frame_alloc());
    if (packet == nullptr || frame == nullptr) return memFullErr;

    // Sample frames are counted from the first decoded frame's time on; the
    // wanted stretch in sample frames is known once the rate is.
    bool placed = false;
    int64_t position = 0, first = 0, end = 0;
    bool done = false;
    const auto takeFrames = [&]() -> OSErr {
        for (;;) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF || received == AVERROR_INVALIDDATA) {
                return noErr;
            }
            if (received < 0) return FromAVError(received);
            const int rate = frame->sample_rate;
            if (rate <= 0) return codecErr;
            if (!placed) {
                const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                   : frame->pts;
                position = pts == AV_NOPTS_VALUE ? 0 : av_rescale(pts, rate, mediaScale_);
                first = av_rescale(mediaStart, rate, mediaScale_);
                end = mediaEnd >= media_.Duration() ? std::numeric_limits<int64_t>::max()
                                                    : av_rescale(mediaEnd, rate, mediaScale_);
                placed = true;
            }
            const int64_t from = std::max(position, first);
            const int64_t to = std::min<int64_t>(position + frame->nb_samples, end);
            OSErr err = noErr;
            if (from < to) err = take(*frame, int(from - position), int(to - from));
            position += frame->nb_samples;
            av_frame_unref(frame.get());
            if (err != noErr) return err;
            if (position >= end) {
                done = true;
                return noErr;
            }
        }
    };
    while (!done) {
        const int read = packets_->Next(packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return FromAVError(read);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        // A damaged packet is skipped, as players skip it; the sound goes on.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return FromAVError(sent);
        if (const OSErr err = takeFrames(); err != noErr) return err;
    }
    if (!done) {
        avcodec_send_packet(decoder.get(), nullptr);
        if (const OSErr err = takeFrames(); err != noErr) return err;
    }
    // The file ended before the stretch did (cut short, or changed since the
    // movie was opened): the sound could not be read whole.
    const int rate = parameters_->sample_rate > 0 ? parameters_->sample_rate : mediaScale_;
    const int64_t wanted = av_rescale(std::min(mediaEnd, media_.Duration()), rate, mediaScale_);
    if (!done && (placed ? position : 0) + ShortfallAllowed(rate) < wanted) return eofErr;
    return noErr;
}

OSErr MediaSound::ReadPackets(int64_t mediaStart, int64_t mediaEnd, const TakePacket& take) {
    if (mediaEnd <= mediaStart) return noErr;
    const bool toTheEnd = mediaEnd >= media_.Duration();
    if (const OSErr err = packets_->Start(); err != noErr) return err;
    std::deque<av::PacketPtr> held;  // the packets just before the stretch
    bool started = false;
    int64_t reached = 0;  // media time the packets so far cover
    for (;;) {
        av::PacketPtr packet(av_packet_alloc());
        if (packet == nullptr) return memFullErr;
        const int read = packets_->Next(packet.get());
        if (read == AVERROR_EOF) {
            // As in Read: an end before the stretch's is sound that is not there.
            const int64_t wanted = std::min(mediaEnd, media_.Duration());
            return reached + ShortfallAllowed(mediaScale_) < wanted ? eofErr : noErr;
        }
        if (read < 0) return FromAVError(read);
        if (packet->pts == AV_NOPTS_VALUE || packet->duration <= 0) return paramErr;
        const int64_t time = packet->pts;
        reached = std::max(reached, SaturatedSum(time, packet->duration));
        if (!toTheEnd && time >= mediaEnd) return noErr;
        if (!started && time + packet->duration <= mediaStart) {
            held.push_back(std::move(packet));
            if (held.size() > kPreRollPackets) held.pop_front();
            continue;
        }
        if (!started) {
            for (const av::PacketPtr& early : held) {
                if (const OSErr err = take(*early, early->pts, early->duration); err != noErr) return err;
            }
            held.clear();
            started = true;
        }
        if (const OSErr err = take(*packet, time, packet->duration); err != noErr) return err;
    }
}

}  // namespace kest::engine::sound
