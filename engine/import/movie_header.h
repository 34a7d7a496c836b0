// What a QuickTime or MPEG-4 file's movie atom says that libavformat does not
// pass on: the movie's time scale, each track's header (enabled flag, size,
// matrix), its edit list, its media header and its sample description entries
// exactly as stored. Parsed from a bounded copy of the movie atom; every
// child is checked against its parent's size, and a malformed atom ends the
// parse of its parent without touching anything outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/source_file.h"
#include "engine/movie/movie_records.h"

namespace kest::engine::import {

struct TrackHeader {
    uint32_t id = 0;
    bool enabled = true;
    Fixed width = 0;
    Fixed height = 0;
    int32_t matrix[9] = {fixed1, 0, 0, 0, fixed1, 0, 0, 0, 0x40000000};
    bool hasEdits = false;
    std::vector<movie::Edit> edits;  // movie units / media units, as the file holds them
    OSType handler = 0;              // 'vide', 'soun', ...
    TimeScale mediaTimeScale = 0;
    int64_t mediaDuration = 0;
    std::vector<std::vector<uint8_t>> descriptionEntries;  // whole stsd entries, big-endian
    // The sample table's timing: durations (stts) and composition offsets
    // (ctts, signed), each as runs of samples sharing a value.
    struct TimingRun {
        uint32_t count;
        int64_t value;
    };
    std::vector<TimingRun> durations;
    std::vector<TimingRun> compositionOffsets;
    // The sample size table's header (stsz): its count, and the size every
    // sample has when it gives one (0: each has its own, in the table).
    uint64_t sampleCount = 0;
    uint32_t constantSampleSize = 0;
    // The sync samples (stss), 1-based and ascending; without one every sample is a sync sample.
    bool hasSyncTable = false;
    std::vector<uint32_t> syncSamples;
};

struct MovieHeader {
    TimeScale timeScale = 0;
    int64_t duration = 0;
    // The movie's samples are in fragments after it (it holds an `mvex`):
    // its own sample tables are empty.
    bool fragmented = false;
    std::vector<TrackHeader> tracks;
    uint64_t fileSize = 0;  // of the file the header was read from; 0 when parsed from memory

    const TrackHeader* TrackById(uint32_t id) const;
};

// True when a track's sample table claims more samples than the file's bytes
// can hold (a small file declaring millions of samples of a fixed size): the
// demuxer would index every sample claimed, gigabytes for a file of kilobytes.
// Sound samples may be sample frames smaller than a byte once compressed, so
// theirs are held to a looser bound.
bool ClaimsMoreThanTheFileHolds(const MovieHeader& header);

// Parses the movie atom of the file (or of the file at `path`); nothing when the file has none
// or it cannot be parsed.
// With `tracksAlone` the tracks come back even when the movie header itself
// is unusable (a time scale of 0, say): enough to check what their sample
// tables claim.
std::optional<MovieHeader> ReadMovieHeader(const SourceFile& file, bool tracksAlone = false);
std::optional<MovieHeader> ReadMovieHeader(const std::string& path, bool tracksAlone = false);

// The same on a movie atom's body already in memory (for tests and fuzzing).
std::optional<MovieHeader> ParseMovieAtomBody(const uint8_t* body, size_t size);

}  // namespace kest::engine::import
