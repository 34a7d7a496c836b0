#include "engine/compressor/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/compressor/bitstream.h"
#include "engine/compressor/codec_abilities.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine {
namespace {

// CodecQ runs 0 (min) to 0x3FF (max), 0x400 lossless; each control is interpolated between
// these anchors (min, low, normal, high, max). Normal quality is chosen to look clean on
// ordinary pictures (about 40 dB PSNR or better); lossless asks no more than max of a lossy codec.
using Anchors = std::array<double, 5>;
constexpr Anchors kQScaleAnchors{31, 10, 2, 1.5, 1};
constexpr Anchors kX264CrfAnchors{45, 30, 20, 16, 8};
constexpr Anchors kX265CrfAnchors{45, 32, 20, 16, 8};
// How much coarser the frames between key frames are than the key frames themselves, from
// temporal quality (x264's and x265's I/P ratio; 1.4 is their own default, at normal).
constexpr Anchors kIpRatioAnchors{2.0, 1.7, 1.4, 1.2, 1.0};

double Interpolate(const Anchors& anchors, CodecQ quality) {
    const double position = std::min<double>(quality, codecMaxQuality) / double(codecLowQuality);
    const int below = std::min(int(position), 3);
    const double fraction = std::min(position - below, 1.0);
    return anchors[below] + (anchors[below + 1] - anchors[below]) * fraction;
}

int QScaleLambda(CodecQ quality) { return int(Interpolate(kQScaleAnchors, quality) + 0.5) * FF_QP2LAMBDA; }

std::string Number(double value) { return std::to_string(value); }

// One frame thread per processor, up to 12. Each costs x264 about 27 MB at 1080p, and the
// speed grows with them about in step (1080p at medium: 4 threads 26 s for 300 frames, 8
// threads 12.6 s, 12 threads 8.5 s); past 12 the memory grows faster than the gain.
int X264FrameThreads() { return std::clamp(av_cpu_count(), 1, 12); }

AVRational FrameRateOf(Fixed frameRate) {
    if (frameRate <= 0) return AVRational{30, 1};
    const AVRational rate = av_d2q(double(frameRate) / 65536.0, 65535);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{30, 1};
}

}  // namespace

ComponentResult FrameEncoder::Open(const SequenceSettings& settings, int threads,
                                   std::unique_ptr<FrameEncoder>& encoder, Use use) {
    encoder.reset();
    if (settings.codec == nullptr) return noCodecErr;
    if (settings.width <= 0 || settings.height <= 0) return paramErr;
    const av::EncoderPtr codec = avcodec_find_encoder_by_name(settings.codec->encoder);
    if (codec == nullptr) return noCodecErr;

    std::unique_ptr<FrameEncoder> made(new FrameEncoder());
    made->settings_ = settings;
    made->describesOnly_ = use == Use::DescribeOnly;
    if (const ComponentResult result = made->Configure(codec, threads); result != noErr) return result;
    encoder = std::move(made);
    return noErr;
}

ComponentResult FrameEncoder::Configure(av::EncoderPtr encoder, int threads) {
    const CodecEntry& codec = *settings_.codec;
    const AVPixelFormat format = settings_.alpha ? codec.alphaPixelFormat : codec.pixelFormat;
    context_.reset(avcodec_alloc_context3(encoder));
    packet_.reset(av_packet_alloc());
    if (!context_ || !packet_) return memFullErr;

    // A size the codec cannot code is coded at the next size it takes, its last row and column
    // repeated, and the sample description's clean aperture gives the host's exact size. Never a
    // resize.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) return codecErr;
    const SizeCheck size = CheckCodedSize(codec, settings_.width, settings_.height, settings_.alpha);
    codedWidth_ = size.codedWidth;
    codedHeight_ = size.codedHeight;

    AVCodecContext& context = *context_;
    context.width = codedWidth_;
    context.height = codedHeight_;
    context.pix_fmt = format;
    context.framerate = FrameRateOf(settings_.frameRate);
    context.time_base = av_inv_q(context.framerate);
    context.sample_aspect_ratio = AVRational{1, 1};
    context.max_b_frames = 0;  // one frame in, its own sample out: no reordering
    // Frame threads hold pictures back; slices do not. x264 alone may run on frame threads when
    // left to choose: far better used processors than slices, its samples still one a picture
    // and in order (no B-frames, no lookahead), only some pictures late, which the encoding
    // pool allows for (see HoldsPicturesBack).
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = threads;
    if (codec.quality == QualityControl::X264Crf && threads == 0) {
        const int frameThreads = X264FrameThreads();
        context.thread_type = FF_THREAD_FRAME;
        context.thread_count = frameThreads;
        picturesHeldBack_ = frameThreads;
    }
    if (codec.configuration != ConfigurationAtom::NoAtom) context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec.profile >= 0) context.profile = codec.profile;

    switch (codec.colour) {
        case ColourCoding::Rgb:
            break;
        case ColourCoding::Yuv709Video:
            context.color_primaries = AVCOL_PRI_BT709;
            context.color_trc = AVCOL_TRC_BT709;
            context.colorspace = AVCOL_SPC_BT709;
            context.color_range = AVCOL_RANGE_MPEG;
            break;
        case ColourCoding::Yuv601Full:
            context.color_primaries = AVCOL_PRI_BT709;  // sRGB primaries: what the host's pixels are
            context.color_trc = AVCOL_TRC_BT709;
            context.colorspace = AVCOL_SPC_SMPTE170M;
            context.color_range = AVCOL_RANGE_JPEG;
            break;
    }

    const int32_t keyFrameRate = codec.temporal ? std::max(settings_.keyFrameRate, 0) : 1;
    if (codec.temporal && keyFrameRate > 0) {
        context.gop_size = keyFrameRate;
        context.keyint_min = keyFrameRate;
    }

    av::Dictionary options;
    std::string x26xParameters;
    switch (codec.quality) {
        case QualityControl::NoControl:
            break;
        case QualityControl::QScale:
            // A fixed quantiser is taken from each frame: key frames at the spatial quality,
            // the frames between at the temporal one.
            context.flags |= AV_CODEC_FLAG_QSCALE;
            context.qmin = 1;
            context.qmax = 31;
            keyQuality_ = QScaleLambda(settings_.spatialQuality);
            deltaQuality_ = codec.temporal ? QScaleLambda(settings_.temporalQuality) : keyQuality_;
            context.global_quality = keyQuality_;
            break;
        case QualityControl::X264Crf:
            // Lossless (qp 0) would need the High 4:4:4 profile, which Apple's players refuse, and
            // gains nothing after 4:2:0: lossless asks for max. The High profile plays everywhere.
            options.Set("tune", "zerolatency");
            options.Set("profile", "high");
            options.Set("crf", Number(Interpolate(kX264CrfAnchors, settings_.spatialQuality)).c_str());
            x26xParameters = "bframes=0:rc-lookahead=0:sync-lookahead=0:ipratio=" +
                             Number(Interpolate(kIpRatioAnchors, settings_.temporalQuality));
            if (keyFrameRate > 0) x26xParameters += ":scenecut=0";
            options.Set("x264-params", x26xParameters.c_str());
            break;
        case QualityControl::X265Crf:
            options.Set("tune", "zerolatency");
            options.Set("crf", Number(Interpolate(kX265CrfAnchors, settings_.spatialQuality)).c_str());
            x26xParameters = "log-level=none:bframes=0:rc-lookahead=0:frame-threads=1:open-gop=0:ipratio=" +
                             Number(Interpolate(kIpRatioAnchors, settings_.temporalQuality));
            if (keyFrameRate > 0) {
                x26xParameters += ":scenecut=0:keyint=" + std::to_string(keyFrameRate) +
                                  ":min-keyint=" + std::to_string(keyFrameRate);
            }
            options.Set("x265-params", x26xParameters.c_str());
            break;
    }
    if (std::strcmp(codec.encoder, "dnxhd") == 0) options.Set("profile", "dnxhr_sq");
    // prores_ks takes its profile from an option of its own and ignores the context's: left
    // alone it codes every 4:2:2 picture as HQ, half as many bytes again as Standard (and the
    // time to make them) under whatever tag the sample description gives.
    if (std::strcmp(codec.encoder, "prores_ks") == 0) {
        options.Set("profile", std::to_string(codec.profile).c_str());
    }
    if (std::strcmp(codec.encoder, "mpeg4") == 0) {
        // Rate-distortion decisions and trellis quantisation: at a fixed quantiser they buy
        // about a decibel for little time, whatever the slices.
        options.Set("mbd", "rd");
        options.Set("trellis", "1");
    }
    if (codec.temporal && keyFrameRate > 0 && std::strcmp(codec.encoder, "mpeg4") == 0) {
        options.Set("sc_threshold", "1000000000");  // key frames exactly where asked, not at scene cuts
    }

    if (avcodec_open2(context_.get(), encoder, options.Address()) < 0) return codecErr;

    // The encoder's headers in the form the sample description carries.
    const std::span<const uint8_t> extradata(context.extradata, size_t(std::max(context.extradata_size, 0)));
    switch (codec.configuration) {
        case ConfigurationAtom::NoAtom:
            break;
        case ConfigurationAtom::Avcc:
        case ConfigurationAtom::Hvcc: {
            auto record = codec.configuration == ConfigurationAtom::Avcc ? bitstream::MakeAvcC(extradata)
                                                                         : bitstream::MakeHvcC(extradata);
            if (!record) return codecErr;
            configuration_ = std::move(*record);
            break;
        }
        case ConfigurationAtom::Esds:
            if (extradata.empty()) return codecErr;
            configuration_ = bitstream::MakeEsds(extradata, uint32_t(std::max<int64_t>(context.bit_rate, 0)),
                                                 uint32_t(std::max<int64_t>(context.rc_max_rate, 0)));
            break;
    }

    if (!describesOnly_) {
        frame_ = NewPicture();
        if (!frame_) return memFullErr;
    }
    uncompressed_ = std::strcmp(codec.encoder, "rawvideo") == 0;
    if (uncompressed_) {
        if (descriptor->nb_components == 0 || (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) != 0) return codecErr;
        sampleBytesPerPixel_ = av_get_bits_per_pixel(descriptor) / 8;
    }

    // The host's pixels are sRGB-like full-range RGB; the matrix and range are the ones tagged above.
    // RGB to RGB is a reordering of bytes (swscale's fast path); to YUV the rounding matters.
    const int flags = codec.colour == ColourCoding::Rgb
                          ? SWS_POINT
                          : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
    scaler_.reset(sws_getContext(codedWidth_, codedHeight_, AV_PIX_FMT_BGRA, codedWidth_, codedHeight_, format,
                                 flags, nullptr, nullptr, nullptr));
    if (!scaler_) return codecErr;
    if (codec.colour != ColourCoding::Rgb) {
        const int* matrix =
            sws_getCoefficients(codec.colour == ColourCoding::Yuv709Video ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const int fullRange = codec.colour == ColourCoding::Yuv601Full ? 1 : 0;
        sws_setColorspaceDetails(scaler_.get(), matrix, 1, matrix, fullRange, 0, 1 << 16, 1 << 16);
    }
    return noErr;
}

// The host's picture at the coded size, the last column and row repeated into the padding so
// the samples past the clean aperture cost little and bleed nothing odd into the picture.
const uint8_t* FrameEncoder::PaddedSource(const uint8_t* bgra) {
    if (codedWidth_ == settings_.width && codedHeight_ == settings_.height) return bgra;
    const size_t hostRow = size_t(settings_.width) * 4, codedRow = size_t(codedWidth_) * 4;
    padded_.resize(codedRow * size_t(codedHeight_));
    for (int y = 0; y < codedHeight_; ++y) {
        const uint8_t* from = bgra + size_t(std::min(y, settings_.height - 1)) * hostRow;
        uint8_t* to = padded_.data() + size_t(y) * codedRow;
        std::memcpy(to, from, hostRow);
        for (size_t x = hostRow; x < codedRow; x += 4) std::memcpy(to + x, from + hostRow - 4, 4);
    }
    return padded_.data();
}

av::FramePtr FrameEncoder::NewPicture() const {
    av::FramePtr picture(av_frame_alloc());
    if (!picture) return nullptr;
    const AVCodecContext& context = *context_;
    picture->format = context.pix_fmt;
    picture->width = context.width;
    picture->height = context.height;
    // Some encoders (ProRes) tag each picture from the frame rather than the context.
    picture->color_primaries = context.color_primaries;
    picture->color_trc = context.color_trc;
    picture->colorspace = context.colorspace;
    picture->color_range = context.color_range;
    if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
    return picture;
}

ComponentResult FrameEncoder::Encode(FrameSnapshot snapshot, EncodedSample& sample) {
    if (uncompressed_) return ConvertToSample(snapshot, sample);
    if (!frame_) return paramErr;  // one that only describes
    if (const ComponentResult result = Convert(snapshot, *frame_); result != noErr) return result;
    snapshot.bgra.Release();
    return Code(*frame_, snapshot.index, sample);
}

ComponentResult FrameEncoder::EncodeRows(const uint8_t* bgra, int64_t index, EncodedSample& sample) {
    if (!frame_) return paramErr;
    if (const ComponentResult result = ConvertRows(bgra, *frame_); result != noErr) return result;
    return Code(*frame_, index, sample);
}

ComponentResult FrameEncoder::Convert(const FrameSnapshot& snapshot, AVFrame& picture) {
    const size_t rowBytes = size_t(settings_.width) * 4;
    if (snapshot.bgra.size() != rowBytes * size_t(settings_.height)) return paramErr;
    return ConvertRows(snapshot.bgra.data(), picture);
}

ComponentResult FrameEncoder::ConvertRows(const uint8_t* bgra, AVFrame& picture) {
    // The encoder may still hold this picture (as its reference, say): the picture then gets a
    // buffer of its own, not a copy of the one held, since every byte is about to be replaced.
    if (!av_frame_is_writable(&picture)) {
        av::FramePtr fresh = NewPicture();
        if (!fresh) return memFullErr;
        av_frame_unref(&picture);
        av_frame_move_ref(&picture, fresh.get());
    }
    const uint8_t* const source[4] = {PaddedSource(bgra), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {codedWidth_ * 4, 0, 0, 0};
    if (sws_scale(scaler_.get(), source, sourceStride, 0, codedHeight_, picture.data, picture.linesize) !=
        codedHeight_) {
        return codecErr;
    }
    return noErr;
}

ComponentResult FrameEncoder::ConvertToSample(const FrameSnapshot& snapshot, EncodedSample& sample) {
    const size_t rowBytes = size_t(settings_.width) * 4;
    if (snapshot.bgra.size() != rowBytes * size_t(settings_.height)) return paramErr;
    const size_t sampleRow = size_t(codedWidth_) * size_t(sampleBytesPerPixel_);
    const size_t size = sampleRow * size_t(codedHeight_);
    auto buffer = std::make_shared<PooledBuffer>(sampleBuffers_ ? sampleBuffers_->Take(size)
                                                                : BufferPool::Make(0)->Take(size));
    const uint8_t* const source[4] = {PaddedSource(snapshot.bgra.data()), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {codedWidth_ * 4, 0, 0, 0};
    uint8_t* const target[4] = {buffer->data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(sampleRow), 0, 0, 0};
    if (sws_scale(scaler_.get(), source, sourceStride, 0, codedHeight_, target, targetStride) != codedHeight_) {
        return codecErr;
    }
    const uint8_t* data = buffer->data();
    sample.bytes = SampleBytes(std::move(buffer), data, size);
    sample.key = true;
    return noErr;
}

ComponentResult FrameEncoder::Code(AVFrame& picture, int64_t index, EncodedSample& sample) {
    if (const ComponentResult result = Send(&picture, index); result != noErr) return result;
    bool got = false;
    const ComponentResult result = Receive(sample, got);
    // Every encoder but one that says it holds pictures back gives each picture's sample at
    // once; one that held a picture back would misnumber every later sample, so that is a
    // failure, not a wait.
    return result != noErr ? result : got ? noErr : codecErr;
}

ComponentResult FrameEncoder::Send(AVFrame* picture, int64_t index) {
    if (picture != nullptr) {
        const int32_t keyFrameRate = settings_.codec->temporal ? settings_.keyFrameRate : 1;
        picture->pts = index;
        const bool key = index == 0 || (keyFrameRate > 0 && index % keyFrameRate == 0);
        av::ForceKeyFrame(picture, key);
        picture->quality = key ? keyQuality_ : deltaQuality_;
    }
    return avcodec_send_frame(context_.get(), picture) < 0 ? codecErr : noErr;
}

ComponentResult FrameEncoder::Receive(EncodedSample& sample, bool& got) {
    got = false;
    const int received = avcodec_receive_packet(context_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return noErr;
    if (received < 0) return codecErr;

    const std::span<const uint8_t> coded(packet_->data, size_t(packet_->size));
    sample.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    if (settings_.codec->configuration == ConfigurationAtom::Avcc ||
        settings_.codec->configuration == ConfigurationAtom::Hvcc) {
        sample.bytes = bitstream::AnnexBToLengthPrefixed(coded);
    } else if (packet_->buf != nullptr) {
        // The packet itself becomes the sample: its bytes go to the file as the encoder made them.
        std::shared_ptr<AVPacket> held(av_packet_alloc(), [](AVPacket* packet) { av_packet_free(&packet); });
        if (!held) return memFullErr;
        av_packet_move_ref(held.get(), packet_.get());
        const uint8_t* data = held->data;
        const size_t size = size_t(held->size);
        sample.bytes = SampleBytes(std::move(held), data, size);
    } else {
        sample.bytes = std::vector<uint8_t>(coded.begin(), coded.end());
    }
    av_packet_unref(packet_.get());
    got = true;
    return sample.bytes.empty() ? codecErr : noErr;
}

}  // namespace kest::engine
