#include "engine/compressor/image_compression.h"

#include <algorithm>
#include <cstdint>

#include "engine/compressor/codec_abilities.h"
#include "engine/compressor/codec_table.h"

namespace kest::engine {

OSErr GetMaxCompressionSize(PixMapHandle, const Rect* srcRect, int16_t colorDepth, CodecQ, CodecType cType,
                            Component codec, int32_t* size) {
    if (srcRect == nullptr || size == nullptr) return paramErr;
    const CodecEntry* entry = FindCodec(cType, codec);
    if (entry == nullptr) return noCodecErr;
    const SizeCheck check =
        CheckCodedSize(*entry, srcRect->right - srcRect->left, srcRect->bottom - srcRect->top, colorDepth == 32);
    if (!check.codes) return codecErr;
    // No codec of the table makes more than the raw pixels and a header, whatever the quality.
    constexpr int64_t kHeaderRoom = 64 * 1024;
    const int64_t largest = int64_t(check.codedWidth) * check.codedHeight * 4 + kHeaderRoom;
    *size = int32_t(std::min<int64_t>(largest, INT32_MAX));
    return noErr;
}

}  // namespace kest::engine
