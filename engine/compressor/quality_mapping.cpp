#include "engine/compressor/quality_mapping.h"

#include <algorithm>
#include <array>

namespace kest::engine {
namespace {

// CodecQ runs 0 (min) to 0x3FF (max), 0x400 lossless; each control is interpolated between
// these anchors (min, low, normal, high, max). Normal quality is chosen to look clean on
// ordinary pictures (about 40 dB PSNR or better); lossless asks no more than max of a lossy codec.
using Anchors = std::array<double, 5>;
constexpr Anchors kQScaleAnchors{31, 10, 2, 1.5, 1};
constexpr Anchors kX264CrfAnchors{45, 30, 20, 16, 8};
constexpr Anchors kX265CrfAnchors{45, 32, 20, 16, 8};
// 1.4 is x264's and x265's own default, at normal.
constexpr Anchors kIpRatioAnchors{2.0, 1.7, 1.4, 1.2, 1.0};

double Interpolate(const Anchors& anchors, CodecQ quality) {
    const double position = std::min<double>(quality, codecMaxQuality) / double(codecLowQuality);
    const int below = std::min(int(position), 3);
    const double fraction = std::min(position - below, 1.0);
    return anchors[below] + (anchors[below + 1] - anchors[below]) * fraction;
}

}  // namespace

int QScaleOf(CodecQ quality) { return int(Interpolate(kQScaleAnchors, quality) + 0.5); }

double CrfOf(QualityControl control, CodecQ quality) {
    return Interpolate(control == QualityControl::X265Crf ? kX265CrfAnchors : kX264CrfAnchors, quality);
}

int QpOf(CodecQ quality) { return int(Interpolate(kX264CrfAnchors, quality) + 0.5); }

double IpRatioOf(CodecQ temporalQuality) { return Interpolate(kIpRatioAnchors, temporalQuality); }

}  // namespace kest::engine
