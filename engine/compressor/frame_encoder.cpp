#include "engine/compressor/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/compressor/bitstream.h"

namespace kest::engine {
namespace {

// CodecQ runs 0 (min) to 0x3FF (max); each control is interpolated between these anchors
// (min, low, normal, high, max). Normal quality is chosen to look clean on ordinary pictures.
using Anchors = std::array<double, 5>;
constexpr Anchors kQScaleAnchors{31, 10, 3, 2, 1};
constexpr Anchors kX264CrfAnchors{45, 30, 20, 16, 8};
constexpr Anchors kX265CrfAnchors{45, 32, 22, 17, 8};

double Interpolate(const Anchors& anchors, CodecQ quality) {
    const double position = std::min<double>(quality, codecMaxQuality) / double(codecLowQuality);
    const int below = std::min(int(position), 3);
    const double fraction = std::min(position - below, 1.0);
    return anchors[below] + (anchors[below + 1] - anchors[below]) * fraction;
}

std::string Number(double value) { return std::to_string(value); }

bool Subsampled(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->log2_chroma_w > 0 || descriptor->log2_chroma_h > 0);
}

AVRational FrameRateOf(Fixed frameRate) {
    if (frameRate <= 0) return AVRational{30, 1};
    const AVRational rate = av_d2q(double(frameRate) / 65536.0, 65535);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{30, 1};
}

}  // namespace

ComponentResult FrameEncoder::Open(const SequenceSettings& settings, std::unique_ptr<FrameEncoder>& encoder) {
    encoder.reset();
    if (settings.codec == nullptr) return noCodecErr;
    if (settings.width <= 0 || settings.height <= 0) return paramErr;
    const av::EncoderPtr codec = avcodec_find_encoder_by_name(settings.codec->encoder);
    if (codec == nullptr) return noCodecErr;

    std::unique_ptr<FrameEncoder> made(new FrameEncoder());
    made->settings_ = settings;
    if (const ComponentResult result = made->Configure(codec); result != noErr) return result;
    encoder = std::move(made);
    return noErr;
}

ComponentResult FrameEncoder::Configure(av::EncoderPtr encoder) {
    const CodecEntry& codec = *settings_.codec;
    const AVPixelFormat format = settings_.alpha ? codec.alphaPixelFormat : codec.pixelFormat;
    context_.reset(avcodec_alloc_context3(encoder));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) return memFullErr;

    // libx264 refuses odd sizes in 4:2:0; it gets the next even size, with the extra row or
    // column cropped off in the bitstream, so decoders show the host's exact size.
    const int padRight = codec.padsAndCrops && Subsampled(format) ? settings_.width & 1 : 0;
    const int padBottom = codec.padsAndCrops && Subsampled(format) ? settings_.height & 1 : 0;

    AVCodecContext& context = *context_;
    context.width = settings_.width + padRight;
    context.height = settings_.height + padBottom;
    context.pix_fmt = format;
    context.framerate = FrameRateOf(settings_.frameRate);
    context.time_base = av_inv_q(context.framerate);
    context.sample_aspect_ratio = AVRational{1, 1};
    context.max_b_frames = 0;  // one frame in, its own sample out: no reordering
    // Frame threads hold pictures back; slices do not.
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = 0;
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
    const bool lossless = settings_.spatialQuality >= codecLosslessQuality;
    switch (codec.quality) {
        case QualityControl::NoControl:
            break;
        case QualityControl::QScale:
            context.flags |= AV_CODEC_FLAG_QSCALE;
            context.qmin = 1;
            context.qmax = 31;
            context.global_quality = int(Interpolate(kQScaleAnchors, settings_.spatialQuality) + 0.5) * FF_QP2LAMBDA;
            break;
        case QualityControl::X264Crf:
            options.Set("tune", "zerolatency");
            if (lossless) {
                options.Set("qp", "0");
            } else {
                options.Set("crf", Number(Interpolate(kX264CrfAnchors, settings_.spatialQuality)).c_str());
            }
            x26xParameters = "bframes=0:rc-lookahead=0:sync-lookahead=0";
            if (keyFrameRate > 0) x26xParameters += ":scenecut=0";
            if (padRight || padBottom) {
                x26xParameters += ":crop-rect=0,0," + std::to_string(padRight) + "," + std::to_string(padBottom);
            }
            options.Set("x264-params", x26xParameters.c_str());
            break;
        case QualityControl::X265Crf:
            options.Set("tune", "zerolatency");
            if (!lossless) options.Set("crf", Number(Interpolate(kX265CrfAnchors, settings_.spatialQuality)).c_str());
            x26xParameters = "log-level=none:bframes=0:rc-lookahead=0:frame-threads=1:open-gop=0";
            if (lossless) x26xParameters += ":lossless=1";
            if (keyFrameRate > 0) {
                x26xParameters += ":scenecut=0:keyint=" + std::to_string(keyFrameRate) +
                                  ":min-keyint=" + std::to_string(keyFrameRate);
            }
            options.Set("x265-params", x26xParameters.c_str());
            break;
    }
    if (std::strcmp(codec.encoder, "dnxhd") == 0) options.Set("profile", "dnxhr_sq");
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

    frame_->format = format;
    frame_->width = context.width;
    frame_->height = context.height;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return memFullErr;

    // The host's pixels are sRGB-like full-range RGB; the matrix and range are the ones tagged above.
    scaler_.reset(sws_getContext(settings_.width, settings_.height, AV_PIX_FMT_BGRA, settings_.width,
                                 settings_.height, format,
                                 SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) return codecErr;
    if (codec.colour != ColourCoding::Rgb) {
        const int* matrix =
            sws_getCoefficients(codec.colour == ColourCoding::Yuv709Video ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const int fullRange = codec.colour == ColourCoding::Yuv601Full ? 1 : 0;
        sws_setColorspaceDetails(scaler_.get(), matrix, 1, matrix, fullRange, 0, 1 << 16, 1 << 16);
    }
    return noErr;
}

// Repeats the last column and row into the padding, so the cropped-off samples predict well.
void FrameEncoder::PadEdges() {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    for (int plane = 0; plane < 3 && frame_->data[plane] != nullptr; ++plane) {
        const int shiftW = plane == 0 ? 0 : descriptor->log2_chroma_w;
        const int shiftH = plane == 0 ? 0 : descriptor->log2_chroma_h;
        const int width = -((-settings_.width) >> shiftW);
        const int height = -((-settings_.height) >> shiftH);
        const int paddedWidth = -((-frame_->width) >> shiftW);
        const int paddedHeight = -((-frame_->height) >> shiftH);
        uint8_t* data = frame_->data[plane];
        const int stride = frame_->linesize[plane];
        for (int y = 0; y < height; ++y) {
            std::memset(data + y * stride + width, data[y * stride + width - 1], size_t(paddedWidth - width));
        }
        for (int y = height; y < paddedHeight; ++y) {
            std::memcpy(data + y * stride, data + (height - 1) * stride, size_t(paddedWidth));
        }
    }
}

ComponentResult FrameEncoder::Encode(const FrameSnapshot& snapshot, EncodedSample& sample) {
    const size_t rowBytes = size_t(settings_.width) * 4;
    if (snapshot.bgra.size() != rowBytes * size_t(settings_.height)) return paramErr;
    // The encoder may still hold the last picture; it then gets a new one.
    if (av_frame_make_writable(frame_.get()) < 0) return memFullErr;

    const uint8_t* const source[4] = {snapshot.bgra.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(rowBytes), 0, 0, 0};
    if (sws_scale(scaler_.get(), source, sourceStride, 0, settings_.height, frame_->data, frame_->linesize) !=
        settings_.height) {
        return codecErr;
    }
    if (frame_->width != settings_.width || frame_->height != settings_.height) PadEdges();

    const int32_t keyFrameRate = settings_.codec->temporal ? settings_.keyFrameRate : 1;
    frame_->pts = snapshot.index;
    av::ForceKeyFrame(frame_.get(), keyFrameRate > 0 && snapshot.index % keyFrameRate == 0);

    if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return codecErr;
    // Every encoder is set up to give each picture's sample back at once; one that holds a picture
    // back would misnumber every later sample, so that is a failure, not a wait.
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return codecErr;

    const std::span<const uint8_t> coded(packet_->data, size_t(packet_->size));
    if (settings_.codec->configuration == ConfigurationAtom::Avcc ||
        settings_.codec->configuration == ConfigurationAtom::Hvcc) {
        sample.bytes = bitstream::AnnexBToLengthPrefixed(coded);
    } else {
        sample.bytes.assign(coded.begin(), coded.end());
    }
    sample.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return sample.bytes.empty() ? codecErr : noErr;
}

}  // namespace kest::engine
