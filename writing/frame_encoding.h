// Compressing a host frame and appending it to the video medium.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "context/movie_context.h"

// 1 when the frame was compressed and its sample added to the video medium.
int32_t SaveFrame(QTMovieContext* context, const QTFrame* frame);

// The duration of the frame being added, in video medium units; advances
// frameCounter when the frame rate is not one of the five with a fixed duration.
int16_t FrameDuration(QTMovieContext* context);
