// The movie toolbox's operations on movies, tracks and media in memory:
// making them, editing them and asking about them. Every one catches what
// goes wrong inside and answers with an error code or a null object.
#pragma once

#include "engine/movie/movie_records.h"
#include "quicktime/types.h"

namespace kest::engine {

// A movie of no tracks in the default time scale; null when memory ran out.
// The caller owns it until DisposeMovie.
Movie NewEmptyMovie();
void DisposeMovie(Movie movie);

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume);
void DisposeMovieTrack(Track track);
TimeValue GetTrackDuration(Track track);

// Only 'vide' and 'soun' media, with their data in the movie's own file (a
// null data reference); null for anything else.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType);
Media GetTrackMedia(Track track);
TimeScale GetMediaTimeScale(Media media);
TimeValue GetMediaDuration(Media media);
int32_t GetMediaSampleCount(Media media);
// Replaces description `index`, or adds it when `index` is one past the last.
OSErr SetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle description);
OSErr BeginMediaEdits(Media media);
// EndMediaEdits waits for samples still on their way to the file, so it is
// one of the movie file operations.

// Puts `mediaDuration` media units from `mediaTime` on into the track at
// `trackStart` (movie units; −1 for the track's end), shifting what was there
// later. An empty stretch before `trackStart` becomes an empty edit.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate);

}  // namespace kest::engine
