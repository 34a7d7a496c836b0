// The ImageDescription a compression sequence hands out: QuickTime's 86-byte
// record in native byte order, then the codec's extension atoms in file byte
// order, all counted in idSize.
#pragma once

#include "engine/compressor/frame_encoder.h"
#include "quicktime/types.h"

namespace kest::engine {

// A new handle the caller owns; noErr, or memFullErr with *description null.
ComponentResult MakeImageDescription(const FrameEncoder& encoder, ImageDescriptionHandle* description);

}  // namespace kest::engine
