// The sound of a media, decoded, stretch by stretch: from the file a movie
// was imported from (demuxed again and decoded by libavcodec, whatever the
// codec), or from the file a movie is being written into (its PCM read back
// through the writer, after every sample given so far has landed).
#pragma once

#include <functional>
#include <memory>

#include "engine/ffmpeg/holders.h"
#include "engine/movie/movie_records.h"

namespace kest::engine::sound {

// Takes `count` sample frames of `frame`, from its sample frame `first` on.
using TakeSamples = std::function<OSErr(const AVFrame& frame, int first, int count)>;

// Takes one coded packet, `duration` media units long from `mediaTime` on.
using TakePacket = std::function<OSErr(const AVPacket& packet, int64_t mediaTime, int64_t duration)>;

class PacketSource;

class MediaSound {
public:
    // noCodecErr when the media's sound cannot be decoded here (a decoder is opened to see).
    static OSErr Open(MediaRecord& media, std::unique_ptr<MediaSound>* sound);
    ~MediaSound();

    // The codec of what the media holds, and its parameters.
    AVCodecID Codec() const { return parameters_->codec_id; }
    const AVCodecParameters& Parameters() const { return *parameters_; }

    // Hands over, in order, the decoded sample frames of media time
    // [mediaStart, mediaEnd), cut to the sample frame; a stretch that reaches
    // the media's end takes all the sound there is (a container's clock may be
    // coarser than a sample frame: Matroska's is a millisecond). The first error that
    // `take` returns ends the reading and is returned.
    OSErr Read(int64_t mediaStart, int64_t mediaEnd, const TakeSamples& take);

    // Hands over, in order, the coded packets that play media time
    // [mediaStart, mediaEnd) and the one before the first (the decoder's
    // pre-roll: AAC's overlapping transform needs it), as the media holds
    // them; a stretch that reaches the media's end takes every packet to it.
    // paramErr for a packet of no known duration.
    OSErr ReadPackets(int64_t mediaStart, int64_t mediaEnd, const TakePacket& take);

private:
    MediaSound(std::unique_ptr<PacketSource> packets, const MediaRecord& media);
    // A decoder for what the media holds, open.
    OSErr OpenDecoder(av::CodecContextPtr* decoder) const;

    std::unique_ptr<PacketSource> packets_;
    av::ParametersPtr parameters_;
    const MediaRecord& media_;
    TimeScale mediaScale_;
};

}  // namespace kest::engine::sound
