// The codecs the standard compressor offers: each a QuickTime four-character
// code on one of FFmpeg's encoders.
//
// The table is filtered once, at first use, against the encoders the FFmpeg we
// run on really has, so a codec is never offered and then fails to open.
#pragma once

#include <array>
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
    H264Qp,   // one H.264 quantiser for every frame (OpenH264's lowest and highest), 51 (worst) to 1
};

// The codec configuration atom the sample description needs besides colr/fiel/pasp.
enum class ConfigurationAtom { NoAtom, Avcc, Hvcc, Esds };

// An option given to the encoder as it opens, by its name in libavcodec.
struct EncoderOption {
    const char* key = nullptr;  // null: no option
    const char* value = nullptr;
};

// How a picture coded larger than the host's (to the codec's multiples) is cut back to the
// host's size for every reader.
enum class Cropping {
    // The description says the coded size and a clean aperture the host's (which many players
    // ignore): for codecs whose own size cannot say the host's (4:2:0 H.264 and HEVC crop only
    // in steps of 2; Sorenson Video's decoder takes the size from each frame).
    CleanAperture,
    // The description says the host's size and the decoder crops the coded blocks to it: Hap's
    // textures and Cinepak's strips are whole 4 × 4 blocks, the picture the description's size.
    DecoderCrops,
    // The description and each frame's header say the host's width (ProRes: the format codes
    // whole 16-pixel macroblocks at any width, but prores_ks mis-codes the last columns of an
    // odd width, so it is given one column more, the last repeated, and the header corrected).
    FrameHeaderWidth,
};

constexpr int kNoLargest = 1 << 30;

// The sizes the encoder codes, as coded (after the padding to its multiples).
struct SizeLimits {
    int minWidth = 1;
    int minHeight = 1;
    int maxWidth = kNoLargest;
    int maxHeight = kNoLargest;
    // A picture with a side below `narrowSide` is coded in small blocks, which bounds its other
    // side by `narrowLongest` (0: no such bound).
    int narrowSide = 0;
    int narrowLongest = 0;
};

// One codec: what it is called, the encoder it runs on and everything that differs between
// codecs in how that encoder is set up. Adding a codec is adding a row.
struct CodecEntry {
    OSType type;                   // the sample description's codec type
    Component id;                  // what SCSpatialSettings.codec names; stable across builds
    const char* name;              // what a user is shown, and the description's compressor name
    const char* encoder;           // libavcodec encoder name
    AVPixelFormat pixelFormat;     // what the encoder is fed for an opaque picture
    AVPixelFormat alphaPixelFormat = AV_PIX_FMT_NONE;  // with depth 32; NONE when the codec drops alpha
    ColourCoding colour = ColourCoding::Rgb;
    QualityControl quality = QualityControl::NoControl;
    int profile = -1;              // the encoder's profile, or -1
    ConfigurationAtom configuration = ConfigurationAtom::NoAtom;
    bool temporal = false;         // has frames that depend on others (key frame rate applies)
    int blockWidth = 1;            // the coded size must be a multiple of these (beyond chroma subsampling)
    int blockHeight = 1;
    // The bitstream holds any width and height, however the chroma is subsampled (the format pads
    // its own blocks inside and the decoder crops them): only the block size above bounds it.
    bool anySize = false;
    Cropping cropping = Cropping::CleanAperture;
    // Rows are coded each on its own, against the same row of the picture before (Animation):
    // bands of rows are coded side by side and joined (engine/compressor/animation_bands.h).
    bool codedInBands = false;
    bool uncompressed = false;     // the samples are the converted pixels, with no encoder between
    bool lossless = false;         // every picture comes back exactly, whatever the quality
    std::array<EncoderOption, 2> options{};  // given on every open
    // The profile goes in the encoder's own "profile" option, which it heeds over the context's.
    bool profileAsOption = false;
    EncoderOption exactKeyFrames{};  // given when a key frame rate is asked for: key frames there only
    // May run on frame threads when left to choose the threads (pictures are then held back).
    bool frameThreads = false;
    SizeLimits size{};
};

// The entries whose encoders this FFmpeg has, in the order they are offered.
std::span<const CodecEntry> AvailableCodecs();

// The available entry for a spatial settings choice: by component id when it is not 0
// (its type must then match, or be 0), else the first of that codec type. Null: none.
const CodecEntry* FindCodec(CodecType type, Component id);

// The codec used before any settings are given.
const CodecEntry& DefaultCodec();

}  // namespace kest::engine
