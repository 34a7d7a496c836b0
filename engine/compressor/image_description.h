// The ImageDescription a compression sequence hands out: QuickTime's 86-byte
// record in native byte order, then the codec's extension atoms in file byte
// order, all counted in idSize.
#pragma once

#include "engine/compressor/frame_encoder.h"
#include "quicktime/types.h"

namespace kest::engine {

// Fills *description, resizing the handle it holds, or making one when it holds null; the handle
// is the caller's either way. noErr, or memFullErr with the handle unchanged.
ComponentResult FillImageDescription(const FrameEncoder& encoder, ImageDescriptionHandle* description);

}  // namespace kest::engine
