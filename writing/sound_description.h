// The sound description of a movie's own, uncompressed sound.
//
// The host's samples go into the movie unchanged, so the description says
// exactly how they are laid out: 8-bit offset binary ("raw "), 16-bit
// little-endian ("sowt"), 24- and 32-bit little-endian ("in24"/"in32" with
// the little-endian flag), and for rates a 16.16 field cannot hold, a
// version-2 "lpcm" description with a floating-point rate.
#pragma once

#include <cstdint>

#include "quicktime/types.h"

constexpr int32_t kLargestVersion1Rate = 65535;

// A new handle holding the description in native byte order (extension atoms
// after it in file byte order, counted in descSize), or null when memory ran out.
SoundDescriptionHandle NewSoundDescription(int32_t channels, int32_t sampleRate, int32_t bitsPerSample);

// The time scale of sound described this way: one unit per sample frame.
TimeScale SoundTimeScale(SoundDescriptionHandle description);
