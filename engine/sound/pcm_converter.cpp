/*
 * Turns decoded audio frames into PCM bytes of one sample format, rate and channel count, and
 * hands them to a callback. The first non-empty Push sets up the resampler and encoder from its
 * frame, and later frames must match that one. Push and Finish share one path: resample into a
 * fresh frame, encode it, pass on the packets. Finish belongs after the last Push, or the samples
 * held in the resampler are lost.
 */
#include "engine/sound/pcm_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <new>

namespace kest::engine::sound {
namespace {

// The frame's own layout, or the usual one for its channel count when the
// source said only how many channels there are.
OSErr LayoutOf(const AVFrame& frame, AVChannelLayout* layout) {
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&frame.ch_layout)) {
        return av_channel_layout_copy(layout, &frame.ch_layout) < 0 ? memFullErr : noErr;
    }
    av_channel_layout_default(layout, frame.ch_layout.nb_channels);
    return noErr;
}

// Releases the layout on each return path of Begin; a layout with a custom channel map owns heap
// memory.
struct LayoutHolder {
    AVChannelLayout layout{};
    ~LayoutHolder() { av_channel_layout_uninit(&layout); }
};

}  // namespace

PcmConverter::PcmConverter(AVCodecID codec, int rate, int channels, TakeBytes take)
    : codec_(codec), rate_(rate), channels_(channels), take_(std::move(take)) {}

PcmConverter::~PcmConverter() = default;

// The resampler is assigned near the end, so an earlier failure leaves it null and the next Push
// tries the setup again.
OSErr PcmConverter::Begin(const AVFrame& frame) {
    inputFormat_ = AVSampleFormat(frame.format);
    inputChannels_ = frame.ch_layout.nb_channels;
    inputRate_ = frame.sample_rate;
    if (inputChannels_ <= 0 || inputRate_ <= 0) return codecErr;
    if (rate_ <= 0) rate_ = inputRate_;
    if (channels_ <= 0) channels_ = inputChannels_;

    const AVCodec* codec = avcodec_find_encoder(codec_);
    if (codec == nullptr || codec->sample_fmts == nullptr) return noCodecErr;
    encoder_.reset(avcodec_alloc_context3(codec));
    converted_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (encoder_ == nullptr || converted_ == nullptr || packet_ == nullptr) return memFullErr;
    // The resampler is given this same format as its output, so its samples go to the encoder
    // without another conversion.
    encoder_->sample_fmt = codec->sample_fmts[0];
    encoder_->sample_rate = rate_;
    av_channel_layout_default(&encoder_->ch_layout, channels_);
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) return noCodecErr;

    LayoutHolder in;
    if (const OSErr err = LayoutOf(frame, &in.layout); err != noErr) return err;
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &encoder_->ch_layout, encoder_->sample_fmt, rate_, &in.layout, inputFormat_,
                            inputRate_, 0, nullptr) < 0) {
        return memFullErr;
    }
    resampler_.reset(made);
    if (swr_init(resampler_.get()) < 0) return codecErr;
    return noErr;
}

OSErr PcmConverter::Emit(const uint8_t* const* input, int count) {
    // An upper bound that counts samples held from earlier calls, so with `count` 0 it covers the
    // remaining tail.
    const int room = swr_get_out_samples(resampler_.get(), count);
    if (room < 0) return codecErr;
    if (room == 0) return noErr;
    // The encoder may still hold a reference to the previous buffer, so each call allocates a new
    // one. The unref also clears the fields, which is why they are set again.
    av_frame_unref(converted_.get());
    converted_->format = encoder_->sample_fmt;
    converted_->sample_rate = rate_;
    converted_->nb_samples = room;
    if (av_channel_layout_copy(&converted_->ch_layout, &encoder_->ch_layout) < 0) return memFullErr;
    if (av_frame_get_buffer(converted_.get(), 0) < 0) return memFullErr;
    const int made = swr_convert(resampler_.get(), converted_->data, room, const_cast<const uint8_t**>(input), count);
    if (made < 0) return codecErr;
    // Not an error: a short input can stay wholly inside the resampler until more arrives.
    if (made == 0) return noErr;
    // Trims the frame from the bound to what was written; otherwise the unwritten end of the
    // buffer would be encoded too.
    converted_->nb_samples = made;
    if (avcodec_send_frame(encoder_.get(), converted_.get()) < 0) return codecErr;
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return noErr;
        if (received < 0) return codecErr;
        // The bytes belong to the packet and are released right after, so the callback must copy
        // what it wants to keep.
        const OSErr err = take_(packet_->data, size_t(packet_->size), made);
        av_packet_unref(packet_.get());
        if (err != noErr) return err;
    }
}

// An empty push returns before the setup, so it doesn't fix the input format.
OSErr PcmConverter::Push(const AVFrame& frame, int first, int count) {
    if (count <= 0) return noErr;
    if (resampler_ == nullptr) {
        if (const OSErr err = Begin(frame); err != noErr) return err;
    }
    // The source's layout stays for the whole media; a change mid-way (a
    // damaged stream) is refused rather than misread.
    if (frame.format != inputFormat_ || frame.ch_layout.nb_channels != inputChannels_ ||
        frame.sample_rate != inputRate_) {
        return codecErr;
    }
    const auto format = AVSampleFormat(frame.format);
    const int sampleBytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? inputChannels_ : 1;
    // Interleaved samples share one plane, so the offset spans all channels: for `first` 100 in
    // stereo float it is 100 * 4 * 2 = 800 bytes, but 400 in each plane when planar.
    const size_t skip = size_t(first) * size_t(sampleBytes) * size_t(planar ? 1 : inputChannels_);
    std::vector<const uint8_t*> input(static_cast<size_t>(planes));
    // `extended_data` reaches every plane, while `data` has room for just eight.
    for (int plane = 0; plane < planes; ++plane) input[size_t(plane)] = frame.extended_data[plane] + skip;
    return Emit(input.data(), count);
}

OSErr PcmConverter::Finish() {
    if (resampler_ == nullptr) return noErr;
    // Only a resampler holds samples back; draining it with no input gives them.
    return Emit(nullptr, 0);
}

}  // namespace kest::engine::sound
