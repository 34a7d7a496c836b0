// The only ways pixels pass between a host frame and an offscreen world. Both
// copy the top-left area the two have in common; each side keeps its own row
// length, and pixels outside the area are left alone.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "quicktime/types.h"

// All four bytes of each pixel go unchanged. Always 1.
int32_t CopyFrameToOffscreen(GWorldPtr offscreen, const QTFrame* frame);

// Blue, green and red go unchanged; alpha too when the source has alpha,
// else it becomes 255 (opaque).
void CopyOffscreenToFrame(GWorldPtr offscreen, int32_t sourceHasAlpha, QTFrame* frame);
