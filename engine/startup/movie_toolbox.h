// Starting the engine: InitializeQTML checks that the FFmpeg libraries we run
// on are the ones we were built for and quiets their logging (the library
// never logs); EnterMovies readies the movie toolbox once that has worked.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

OSErr InitializeQTML(int32_t flags);
OSErr EnterMovies();
bool MoviesEntered();

}  // namespace kest::engine
