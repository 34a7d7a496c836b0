// What a file is, without making a context: whether an importer takes it, or
// its size, frame count and frame rate.
#pragma once

#include <cstdint>

#include "quicktime/types.h"

struct MovieInfo {
    int32_t wantTiming;  // in: 1 when the frame count or rate is wanted
    int32_t width;
    int32_t height;
    int32_t frameCount;
    double frameRate;
    double unitValue;  // 1.0 when an enabled visual track was found
};

// 1 when QuickTime has a movie importer for the file (the file is not opened).
int32_t ProbeImporter(const char* path);

// Opens the movie read-only and fills `info`; 1 when the movie could be made.
int32_t ProbeMovieInfo(const char* path, MovieInfo* info);

// Frames per second over a whole medium: count × scale ÷ duration, formed in
// double precision so the product cannot overflow.
double AverageFrameRate(int32_t sampleCount, TimeScale timeScale, TimeValue duration);
