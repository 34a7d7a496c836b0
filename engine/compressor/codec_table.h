// The codecs the standard compressor offers: each a QuickTime four-character
// code on one of FFmpeg's encoders.
//
// The table is filtered once, at first use, against the encoders the FFmpeg we
// run on really has, so a codec is never offered and then fails to open.
#pragma once

#include <span>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "quicktime/types.h"

namespace kest::engine {

// How the BGRA pixels become the encoder's and how the result is tagged.
enum class ColourCoding {
    Rgb,             // the encoder takes RGB: nothing to tag
    Yuv709Video,     // BT.709 matrix, video range (16-235): what video players expect
    Yuv601Full,      // BT.601 matrix, full range: the JFIF convention every JPEG decoder applies
};

// Which of the encoder's own controls CodecQ quality lands on.
enum class QualityControl {
    NoControl,  // lossless, or the profile is the quality (ProRes, DNxHR)
    QScale,   // a fixed quantiser, 31 (worst) to 1 (best)
    X264Crf,  // libx264 constant rate factor; lossless is qp 0
    X265Crf,  // libx265 constant rate factor; lossless is its lossless mode
};

// The codec configuration atom the sample description needs besides colr/fiel/pasp.
enum class ConfigurationAtom { NoAtom, Avcc, Hvcc, Esds };

struct CodecEntry {
    OSType type;                   // the sample description's codec type
    Component id;                  // what SCSpatialSettings.codec names; stable across builds
    const char* name;              // what a user is shown, and the description's compressor name
    const char* encoder;           // libavcodec encoder name
    AVPixelFormat pixelFormat;     // what the encoder is fed for an opaque picture
    AVPixelFormat alphaPixelFormat;  // with depth 32; AV_PIX_FMT_NONE when the codec drops alpha
    ColourCoding colour;
    QualityControl quality;
    int profile;                   // the encoder's profile, or -1
    ConfigurationAtom configuration;
    bool temporal;                 // has frames that depend on others (key frame rate applies)
    int blockSize;                 // the coded size must be a multiple of this (beyond chroma subsampling)
    // Rows are coded each on its own, against the same row of the picture before (Animation):
    // bands of rows are coded side by side and joined (engine/compressor/animation_bands.h).
    bool codedInBands = false;
};

// The entries whose encoders this FFmpeg has, in the order they are offered.
std::span<const CodecEntry> AvailableCodecs();

// The available entry for a spatial settings choice: by component id when it is not 0
// (its type must then match, or be 0), else the first of that codec type. Null: none.
const CodecEntry* FindCodec(CodecType type, Component id);

// The codec used before any settings are given.
const CodecEntry& DefaultCodec();

}  // namespace kest::engine
