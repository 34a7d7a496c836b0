// Moving sound between a movie context and files: another movie's sound into
// a movie being written, and a movie's sound track out as a WAVE file.
#pragma once

#include <cstdint>

#include "context/movie_context.h"

// Takes the first enabled sound track of the movie file at the path into a new
// sound track of a writing context that has no sound. 1 only when the sound is
// in the new track; otherwise the context is as it was.
int32_t ReadAudio(QTMovieContext* context, const char* sourcePath);

// Writes the context's sound track to a WAVE file; 1 when the conversion worked.
int32_t WriteAudio(QTMovieContext* context, const char* wavePath);
