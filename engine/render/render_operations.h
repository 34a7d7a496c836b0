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
// Frame stepping: with nextTimeMediaSample, the first movie time after `time`
// (or at it, with nextTimeEdgeOK) at which the track starts to show a frame,
// and how long (movie units) that frame shows; −1 and 0 when none does. The
// frames are those the track shows, after its edits, in presentation order.
// Forward only (a negative rate finds nothing), and only for tracks of movies
// read from a file.
void GetTrackNextInterestingTime(Track track, int16_t interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);

}  // namespace kest::engine
