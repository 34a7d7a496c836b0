// FFmpeg objects owned the C++ way, and the few spots where FFmpeg's API moved
// between the versions we build on (Debian 12's 5.1 here, newer static builds
// for Windows). Every FFmpeg holder of the engine and everything
// version-dependent goes in this one header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace kest::engine::av {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
// An input opened by avformat_open_input; closing it frees the context too.
// An input read through an I/O context of our own holds that in `io`, let go
// of after the input is closed.
struct FormatContextDeleter {
    std::shared_ptr<void> io;
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct ParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

// An options dictionary freed on every path; avcodec_open2 takes what it uses out of it.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&entries_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    void Set(const char* key, const char* value) { av_dict_set(&entries_, key, value, 0); }
    AVDictionary** Address() { return &entries_; }

private:
    AVDictionary* entries_ = nullptr;
};

// ---- version shims -----------------------------------------------------------

// avcodec_find_encoder_by_name returns a const codec from 5.0 on.
#if LIBAVCODEC_VERSION_MAJOR >= 59
using EncoderPtr = const AVCodec*;
#else
using EncoderPtr = AVCodec*;
#endif

// The FF_PROFILE_* names became AV_PROFILE_* in 6.1 and the old ones went in 7.0.
#if defined(AV_PROFILE_PRORES_PROXY)
constexpr int kProResProxy = AV_PROFILE_PRORES_PROXY;
constexpr int kProResLT = AV_PROFILE_PRORES_LT;
constexpr int kProResStandard = AV_PROFILE_PRORES_STANDARD;
constexpr int kProResHQ = AV_PROFILE_PRORES_HQ;
constexpr int kProRes4444 = AV_PROFILE_PRORES_4444;
#else
constexpr int kProResProxy = FF_PROFILE_PRORES_PROXY;
constexpr int kProResLT = FF_PROFILE_PRORES_LT;
constexpr int kProResStandard = FF_PROFILE_PRORES_STANDARD;
constexpr int kProResHQ = FF_PROFILE_PRORES_HQ;
constexpr int kProRes4444 = FF_PROFILE_PRORES_4444;
#endif

// Whether the frame an encoder is given must be coded as a key frame.
inline void ForceKeyFrame(AVFrame* frame, bool key) {
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
#if defined(AV_FRAME_FLAG_KEY)
    if (key) {
        frame->flags |= AV_FRAME_FLAG_KEY;
    } else {
        frame->flags &= ~AV_FRAME_FLAG_KEY;
    }
#else
    frame->key_frame = key ? 1 : 0;
#endif
}

}  // namespace kest::engine::av
