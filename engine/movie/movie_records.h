// The movie model behind QuickTime's Movie, Track and Media references: what
// a movie is, whether it is being written into a file or was read from one.
// A movie owns its tracks, a track owns its media; the file a movie's samples
// live in is named by its reference number, never held, so closing the file
// and disposing of the movie may come in either order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/movie/sample_table.h"
#include "engine/samples/unlanded_samples.h"
#include "quicktime/types.h"

namespace kest::engine::movie {

// A sample description as QuickTime hands it around: the record in native
// byte order, followed by its extension atoms in file order, exactly the bytes
// its size field counts.
struct SampleDescription {
    std::vector<uint8_t> record;
};

// One segment of a track: `trackDuration` movie units showing the media from
// `mediaTime` on (−1: nothing shown) at `rate`.
struct Edit {
    int64_t trackDuration;
    int64_t mediaTime;
    Fixed rate;
};

// Seconds since midnight, 1 January 1904, as the movie headers count time.
uint64_t CurrentMacTime();
// What CurrentMacTime reads: the system's clock, or one put in its place (a test that compares
// whole files needs headers stamped with times that do not change). Null: the system's again.
using MacClock = uint64_t (*)();
void SetMacClock(MacClock clock);

}  // namespace kest::engine::movie

namespace kest::engine::import {
// What a movie read from a file keeps beside the shared model: the file it
// came from, its streams' indexes and its renderer. Declared and destroyed in
// engine/import/, so the model needs nothing of FFmpeg.
struct ImportedMovie;
struct ImportedMovieDeleter {
    void operator()(ImportedMovie* imported) const;
};
}  // namespace kest::engine::import

struct MediaRecord {
    TrackRecord* track = nullptr;
    uint64_t serial = 0;  // unique for the process: tells media apart after one is gone
    OSType mediaType = 0;
    TimeScale timeScale = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    std::vector<kest::engine::movie::SampleDescription> descriptions;
    kest::engine::movie::SampleTable samples;
    uint64_t sampleBytes = 0;  // the bytes of `samples`, all together
    bool editing = false;
    // Samples given but not yet in the file (and so not in `samples`): they
    // count in the media's duration and sample count all the same.
    uint32_t unlandedCount = 0;
    int64_t unlandedDuration = 0;
    // The first sample that could not be made or written fails the media:
    // later samples and the finish report it.
    OSErr failure = noErr;

    int64_t Duration() const { return samples.Duration() + unlandedDuration; }
    uint32_t SampleCount() const { return samples.SampleCount() + unlandedCount; }
};

struct TrackRecord {
    MovieRecord* movie = nullptr;
    uint32_t id = 0;
    Fixed width = 0;
    Fixed height = 0;
    int16_t volume = 0;
    bool enabled = true;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    std::vector<kest::engine::movie::Edit> edits;
    std::unique_ptr<MediaRecord> media;

    int64_t Duration() const;  // movie units: the edits end to end
};

struct MovieRecord {
    // QuickTime's own default: 600 divides evenly by the common frame rates.
    static constexpr TimeScale kDefaultTimeScale = 600;

    TimeScale timeScale = kDefaultTimeScale;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    int16_t dataFile = 0;  // reference number of the open file samples go to; 0 for none
    uint32_t nextTrackId = 1;
    std::vector<std::unique_ptr<TrackRecord>> tracks;
    // Set only for a movie read from a file.
    std::unique_ptr<kest::engine::import::ImportedMovie, kest::engine::import::ImportedMovieDeleter> imported;
    // Declared after the tracks, so it goes first: its entries point at media.
    kest::engine::samples::UnlandedQueue unlanded;

    int64_t Duration() const;  // movie units: the longest track
};
