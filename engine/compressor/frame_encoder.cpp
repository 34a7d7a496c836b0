#include "engine/compressor/frame_encoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine/compressor/bitstream.h"
#include "engine/compressor/codec_abilities.h"
#include "engine/compressor/quality_mapping.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine {
namespace {

std::string Number(double value) { return std::to_string(value); }

// One frame thread per processor, up to 12, while their pictures stay small: each frame thread
// is a picture coding on its own, with its own reference and half-pixel planes (x264: about
// 12 bytes a pixel, 25 MB a thread at 1080p). At 1080p on 12 threads that held 410 MB where
// slices on every processor hold 160 MB (FFmpeg's own choice for x264, 155 MB), for 10-15%
// more speed. So frame threads while they hold at most 64 MB of such pictures (two at
// 1080p, twelve at 480p), and slices beyond that, which keep every processor busy as well
// since the pictures are converted on a thread of their own.
constexpr int64_t kFrameThreadBytesPerPixel = 12;
constexpr int64_t kFrameThreadPictureBudget = int64_t(64) << 20;
int FrameThreads(const AVCodecContext& context) {
    const int cores = std::clamp(av_cpu_count(), 1, 12);  // the processors this process may run on
    const int64_t perThread =
        std::max<int64_t>(1, int64_t(context.width) * context.height * kFrameThreadBytesPerPixel);
    return cores * perThread <= kFrameThreadPictureBudget ? cores : 0;
}

AVRational FrameRateOf(Fixed frameRate) {
    if (frameRate <= 0) return AVRational{30, 1};
    const AVRational rate = av_d2q(double(frameRate) / 65536.0, 65535);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{30, 1};
}

// A key frame every this many frames; 0 leaves it to the encoder; 1 for codecs of key frames only.
int32_t KeyFrameRateOf(const SequenceSettings& settings) {
    return settings.codec->temporal ? std::max(settings.keyFrameRate, 0) : 1;
}

void SetPicture(AVCodecContext& context, const SequenceSettings& settings, AVPixelFormat format, int codedWidth,
                int codedHeight) {
    const CodecEntry& codec = *settings.codec;
    context.width = codedWidth;
    context.height = codedHeight;
    context.pix_fmt = format;
    context.framerate = FrameRateOf(settings.frameRate);
    context.time_base = av_inv_q(context.framerate);
    context.sample_aspect_ratio = AVRational{1, 1};
    context.max_b_frames = 0;  // one frame in, its own sample out: no reordering
    if (codec.configuration != ConfigurationAtom::NoAtom) context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec.profile >= 0) context.profile = codec.profile;
}

// Frame threads hold pictures back; slices do not. An encoder that may run on frame threads does
// when left to choose and its pictures are small enough (see FrameThreads): better used
// processors than slices, its samples still one a picture and in order (no B-frames, no
// lookahead), only some pictures late, which the encoding pool allows for (see
// HoldsPicturesBack), at most `mostHeldBack`. Returns how many pictures it may hold back.
int SetThreads(AVCodecContext& context, const CodecEntry& codec, int threads, int mostHeldBack) {
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = threads;
    if (!codec.frameThreads || threads != 0) return 0;
    const int frameThreads = std::min(FrameThreads(context), mostHeldBack);
    if (frameThreads < 2) return 0;  // slices, as many as the encoder chooses (one a processor)
    context.thread_type = FF_THREAD_FRAME;
    context.thread_count = frameThreads;
    return context.thread_count;
}

void SetColour(AVCodecContext& context, ColourCoding colour) {
    switch (colour) {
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
}

void SetKeyFrames(AVCodecContext& context, const CodecEntry& codec, int32_t keyFrameRate, av::Dictionary& options) {
    if (!codec.temporal || keyFrameRate <= 0) return;
    context.gop_size = keyFrameRate;
    context.keyint_min = keyFrameRate;
    if (codec.exactKeyFrames.key != nullptr) options.Set(codec.exactKeyFrames.key, codec.exactKeyFrames.value);
}

// The lambdas a fixed quantiser takes from each frame: key frames at the spatial quality, the
// frames between at the temporal one.
struct Lambdas {
    int key = 0;
    int delta = 0;
};

Lambdas SetQuality(AVCodecContext& context, const SequenceSettings& settings, int32_t keyFrameRate,
                   av::Dictionary& options) {
    const CodecEntry& codec = *settings.codec;
    Lambdas lambdas;
    std::string x26xParameters;
    switch (codec.quality) {
        case QualityControl::NoControl:
            break;
        case QualityControl::QScale:
            context.flags |= AV_CODEC_FLAG_QSCALE;
            context.qmin = 1;
            context.qmax = 31;
            lambdas.key = QScaleOf(settings.spatialQuality) * FF_QP2LAMBDA;
            lambdas.delta = codec.temporal ? QScaleOf(settings.temporalQuality) * FF_QP2LAMBDA : lambdas.key;
            context.global_quality = lambdas.key;
            break;
        case QualityControl::X264Crf:
            options.Set("crf", Number(CrfOf(codec.quality, settings.spatialQuality)).c_str());
            x26xParameters = "bframes=0:rc-lookahead=0:sync-lookahead=0:ipratio=" +
                             Number(IpRatioOf(settings.temporalQuality));
            if (keyFrameRate > 0) x26xParameters += ":scenecut=0";
            options.Set("x264-params", x26xParameters.c_str());
            break;
        case QualityControl::H264Qp:
            context.qmin = context.qmax = QpOf(settings.spatialQuality);
            break;
        case QualityControl::X265Crf:
            options.Set("crf", Number(CrfOf(codec.quality, settings.spatialQuality)).c_str());
            x26xParameters = "log-level=none:bframes=0:rc-lookahead=0:frame-threads=1:open-gop=0:ipratio=" +
                             Number(IpRatioOf(settings.temporalQuality));
            if (keyFrameRate > 0) {
                x26xParameters += ":scenecut=0:keyint=" + std::to_string(keyFrameRate) +
                                  ":min-keyint=" + std::to_string(keyFrameRate);
            }
            options.Set("x265-params", x26xParameters.c_str());
            break;
    }
    return lambdas;
}

void SetCodecOptions(const CodecEntry& codec, av::Dictionary& options) {
    for (const EncoderOption& option : codec.options) {
        if (option.key != nullptr) options.Set(option.key, option.value);
    }
    if (codec.profileAsOption) options.Set("profile", std::to_string(codec.profile).c_str());
}

// The encoder's headers in the form the sample description carries; empty for codecs that need
// none, nothing when the encoder gave no headers it can be made of.
std::optional<std::vector<uint8_t>> ConfigurationRecord(const AVCodecContext& context, ConfigurationAtom atom) {
    const std::span<const uint8_t> extradata(context.extradata, size_t(std::max(context.extradata_size, 0)));
    switch (atom) {
        case ConfigurationAtom::NoAtom:
            return std::vector<uint8_t>{};
        case ConfigurationAtom::Avcc:
            return bitstream::MakeAvcC(extradata);
        case ConfigurationAtom::Hvcc:
            return bitstream::MakeHvcC(extradata);
        case ConfigurationAtom::Esds:
            if (extradata.empty()) return std::nullopt;
            return bitstream::MakeEsds(extradata, uint32_t(std::max<int64_t>(context.bit_rate, 0)),
                                       uint32_t(std::max<int64_t>(context.rc_max_rate, 0)));
    }
    return std::nullopt;
}

// The host's pixels are sRGB-like full-range RGB; the matrix and range are the ones the encoder
// tags. RGB to RGB is a reordering of bytes (swscale's fast path); to YUV the rounding matters.
av::ScalerPtr MakeScaler(int width, int height, AVPixelFormat format, ColourCoding colour) {
    const int flags =
        colour == ColourCoding::Rgb ? SWS_POINT : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
    av::ScalerPtr scaler(
        sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, format, flags, nullptr, nullptr, nullptr));
    if (scaler && colour != ColourCoding::Rgb) {
        const int* matrix = sws_getCoefficients(colour == ColourCoding::Yuv709Video ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const int fullRange = colour == ColourCoding::Yuv601Full ? 1 : 0;
        sws_setColorspaceDetails(scaler.get(), matrix, 1, matrix, fullRange, 0, 1 << 16, 1 << 16);
    }
    return scaler;
}

}  // namespace

ComponentResult FrameEncoder::Open(const SequenceSettings& settings, int threads,
                                   std::unique_ptr<FrameEncoder>& encoder, Use use, int mostHeldBack) {
    encoder.reset();
    if (settings.codec == nullptr) return noCodecErr;
    if (settings.width <= 0 || settings.height <= 0) return paramErr;
    const av::EncoderPtr codec = avcodec_find_encoder_by_name(settings.codec->encoder);
    if (codec == nullptr) return noCodecErr;

    std::unique_ptr<FrameEncoder> made(new FrameEncoder());
    made->settings_ = settings;
    made->describesOnly_ = use == Use::DescribeOnly;
    if (const ComponentResult result = made->Configure(codec, threads, mostHeldBack); result != noErr) return result;
    encoder = std::move(made);
    return noErr;
}

ComponentResult FrameEncoder::Configure(av::EncoderPtr encoder, int threads, int mostHeldBack) {
    const CodecEntry& codec = *settings_.codec;
    const AVPixelFormat format = settings_.alpha ? codec.alphaPixelFormat : codec.pixelFormat;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    context_.reset(avcodec_alloc_context3(encoder));
    packet_.reset(av_packet_alloc());
    if (!context_ || !packet_) return memFullErr;
    if (descriptor == nullptr) return codecErr;

    // A size the codec cannot code is coded at the next size it takes, its last row and column
    // repeated, and cut back to the host's exact size as the codec's cropping says. Never a
    // resize.
    const SizeCheck size = CheckCodedSize(codec, settings_.width, settings_.height, settings_.alpha);
    if (!size.codes) return paramErr;  // never opened at a size it is known to fail at
    codedWidth_ = size.codedWidth;
    codedHeight_ = size.codedHeight;
    describedWidth_ = size.describedWidth;
    describedHeight_ = size.describedHeight;

    AVCodecContext& context = *context_;
    SetPicture(context, settings_, format, codedWidth_, codedHeight_);
    picturesHeldBack_ = SetThreads(context, codec, threads, mostHeldBack);
    SetColour(context, codec.colour);
    av::Dictionary options;
    const int32_t keyFrameRate = KeyFrameRateOf(settings_);
    const Lambdas lambdas = SetQuality(context, settings_, keyFrameRate, options);
    keyQuality_ = lambdas.key;
    deltaQuality_ = lambdas.delta;
    SetCodecOptions(codec, options);
    SetKeyFrames(context, codec, keyFrameRate, options);
    if (avcodec_open2(context_.get(), encoder, options.Address()) < 0) return codecErr;

    std::optional<std::vector<uint8_t>> record = ConfigurationRecord(context, codec.configuration);
    if (!record) return codecErr;
    configuration_ = std::move(*record);

    if (!describesOnly_) {
        frame_ = NewPicture();
        if (!frame_) return memFullErr;
    }
    uncompressed_ = codec.uncompressed;
    if (uncompressed_) {
        if (descriptor->nb_components == 0 || (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) != 0) return codecErr;
        sampleBytesPerPixel_ = av_get_bits_per_pixel(descriptor) / 8;
    }
    scaler_ = MakeScaler(codedWidth_, codedHeight_, format, codec.colour);
    return scaler_ ? noErr : codecErr;
}

// The host's picture at the coded size, the last column and row repeated into the padding so
// the samples past the clean aperture cost little and bleed nothing odd into the picture.
FrameEncoder::Rows FrameEncoder::PaddedSource(const uint8_t* firstRow, ptrdiff_t rowBytes) {
    if (codedWidth_ == settings_.width && codedHeight_ == settings_.height) return Rows{firstRow, rowBytes};
    const size_t hostRow = size_t(settings_.width) * 4, codedRow = size_t(codedWidth_) * 4;
    padded_.resize(codedRow * size_t(codedHeight_));
    for (int y = 0; y < codedHeight_; ++y) {
        const uint8_t* from = firstRow + ptrdiff_t(std::min(y, settings_.height - 1)) * rowBytes;
        uint8_t* to = padded_.data() + size_t(y) * codedRow;
        std::memcpy(to, from, hostRow);
        for (size_t x = hostRow; x < codedRow; x += 4) std::memcpy(to + x, from + hostRow - 4, 4);
    }
    return Rows{padded_.data(), ptrdiff_t(codedRow)};
}

void FrameEncoder::DescribePicture(AVFrame& picture) const {
    const AVCodecContext& context = *context_;
    picture.format = context.pix_fmt;
    picture.width = context.width;
    picture.height = context.height;
    // Some encoders (ProRes) tag each picture from the frame rather than the context.
    picture.color_primaries = context.color_primaries;
    picture.color_trc = context.color_trc;
    picture.colorspace = context.colorspace;
    picture.color_range = context.color_range;
}

av::FramePtr FrameEncoder::NewPicture() const {
    av::FramePtr picture(av_frame_alloc());
    if (!picture) return nullptr;
    DescribePicture(*picture);
    if (av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
    return picture;
}

std::optional<FrameEncoder::PackedLayout> FrameEncoder::ReorderedPicture() const {
    if (settings_.codec->colour != ColourCoding::Rgb || uncompressed_) return std::nullopt;
    if (codedWidth_ != settings_.width || codedHeight_ != settings_.height) return std::nullopt;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context_->pix_fmt);
    if (descriptor == nullptr || (descriptor->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL)) != 0 ||
        descriptor->nb_components < 3 || av_get_bits_per_pixel(descriptor) % 8 != 0) {
        return std::nullopt;
    }
    PackedLayout layout;
    // Rows start 64 bytes apart at least, as a picture's own do, for encoders that read them wide.
    constexpr size_t kRowAlignment = 64;
    const size_t row = size_t(codedWidth_) * size_t(av_get_bits_per_pixel(descriptor) / 8);
    layout.rowBytes = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    layout.bytes = layout.rowBytes * size_t(codedHeight_);
    return layout;
}

av::ScalerPtr FrameEncoder::NewReorderer() const {
    return MakeScaler(codedWidth_, codedHeight_, context_->pix_fmt, settings_.codec->colour);
}

ComponentResult FrameEncoder::Reorder(SwsContext& reorderer, const uint8_t* firstRow, ptrdiff_t rowBytes,
                                      PooledBuffer& into) const {
    const std::optional<PackedLayout> layout = ReorderedPicture();
    if (!layout || into.size() < layout->bytes) return paramErr;
    const uint8_t* const source[4] = {firstRow, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(rowBytes), 0, 0, 0};
    uint8_t* const target[4] = {into.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(layout->rowBytes), 0, 0, 0};
    if (sws_scale(&reorderer, source, sourceStride, 0, codedHeight_, target, targetStride) != codedHeight_) {
        return codecErr;
    }
    return noErr;
}

ComponentResult FrameEncoder::CodeReordered(PooledBuffer pixels, int64_t index, EncodedSample& sample) {
    const std::optional<PackedLayout> layout = ReorderedPicture();
    if (!layout || pixels.size() < layout->bytes) return paramErr;
    av::FramePtr picture(av_frame_alloc());
    if (!picture) return memFullErr;
    DescribePicture(*picture);
    // The picture owns the pixels: they go back to their pool when the encoder lets the picture go.
    uint8_t* data = pixels.data();
    auto owned = std::make_unique<PooledBuffer>(std::move(pixels));
    picture->buf[0] = av_buffer_create(
        data, layout->bytes, [](void* opaque, uint8_t*) { delete static_cast<PooledBuffer*>(opaque); },
        owned.get(), 0);
    if (picture->buf[0] == nullptr) return memFullErr;
    owned.release();
    picture->data[0] = data;
    picture->linesize[0] = int(layout->rowBytes);
    return Code(*picture, index, sample);
}

ComponentResult FrameEncoder::Encode(FrameSnapshot snapshot, EncodedSample& sample) {
    if (uncompressed_) {
        const size_t rowBytes = size_t(settings_.width) * 4;
        if (snapshot.bgra.size() != rowBytes * size_t(settings_.height)) return paramErr;
        return ConvertToSample(snapshot.bgra.data(), ptrdiff_t(rowBytes), sample);
    }
    if (!frame_) return paramErr;  // one that only describes
    if (snapshot.reordered) return CodeReordered(std::move(snapshot.bgra), snapshot.index, sample);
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
    // The one the encoder held before is free by now (an encoder keeping one reference gives
    // the older back): the two take turns, instead of a new buffer every frame, which left the
    // allocator's arenas holding tens of megabytes the process no longer used.
    if (!av_frame_is_writable(&picture)) {
        if (!spare_ || !av_frame_is_writable(spare_.get())) spare_ = NewPicture();
        if (!spare_) return memFullErr;
        av::FramePtr held(av_frame_alloc());
        if (!held) return memFullErr;
        av_frame_move_ref(held.get(), &picture);
        av_frame_move_ref(&picture, spare_.get());
        spare_ = std::move(held);
    }
    const Rows rows = PaddedSource(bgra, ptrdiff_t(settings_.width) * 4);
    const uint8_t* const source[4] = {rows.first, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(rows.step), 0, 0, 0};
    if (sws_scale(scaler_.get(), source, sourceStride, 0, codedHeight_, picture.data, picture.linesize) !=
        codedHeight_) {
        return codecErr;
    }
    return noErr;
}

ComponentResult FrameEncoder::ConvertToSample(const uint8_t* firstRow, ptrdiff_t rowBytes, EncodedSample& sample) {
    if (!uncompressed_) return paramErr;
    const size_t sampleRow = size_t(codedWidth_) * size_t(sampleBytesPerPixel_);
    const size_t size = sampleRow * size_t(codedHeight_);
    auto buffer = std::make_shared<PooledBuffer>(sampleBuffers_ ? sampleBuffers_->Take(size)
                                                                : BufferPool::Make(0)->Take(size));
    const Rows rows = PaddedSource(firstRow, rowBytes);
    const uint8_t* const source[4] = {rows.first, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(rows.step), 0, 0, 0};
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

// A ProRes frame: its size, 'icpf', then the frame header, whose width is the 16 bits at byte 8
// of it. The macroblocks coded for the wider picture are the ones a picture of the host's width
// has, its last column repeated into them.
ComponentResult FrameEncoder::CorrectFrameHeader(AVPacket& packet) const {
    if (settings_.codec->cropping != Cropping::FrameHeaderWidth || codedWidth_ == settings_.width) return noErr;
    constexpr int kWidthAt = 8 + 8;
    if (packet.size < kWidthAt + 2 || std::memcmp(packet.data + 4, "icpf", 4) != 0 ||
        (packet.data[kWidthAt] << 8 | packet.data[kWidthAt + 1]) != codedWidth_) {
        return codecErr;  // not the frame expected: better no sample than one of the wrong size
    }
    if (av_packet_make_writable(&packet) < 0) return memFullErr;
    packet.data[kWidthAt] = uint8_t(settings_.width >> 8);
    packet.data[kWidthAt + 1] = uint8_t(settings_.width);
    return noErr;
}

ComponentResult FrameEncoder::Receive(EncodedSample& sample, bool& got) {
    got = false;
    const int received = avcodec_receive_packet(context_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return noErr;
    if (received < 0) return codecErr;

    if (const ComponentResult result = CorrectFrameHeader(*packet_); result != noErr) return result;
    const std::span<const uint8_t> coded(packet_->data, size_t(packet_->size));
    sample.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    if (settings_.codec->configuration == ConfigurationAtom::Avcc ||
        settings_.codec->configuration == ConfigurationAtom::Hvcc) {
        sample.bytes = bitstream::AnnexBToLengthPrefixed(coded);
    } else if (packet_->buf != nullptr) {
        // The packet itself becomes the sample: its bytes go to the file as the encoder made them.
        std::shared_ptr<AVPacket> held(av_packet_alloc(), av::PacketDeleter{});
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
