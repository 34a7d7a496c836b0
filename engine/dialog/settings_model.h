// The compression settings dialog as its user sees it, with no window code:
// which codecs are offered (and why one cannot be chosen), which quality
// levels the chosen codec honours, whether it takes a key frame interval,
// and the settings the choices make. Both faces of the dialog (the Win32 one
// inside the DLL and the desktop program beside the library) show this model
// and change it only through it, so they follow the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/compressor/codec_table.h"
#include "quicktime/types.h"

namespace kest::engine::dialog {

// The six quality levels, lowest first, with the names the dialog shows.
struct QualityLevel {
    CodecQ quality;
    const char* name;
};
inline constexpr QualityLevel kQualityLevels[] = {
    {codecMinQuality, "Least"}, {codecLowQuality, "Low"},   {codecNormalQuality, "Normal"},
    {codecHighQuality, "High"}, {codecMaxQuality, "Best"}, {codecLosslessQuality, "Lossless"},
};
inline constexpr size_t kQualityLevelCount = std::size(kQualityLevels);

// How the quality control looks for a codec.
enum class QualityMode {
    Levels,          // the levels in `offered` can be chosen
    AlwaysLossless,  // every level codes losslessly: shown at Lossless, disabled
    Fixed,           // the codec has no quality of its own (its profile sets it): disabled
};

struct CodecOption {
    const CodecEntry* codec;
    bool enabled;
    std::string reason;  // why it cannot code the test image's size; empty when enabled
};

// The levels the codec honours: true at each index of kQualityLevels it codes differently.
QualityMode QualityModeOf(const CodecEntry& codec, bool (&offered)[kQualityLevelCount]);

class SettingsModel {
public:
    // The dialog opened on these settings, for a test image of this size (0 × 0: none).
    SettingsModel(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial, int imageWidth,
                  int imageHeight);

    const std::vector<CodecOption>& Codecs() const { return codecs_; }
    size_t SelectedCodec() const { return selected_; }
    const CodecEntry& Codec() const { return *codecs_[selected_].codec; }
    // False, with nothing changed, for an index out of range or a codec that cannot be chosen.
    bool SelectCodec(size_t index);

    QualityMode Quality() const { return qualityMode_; }
    bool QualityOffered(size_t level) const { return level < kQualityLevelCount && offered_[level]; }
    // The level shown: the one chosen, Lossless for a codec lossless at every level.
    size_t QualityLevelShown() const;
    // False, with nothing changed, for a level not offered.
    bool SelectQuality(size_t level);
    // The offered level a move from the level shown toward `level` lands on: `level` itself when
    // offered, else the next offered beyond it in that direction, else the level shown. (A
    // slider moved one step onto a level the codec codes like its neighbour goes on past it.)
    size_t OfferedToward(size_t level) const;

    // Whether the codec has frames that depend on others, so a key frame interval applies.
    bool KeyFramesApply() const { return Codec().temporal; }
    bool KeyFramesOn() const { return keyFramesOn_; }
    int32_t KeyFrameInterval() const { return keyFrameInterval_; }
    // On: a key frame every `interval` frames (1 or more); off: the codec's own choice.
    bool SetKeyFrames(bool on, int32_t interval);

    // The settings the choices make, as the compressor then reports them: the frame rate and
    // depth stay as the dialog was given them.
    SCTemporalSettings Temporal() const;
    SCSpatialSettings Spatial() const;
    // The quality a picture of the chosen codec is coded at.
    CodecQ ChosenQuality() const;

    // The longest key frame interval the dialog takes.
    static constexpr int32_t kMaxKeyFrameInterval = 100000;
    // What the interval shows when it was never set.
    static constexpr int32_t kDefaultKeyFrameInterval = 10;

private:
    void FollowCodec();

    SCTemporalSettings temporal_;
    SCSpatialSettings spatial_;
    std::vector<CodecOption> codecs_;
    size_t selected_ = 0;
    QualityMode qualityMode_ = QualityMode::Levels;
    bool offered_[kQualityLevelCount] = {};
    size_t quality_ = 2;  // the level chosen
    bool keyFramesOn_ = false;
    int32_t keyFrameInterval_ = kDefaultKeyFrameInterval;
};

}  // namespace kest::engine::dialog
