// The standard image compressor ("scdi", "imag"): compression settings held per
// instance, a settings "dialog" that confirms them without a window, and
// compression sequences that turn BGRA pictures into samples.
#pragma once

#include <memory>

#include "quicktime/types.h"

struct ComponentInstanceRecord;

namespace kest::engine {

std::unique_ptr<ComponentInstanceRecord> MakeStandardCompressor();

ComponentResult SCGetInfo(ComponentInstance ci, OSType infoType, void* info);
ComponentResult SCSetInfo(ComponentInstance ci, OSType infoType, void* info);
ComponentResult SCSetTestImagePixMap(ComponentInstance ci, PixMapHandle testPixMap, Rect* testRect,
                                     int16_t testFlags);
ComponentResult SCRequestSequenceSettings(ComponentInstance ci);
ComponentResult SCCompressSequenceBegin(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        ImageDescriptionHandle* description);
ComponentResult SCCompressSequenceFrame(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                        Handle* data, int32_t* dataSize, int16_t* notSyncFlag);
ComponentResult SCCompressSequenceEnd(ComponentInstance ci);

}  // namespace kest::engine
