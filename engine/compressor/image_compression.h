// The image compression manager's question that comes before any compressing:
// whether a codec codes pictures of a size at all, and how large a sample of
// one can be.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// noErr, with the largest sample's size, when the codec of the table named by
// cType and codec codes srcRect's size at colorDepth (32: with alpha);
// noCodecErr when this FFmpeg has no such codec; codecErr when the codec
// cannot code that size.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, int16_t colorDepth, CodecQ quality,
                            CodecType cType, Component codec, int32_t* size);

}  // namespace kest::engine
