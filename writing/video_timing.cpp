#include "writing/video_timing.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>

namespace {

constexpr TimeScale kCommonScale = 600;
constexpr int64_t kLongestFrame = 32767;  // frame durations are 16-bit

struct Ratio {
    int64_t numerator, denominator;
};

// A double that came from a ratio of integers is only that ratio within a
// rounding or two.
bool Near(double a, double b) { return std::fabs(a - b) <= std::fabs(b) * 1e-12; }

// n × 1000 / 1001: the NTSC family (24000/1001, 30000/1001, 60000/1001...).
std::optional<Ratio> NtscRatio(double frameRate) {
    const int64_t n = std::llround(frameRate * 1.001);
    if (n < 1 || !Near(frameRate, double(n) * 1000.0 / 1001.0)) return std::nullopt;
    return Ratio{n * 1000, 1001};
}

// A whole number or a decimal of up to three places (59.94, 23.976, 12.5).
std::optional<Ratio> DecimalRatio(double frameRate) {
    const int64_t thousandths = std::llround(frameRate * 1000.0);
    if (thousandths < 1 || !Near(frameRate, double(thousandths) / 1000.0)) return std::nullopt;
    return Ratio{thousandths, 1000};
}

}  // namespace

VideoTiming ChooseVideoTiming(double frameRate) {
    if (frameRate == 29.97) return {2997, 100};
    const VideoTiming telescoping{kCommonScale, 0};
    if (!std::isfinite(frameRate) || frameRate <= 0.0 || frameRate > 1e6) return telescoping;
    std::optional<Ratio> ratio = NtscRatio(frameRate);
    if (!ratio) ratio = DecimalRatio(frameRate);
    if (!ratio) return telescoping;
    const int64_t common = std::gcd(ratio->numerator, ratio->denominator);
    const int64_t numerator = ratio->numerator / common, denominator = ratio->denominator / common;
    // The smallest multiple that counts at least as finely as 1/600 s; where
    // the frames last whole 600ths that is 600 itself, and the rule that
    // telescopes gives every frame the same duration there already.
    const int64_t multiple = std::max<int64_t>(1, (kCommonScale + numerator - 1) / numerator);
    const int64_t scale = numerator * multiple, units = denominator * multiple;
    if (scale == kCommonScale) return telescoping;
    if (scale > INT32_MAX || units > kLongestFrame) return telescoping;
    return {TimeScale(scale), int32_t(units)};
}
