// Segments of one track put into another: the sound of a movie read from a
// file becoming part of a movie being written. The movie written must stand
// on its own, so the sound's data goes into its own file: PCM as it is (with
// the source's description when that says what the bytes are), AAC timed in
// sample frames as its packets with the source's description and `esds`,
// anything else decoded to 32-bit float PCM, its description saying so.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// Puts `srcDuration` units of the source track from `srcIn` on (the source
// movie's time scale) into the destination track at `dstIn` (the
// destination movie's time scale). Sound tracks only. noErr only when the
// sound is in the destination track; on failure its edits are unchanged.
OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn);

}  // namespace kest::engine
