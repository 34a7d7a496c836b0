// The frames a movie's visual track shows, found by stepping from frame to
// frame as a player steps: what the frame count and a frame's index mean, for
// movies whose frames start late, come unevenly or are cut by edits alike.
#pragma once

#include <cstdint>

#include "quicktime/types.h"

// The movie time in the middle of each frame the track shows, in order.
struct FramesShown {
    TimeValue* middles;  // malloc'd, `count` entries; null when there are none
    int32_t count;
};

// Steps through every frame the track shows. The count is 0 (and nothing is
// held) for a track that shows none or when memory runs out.
FramesShown StepFramesShown(Track track);

// Releases what StepFramesShown gave and sets it to none.
void ReleaseFramesShown(FramesShown* frames);
