/*
 * Turns the settings the dialog was opened on into choices, and the choices back into settings.
 * The constructor checks the codecs against the image size, then picks a starting codec and
 * quality level. Each later codec change goes through FollowCodec, which recomputes the mode and
 * offered levels that the quality methods read. The settings given are kept untouched, and
 * Temporal and Spatial lay the choices over copies of them, so whatever was not chosen passes
 * through.
 */
#include "engine/dialog/settings_model.h"

#include "engine/compressor/codec_abilities.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kest::engine::dialog {
namespace {

// The level at or below a quality: the quality the dialog was given shown on its scale.
size_t LevelAtOrBelow(CodecQ quality) {
    // Relies on kQualityLevels rising: the last level not above the quality wins, so a value
    // between Normal and High gives 2. One below the lowest level stays at 0.
    size_t level = 0;
    for (size_t i = 0; i < kQualityLevelCount; ++i) {
        if (kQualityLevels[i].quality <= quality) level = i;
    }
    return level;
}

}  // namespace

QualityMode QualityModeOf(const CodecEntry& codec, bool (&offered)[kQualityLevelCount]) {
    std::fill(std::begin(offered), std::end(offered), false);
    const CodecControls controls = ControlsOf(codec);
    if (controls.lossless) {
        offered[kQualityLevelCount - 1] = true;
        return QualityMode::AlwaysLossless;
    }
    if (controls.spatialQualities.empty()) return QualityMode::Fixed;
    // Qualities that fall on the same level merge into one offered entry.
    for (const CodecQ quality : controls.spatialQualities) offered[LevelAtOrBelow(quality)] = true;
    return QualityMode::Levels;
}

SettingsModel::SettingsModel(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial, int imageWidth,
                             int imageHeight)
    : temporal_(temporal), spatial_(spatial) {
    const bool sized = imageWidth > 0 && imageHeight > 0;
    for (const CodecEntry& codec : AvailableCodecs()) {
        std::string reason =
            sized ? CheckCodedSize(codec, imageWidth, imageHeight, spatial.depth == 32).reason : std::string{};
        // Braced initialisers run left to right, so enabled is settled before the reason is moved
        // away.
        codecs_.push_back(CodecOption{&codec, reason.empty(), std::move(reason)});
    }

    // The codec held, else the compressor's default, else the first that can be chosen.
    const CodecEntry* held = FindCodec(spatial.codecType, spatial.codec);
    // A disabled codec counts as not found, so a held codec that cannot code the test image gives
    // way to the default.
    auto indexOf = [&](const CodecEntry* codec) -> std::optional<size_t> {
        for (size_t i = 0; i < codecs_.size(); ++i) {
            if (codecs_[i].codec == codec && codecs_[i].enabled) return i;
        }
        return std::nullopt;
    };
    std::optional<size_t> start = indexOf(held);
    if (!start) start = indexOf(&DefaultCodec());
    for (size_t i = 0; !start && i < codecs_.size(); ++i) {
        if (codecs_[i].enabled) start = i;
    }
    // With nothing enabled the selection rests on entry 0, disabled as it is. Codec() dereferences
    // that entry, so the list must not be empty.
    selected_ = start.value_or(0);

    quality_ = LevelAtOrBelow(spatial.spatialQuality);
    keyFramesOn_ = temporal.keyFrameRate > 0;
    // An interval of 250000 comes in as 100000. With a rate of 0 or less the field keeps its
    // default, ready for when key frames are turned on.
    if (keyFramesOn_) keyFrameInterval_ = std::min(temporal.keyFrameRate, kMaxKeyFrameInterval);
    // Must come last, since it reads selected_ and may lower quality_.
    FollowCodec();
}

// The quality control follows the codec: a level it does not honour moves to the nearest one
// below that it does (lossless on a lossy codec becomes its best).
void SettingsModel::FollowCodec() {
    qualityMode_ = QualityModeOf(Codec(), offered_);
    // The other modes leave quality_ alone, so passing through an always-lossless codec does not
    // lose the level chosen before.
    if (qualityMode_ != QualityMode::Levels) return;
    while (quality_ > 0 && !offered_[quality_]) --quality_;
}

bool SettingsModel::SelectCodec(size_t index) {
    if (index >= codecs_.size() || !codecs_[index].enabled) return false;
    selected_ = index;
    FollowCodec();
    return true;
}

size_t SettingsModel::QualityLevelShown() const {
    return qualityMode_ == QualityMode::AlwaysLossless ? kQualityLevelCount - 1 : quality_;
}

size_t SettingsModel::OfferedToward(size_t level) const {
    const size_t from = QualityLevelShown();
    if (qualityMode_ != QualityMode::Levels || level >= kQualityLevelCount) return from;
    // The -1 wraps when added to a size_t, which steps down by one. From level 2 toward 3 with
    // only 0, 2 and 5 offered, the walk tries 3 and 4 and lands on 5.
    for (size_t at = level;; at += level > from ? 1 : -1) {
        if (offered_[at]) return at;
        // Tested before the step, so the index never leaves the array at either end.
        if (at == 0 || at + 1 == kQualityLevelCount) break;
    }
    return from;
}

bool SettingsModel::SelectQuality(size_t level) {
    if (qualityMode_ != QualityMode::Levels || !QualityOffered(level)) return false;
    quality_ = level;
    return true;
}

bool SettingsModel::SetKeyFrames(bool on, int32_t interval) {
    if (!KeyFramesApply()) return false;
    if (on && (interval < 1 || interval > kMaxKeyFrameInterval)) return false;
    keyFramesOn_ = on;
    // Turning key frames off ignores the interval passed and keeps the stored one, which is there
    // when they are turned on again.
    if (on) keyFrameInterval_ = interval;
    return true;
}

CodecQ SettingsModel::ChosenQuality() const {
    switch (qualityMode_) {
        case QualityMode::Levels:
            return kQualityLevels[quality_].quality;
        case QualityMode::AlwaysLossless:
            return codecLosslessQuality;
        case QualityMode::Fixed:
            break;
    }
    return spatial_.spatialQuality;  // nothing to choose: as it was
}

SCTemporalSettings SettingsModel::Temporal() const {
    SCTemporalSettings temporal = temporal_;
    if (qualityMode_ != QualityMode::Fixed) temporal.temporalQuality = ChosenQuality();
    // A codec without dependent frames leaves the rate as it was given; only where the interval
    // applies does off become 0.
    if (KeyFramesApply()) temporal.keyFrameRate = keyFramesOn_ ? keyFrameInterval_ : 0;
    return temporal;
}

SCSpatialSettings SettingsModel::Spatial() const {
    SCSpatialSettings spatial = spatial_;
    spatial.codecType = Codec().type;
    spatial.codec = Codec().id;
    spatial.spatialQuality = ChosenQuality();
    return spatial;
}

}  // namespace kest::engine::dialog
