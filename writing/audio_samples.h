// Appending the host's uncompressed sound to a movie being written.
#pragma once

#include <cstdint>

#include "context/movie_context.h"

// Adds the block's whole sample frames; a trailing partial frame is dropped.
// 1 when the sound medium took them; 0 when it refused, or the movie has no sound of its own.
int32_t SaveAudio(QTMovieContext* context, const void* bytes, int32_t byteCount);
