// Decoded sound turned into the bytes of one PCM layout, at one rate and
// channel count: libswresample for the samples (the same conversion ffmpeg
// applies, so float sound becomes the same 16-bit samples), libavcodec's PCM
// encoder for the bytes (byte order, 24-bit packing, unsigned 8 bit).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "quicktime/types.h"

namespace kest::engine::sound {

// Takes `frames` sample frames of bytes in the converter's layout.
using TakeBytes = std::function<OSErr(const uint8_t* bytes, size_t size, int64_t frames)>;

class PcmConverter {
public:
    // `rate` or `channels` 0: those of the first samples pushed.
    PcmConverter(AVCodecID codec, int rate, int channels, TakeBytes take);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    OSErr Push(const AVFrame& frame, int first, int count);
    // Hands over what the resampler still holds.
    OSErr Finish();

    // Known after the first Push: what the bytes are.
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    AVCodecID Codec() const { return codec_; }

private:
    OSErr Begin(const AVFrame& frame);
    OSErr Emit(const uint8_t* const* input, int count);

    AVCodecID codec_;
    int rate_;
    int channels_;
    TakeBytes take_;
    av::ResamplerPtr resampler_;
    av::CodecContextPtr encoder_;
    av::FramePtr converted_;
    av::PacketPtr packet_;
    AVSampleFormat inputFormat_ = AV_SAMPLE_FMT_NONE;
    int inputChannels_ = 0;
    int inputRate_ = 0;
};

}  // namespace kest::engine::sound
