/*
 * Loads a sound file into memory as interleaved PCM. ReadSoundFile tries ReadWave first, and hands
 * whatever that refuses to Decode, which opens the file with FFmpeg, picks its best audio stream,
 * and runs packets through the decoder and the resampler into `samples`. The holder types free the
 * FFmpeg objects on each early return.
 */
#include "sound_file.h"

#include <algorithm>
#include <cstring>

#include "engine/ffmpeg/holders.h"

namespace qtmovie {
namespace av = kest::engine::av;
namespace {

bool Decode(const std::string& path, WaveSound& sound, std::string& error) {
    AVFormatContext* opened = nullptr;
    av_log_set_level(AV_LOG_QUIET);
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        error = "not a sound file FFmpeg reads";
        return false;
    }
    // The holder takes over only after a successful open, since avformat_open_input frees the
    // context itself when it fails.
    av::FormatContextPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        error = "its streams cannot be read";
        return false;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        error = "has no sound FFmpeg decodes";
        return false;
    }
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        error = "its sound cannot be decoded";
        return false;
    }
    // The larger of the two widths counts, as bits_per_raw_sample can be 0 when unknown. 24-bit
    // sound decoded into 32-bit samples is deep; float samples are also 32 bits wide but go to 16.
    const int sourceBits = std::max(decoder->bits_per_raw_sample, av_get_bytes_per_sample(decoder->sample_fmt) * 8);
    const bool deep = sourceBits > 16 && decoder->sample_fmt != AV_SAMPLE_FMT_FLT &&
                      decoder->sample_fmt != AV_SAMPLE_FMT_FLTP;
    const AVSampleFormat target = deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    sound.channels = decoder->ch_layout.nb_channels;
    sound.sampleRate = decoder->sample_rate;
    sound.bitsPerSample = deep ? 32 : 16;
    if (sound.channels < 1 || sound.sampleRate < 1) {
        error = "its sound has no channels or rate";
        return false;
    }
    SwrContext* made = nullptr;
    // Layout and rate are the same on both sides, so this changes just the sample format and the
    // interleaving, and the frame count stays the same.
    if (swr_alloc_set_opts2(&made, &decoder->ch_layout, target, decoder->sample_rate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
        swr_init(made) < 0) {
        swr_free(&made);
        error = "its sound cannot be converted";
        return false;
    }
    av::ResamplerPtr resampler(made);
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    const int bytesPerFrame = sound.channels * sound.bitsPerSample / 8;
    auto take = [&]() {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const size_t at = sound.samples.size();
            // Room is made for the whole frame, then cut back to what was converted; a failed
            // conversion gives a negative count and adds nothing.
            sound.samples.resize(at + size_t(frame->nb_samples) * size_t(bytesPerFrame));
            uint8_t* out[1] = {sound.samples.data() + at};
            const int got = swr_convert(resampler.get(), out, frame->nb_samples,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            sound.samples.resize(at + size_t(std::max(got, 0)) * size_t(bytesPerFrame));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) take();
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder the input has ended, so that it gives out frames it still
    // holds; without it the end of the sound could be lost.
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    if (sound.samples.empty()) {
        error = "its sound decodes to nothing";
        return false;
    }
    return true;
}

}  // namespace

bool ReadSoundFile(const std::string& path, WaveSound& sound, std::string& error) {
    if (ReadWave(path, sound, error)) return true;
    // ReadWave may have filled in the format before it failed. `error` can still hold its message
    // after a successful decode, so go by the returned value.
    sound = WaveSound{};
    return Decode(path, sound, error);
}

}  // namespace qtmovie
