// Appending the host's uncompressed sound to a movie being written.
#pragma once

#include <cstdint>

#include "context/movie_context.h"

// Adds the whole sample frames of the host's sound so far: a block may end
// within a sample frame, whose start then waits for the next block (and is
// dropped if the movie is closed first).
// 1 when the sound medium took them; 0 when it refused, or the movie has no sound of its own.
int32_t SaveAudio(QTMovieContext* context, const void* bytes, int32_t byteCount);
