// Compressing a host frame and appending it to the video medium.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "context/movie_context.h"

// 1 when the frame was compressed and its sample added to the video medium.
int32_t SaveFrame(QTMovieContext* context, const QTFrame* frame);

// The duration of the frame being added, in video medium units: the same for
// every frame where the medium's time scale holds the rate exactly; else the
// frames telescope in 1/600 s and frameCounter advances.
int16_t FrameDuration(QTMovieContext* context);
