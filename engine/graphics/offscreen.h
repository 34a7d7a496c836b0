// Offscreen graphics worlds: a block of "BGRA" pixels and the pixel map that
// describes it, plus the device record QuickTime hands out with each world.
#pragma once

#include "engine/memory/pixel_block.h"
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

// The engine's own: a picture made elsewhere, width × height "BGRA" pixels
// row after row with no gaps, when that is exactly the world's size, becomes the world's pixels in place of a copy, and the world's
// old block comes back in `pixels`. Only unlocked pixels move; false, and
// nothing changes, otherwise.
bool ExchangeGWorldPixels(GWorldPtr offscreen, int width, int height, PixelBlock& pixels);

}  // namespace kest::engine
