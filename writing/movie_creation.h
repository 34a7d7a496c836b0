// Creating a movie file with a video track ready for compressed frames and,
// when asked for, a sound track ready for uncompressed samples.
#pragma once

#include <cstdint>

#include "boundary/kest_qt.h"
#include "context/movie_context.h"

// The writing context of the new movie, or null. Arguments that would give a
// broken movie are refused before anything is acquired or any file touched.
QTMovieContext* CreateMovieForWriting(const char* path, const QTFrame* firstFrame, double frameRate,
                                      int32_t channels, int32_t sampleRate, int32_t bitsPerSample);

// True when a movie can be made of these arguments: a path that fits, a first
// frame of 1 to 32767 pixels each way, a frame rate whose frames last from 1
// to 32767 units of 1/600 s, and (with sound) a channel count the sound
// description can hold, a sample rate and 8, 16, 24 or 32 bits a sample.
bool CreationArgumentsAreValid(const char* path, const QTFrame* firstFrame, double frameRate,
                               int32_t channels, int32_t sampleRate, int32_t bitsPerSample);

// The video medium's time scale (see ChooseVideoTiming).
TimeScale VideoTimeScale(double frameRate);
