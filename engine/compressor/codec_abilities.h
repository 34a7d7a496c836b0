// What a codec of the table can do, asked before any sequence begins: whether it codes a
// picture of a given size (and if not, why, in words a user can be shown), and which of the
// settings' controls change what it makes. Whoever refuses a movie's size or offers a choice of
// codecs and qualities asks here, so what is offered is what the encoder then does.
#pragma once

#include <string>
#include <vector>

#include "engine/compressor/codec_table.h"
#include "quicktime/types.h"

namespace kest::engine {

struct SizeCheck {
    bool codes = false;
    std::string reason;   // why it does not, naming the codec; empty when it does
    int widthMultiple = 1;   // the coded size is a multiple of these (chroma subsampling, blocks)
    int heightMultiple = 1;
    // The size the codec codes: the one asked, or the next multiples, the host's picture then
    // at its top left (never resized).
    int codedWidth = 0;
    int codedHeight = 0;
    bool padded = false;  // the coded size is larger than the one asked
    // The size the sample description says: the coded size where a clean aperture crops it
    // (padded, Cropping::CleanAperture), else the one asked.
    int describedWidth = 0;
    int describedHeight = 0;
};

// Whether `codec` codes width × height pictures, with alpha (depth 32) or without.
SizeCheck CheckCodedSize(const CodecEntry& codec, int width, int height, bool alpha = false);

struct CodecControls {
    // The named qualities (codecMinQuality ... codecLosslessQuality) that each code differently
    // from the named quality below them, lowest first; empty when quality changes nothing.
    std::vector<CodecQ> spatialQualities;
    // The same for the temporal quality, which the frames between key frames are coded at.
    std::vector<CodecQ> temporalQualities;
    bool keyFrameRate = false;  // has frames that depend on others: a key frame rate applies
    bool lossless = false;      // every picture comes back exactly, whatever the quality
    bool keepsAlpha = false;    // depth 32 keeps the picture's alpha
};

CodecControls ControlsOf(const CodecEntry& codec);

}  // namespace kest::engine
