// Importing: any file libavformat opens becomes a movie of the shared model,
// one track per picture or sound stream, with its media time scale, samples,
// sample descriptions and edits, so the model's own questions
// (GetTrackMedia, GetMediaTimeScale, ...) answer for it as for a movie being
// written. Plus the questions only a whole movie answers.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// Read permission only: the file is checked and its path registered under a
// new reference number, shared with the files being written (CloseMovieFile
// ends either kind). fnfErr for a path that is not an existing regular file.
OSErr OpenMovieFile(const FSSpec* file, int16_t* resRefNum, int8_t permission);
// The movie in the open file; noMovieFound (and a null movie) for a file that
// is no movie or is broken. The movie opens its own streams, so it outlives
// CloseMovieFile.
OSErr NewMovieFromFile(Movie* movie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean* dataRefWasChanged);

// An alias is a handle holding the file's FSSpec.
OSErr NewAliasMinimal(const FSSpec* target, AliasHandle* alias);
// A movie importer (non-zero) when the aliased file opens as a movie; with
// kGetMovieImporterDontConsiderGraphicsImporters a lone picture does not.
OSErr GetMovieImporterForDataRef(OSType dataRefType, Handle dataRef, int32_t flags, Component* importer);

void GetMovieBox(Movie movie, Rect* box);
TimeScale GetMovieTimeScale(Movie movie);
Track GetMovieIndTrackType(Movie movie, int32_t index, OSType trackType, int32_t flags);

}  // namespace kest::engine
