// The movie toolbox's operations that touch a movie file being written:
// creating it, streaming samples into it, adding the movie and closing it.
#pragma once

#include "quicktime/types.h"

namespace kest::engine {

// Creates the file and a new empty movie whose samples go into it. An old
// file is replaced with createMovieFileDeleteCurFile (else dupFNErr), but only
// when the new one is closed whole: until then it is written beside. A file a
// movie is being written into is dupFNErr whatever the flags. No resource
// fork is ever made. On failure nothing is left at the path and the outputs
// are 0 / null.
OSErr CreateMovieFile(const FSSpec* file, OSType creator, ScriptCode script, int32_t createFlags,
                      int16_t* resRefNum, Movie* newMovie);

// Writes `numberOfSamples` samples of size / numberOfSamples bytes each,
// `durationPerSample` media units each, into the movie's file and enters them
// in the media. A description that matches none of the media's becomes a new
// one. Nothing is entered when the write fails. A data handle marked as a
// sample in making is entered at once and lands when made; its size and
// sync flag come from the made sample.
OSErr AddMediaSample(Media media, Handle dataIn, int32_t inOffset, uint32_t size,
                     TimeValue durationPerSample, SampleDescriptionHandle description,
                     int32_t numberOfSamples, int16_t sampleFlags, TimeValue* sampleTime);

// Ends the media's editing once every sample given so far is in the file;
// the media's failure, if one of its samples could not be made or written.
OSErr EndMediaEdits(Media media);

// Writes the movie atom into the data fork of the movie's own open file.
OSErr AddMovieResource(Movie movie, int16_t resRefNum, int16_t* resId, ConstStr255Param resName);

// The file's first write error, if any: a file that failed somewhere along
// the way is never reported as closed cleanly.
OSErr CloseMovieFile(int16_t resRefNum);

}  // namespace kest::engine
