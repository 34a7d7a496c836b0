// The movie toolbox's drawing operations. Only movies read from a file draw;
// for a movie being written they do nothing and report success.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

void SetMovieGWorld(Movie movie, GWorldPtr port, GDHandle device);
void SetMovieTimeValue(Movie movie, TimeValue newTime);
// Draws the picture at the movie's time into its world; codecErr when the
// picture could not be decoded.
OSErr UpdateMovie(Movie movie);
void MoviesTask(Movie movie, int32_t maxMilliSecToUse);

}  // namespace kest::engine
