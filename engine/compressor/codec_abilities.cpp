#include "engine/compressor/codec_abilities.h"

#include <algorithm>
#include <array>

#include "engine/compressor/quality_mapping.h"
#include "engine/ffmpeg/holders.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kest::engine {
namespace {

constexpr std::array kNamedQualities{codecMinQuality,  codecLowQuality, codecNormalQuality,
                                     codecHighQuality, codecMaxQuality, codecLosslessQuality};

int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// The host sizes whose coded size lies in [least, most], as words: "at least 255 pixels wide".
int LeastHostSide(int least, int multiple) { return (RoundUp(least, multiple) / multiple - 1) * multiple + 1; }
int MostHostSide(int most, int multiple) { return most / multiple * multiple; }

std::string Refusal(const CodecEntry& codec, const std::string& bound, int pixels, const char* way) {
    return std::string(codec.name) + " codes pictures " + bound + " " + std::to_string(pixels) + " pixels " + way;
}

// "less than 31 pixels high at most": the host sides whose coded side is below `side`.
std::string Narrow(int side, int multiple, const char* way) {
    return "less than " + std::to_string(MostHostSide(side - 1, multiple) + 1) + " pixels " + way + " at most";
}

// What one control of the encoder is set to at `quality`.
double ControlSetting(QualityControl control, CodecQ quality) {
    switch (control) {
        case QualityControl::NoControl:
            return 0;
        case QualityControl::QScale:
            return QScaleOf(quality);
        case QualityControl::X264Crf:
        case QualityControl::X265Crf:
            return CrfOf(control, quality);
        case QualityControl::H264Qp:
            return QpOf(quality);
    }
    return 0;
}

std::vector<CodecQ> DistinctQualities(double (*setting)(QualityControl, CodecQ), QualityControl control) {
    std::vector<CodecQ> distinct;
    for (size_t i = 0; i < kNamedQualities.size(); ++i) {
        if (i == 0 || setting(control, kNamedQualities[i]) != setting(control, kNamedQualities[i - 1])) {
            distinct.push_back(kNamedQualities[i]);
        }
    }
    return distinct;
}

// OpenH264 codes every frame at the one quantiser: temporal quality changes nothing.
double TemporalSetting(QualityControl control, CodecQ quality) {
    if (control == QualityControl::H264Qp) return 0;
    return control == QualityControl::QScale ? QScaleOf(quality) : IpRatioOf(quality);
}

}  // namespace

SizeCheck CheckCodedSize(const CodecEntry& codec, int width, int height, bool alpha) {
    SizeCheck check;
    const AVPixelFormat format =
        alpha && codec.alphaPixelFormat != AV_PIX_FMT_NONE ? codec.alphaPixelFormat : codec.pixelFormat;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
        check.reason = std::string(codec.name) + " has no picture layout in this FFmpeg";
        return check;
    }
    // Chroma subsampled formats (and block codecs) cannot code every size: 4:2:0 H.264 and HEVC
    // crop only in steps of 2, and prores_ks mis-codes odd widths. A codec that codes any size
    // takes its chroma's odd last column and row as they are.
    check.widthMultiple = std::max(codec.anySize ? 1 : 1 << descriptor->log2_chroma_w, codec.blockWidth);
    check.heightMultiple = std::max(codec.anySize ? 1 : 1 << descriptor->log2_chroma_h, codec.blockHeight);
    if (width < 1 || height < 1) {
        check.reason = "a picture has at least one pixel each way";
        return check;
    }
    check.codedWidth = RoundUp(width, check.widthMultiple);
    check.codedHeight = RoundUp(height, check.heightMultiple);
    check.padded = check.codedWidth != width || check.codedHeight != height;
    const bool aperture = check.padded && codec.cropping == Cropping::CleanAperture;
    check.describedWidth = aperture ? check.codedWidth : width;
    check.describedHeight = aperture ? check.codedHeight : height;

    const SizeLimits& size = codec.size;
    // FFmpeg makes no picture of 2^28 pixels or more, margins of 128 counted (16383 × 16383 is
    // one): every frame would fail.
    if (av_image_check_size(unsigned(check.codedWidth), unsigned(check.codedHeight), 0, nullptr) < 0) {
        check.reason = std::string(codec.name) + " codes no picture as large as " + std::to_string(width) + " × " +
                       std::to_string(height);
    } else if (check.codedWidth < size.minWidth) {
        check.reason = Refusal(codec, "at least", LeastHostSide(size.minWidth, check.widthMultiple), "wide");
    } else if (check.codedHeight < size.minHeight) {
        check.reason = Refusal(codec, "at least", LeastHostSide(size.minHeight, check.heightMultiple), "high");
    } else if (check.codedWidth > size.maxWidth) {
        check.reason = Refusal(codec, "at most", MostHostSide(size.maxWidth, check.widthMultiple), "wide");
    } else if (check.codedHeight > size.maxHeight) {
        check.reason = Refusal(codec, "at most", MostHostSide(size.maxHeight, check.heightMultiple), "high");
    } else if (size.narrowLongest > 0 && check.codedHeight < size.narrowSide &&
               check.codedWidth > size.narrowLongest) {
        check.reason = Refusal(codec, Narrow(size.narrowSide, check.heightMultiple, "high"),
                               MostHostSide(size.narrowLongest, check.widthMultiple), "wide");
    } else if (size.narrowLongest > 0 && check.codedWidth < size.narrowSide &&
               check.codedHeight > size.narrowLongest) {
        check.reason = Refusal(codec, Narrow(size.narrowSide, check.widthMultiple, "wide"),
                               MostHostSide(size.narrowLongest, check.heightMultiple), "high");
    }
    check.codes = check.reason.empty();
    return check;
}

CodecControls ControlsOf(const CodecEntry& codec) {
    CodecControls controls;
    controls.keyFrameRate = codec.temporal;
    controls.lossless = codec.lossless;
    controls.keepsAlpha = codec.alphaPixelFormat != AV_PIX_FMT_NONE;
    if (codec.quality != QualityControl::NoControl) {
        controls.spatialQualities = DistinctQualities(ControlSetting, codec.quality);
        if (codec.temporal) controls.temporalQualities = DistinctQualities(TemporalSetting, codec.quality);
    }
    return controls;
}

}  // namespace kest::engine
