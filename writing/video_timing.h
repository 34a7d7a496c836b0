// How a movie's frames are counted in time: the video medium's time scale,
// and how many of its units each frame lasts.
#pragma once

#include <cstdint>

#include "quicktime/types.h"

struct VideoTiming {
    TimeScale timeScale;
    // Units every frame lasts; 0 where the frames telescope in 1/600 s
    // (each ends at trunc((n + 1) × 600 / rate)).
    int32_t unitsPerFrame;
};

// 29.97 counts in 1/2997 s and any rate whose frames last whole 600ths in
// 1/600 s. Any other rate that a ratio of integers holds exactly (n,
// n × 1000 / 1001, a decimal of up to three places) gets a time scale in
// which every frame lasts the same whole number of units; the rest telescope.
VideoTiming ChooseVideoTiming(double frameRate);
