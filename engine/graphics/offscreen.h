// Offscreen graphics worlds: a block of "BGRA" pixels and the pixel map that
// describes it, plus the device record QuickTime hands out with each world.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

OSErr QTNewGWorld(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds, CTabHandle colours,
                  GDHandle device, uint32_t flags);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreen);
GDHandle GetGWorldDevice(GWorldPtr offscreen);
Boolean LockPixels(PixMapHandle pixMap);
void UnlockPixels(PixMapHandle pixMap);
Ptr GetPixBaseAddr(PixMapHandle pixMap);
void DisposeGWorld(GWorldPtr offscreen);

}  // namespace kest::engine
