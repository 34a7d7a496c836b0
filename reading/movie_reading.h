// A reading run: open a movie file, draw any frame into the host's frame, close.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "context/movie_context.h"

// The reading context for the movie file at the path, or null.
QTMovieContext* OpenMovieForReading(const char* path);

// Draws frame `index` of those the movie shows, in the order it shows them,
// into the host's frame; 0 (frame untouched) when the movie could not be
// brought up to date or the time cannot be expressed.
int32_t GetMovieFrame(QTMovieContext* context, int32_t index, QTFrame* frame);

// The movie time aimed at for an index past the frames shown, from the
// average rate: the middle of the frame, so the time
// lands inside it whatever the movie's and the medium's time scales. False
// when that time leaves 32 bits. A rate of 0 or not finite gives time 0.
bool FrameTime(TimeScale movieTimeScale, double frameRate, int32_t index, TimeValue* time);
