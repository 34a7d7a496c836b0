// The WAVE movie exporter ("spit", "WAVE"): a movie's sound track, whatever
// its codec, written as integer PCM in a WAVE file. What is written is what
// the track's segments play, silence for its empty stretches.
//
// Without a sample description of its own the exporter keeps the track's
// rate and channels, and its sample size where the track holds integer PCM;
// anything else (compressed or floating-point sound) becomes 16-bit.
#pragma once

#include <memory>

#include "engine/components/component_instance.h"
#include "quicktime/types.h"

namespace kest::engine {

std::unique_ptr<ComponentInstanceRecord> MakeWaveExporter();

// The rate, channels and sample size of the sound description become the
// file's; a null description brings back the defaults. Sound only.
ComponentResult MovieExportSetSampleDescription(MovieExportComponent exporter, SampleDescriptionHandle description,
                                                OSType mediaType);

// Writes `onlyTrack` (or the movie's first enabled sound track) as a WAVE
// file; "WAVE" files only, through a WAVE exporter or, with none given, one
// of default settings. On failure nothing is left at the path.
OSErr ConvertMovieToFile(Movie movie, Track onlyTrack, FSSpec* outputFile, OSType fileType, OSType creator,
                         ScriptCode script, int16_t* resId, int32_t flags, ComponentInstance userComp);

}  // namespace kest::engine
