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
};

struct MovieHeader {
    TimeScale timeScale = 0;
    int64_t duration = 0;
    std::vector<TrackHeader> tracks;

    const TrackHeader* TrackById(uint32_t id) const;
};

// Parses the movie atom of the file at `path`; nothing when the file has none
// or it cannot be parsed.
std::optional<MovieHeader> ReadMovieHeader(const std::string& path);

// The same on a movie atom's body already in memory (for tests and fuzzing).
std::optional<MovieHeader> ParseMovieAtomBody(const uint8_t* body, size_t size);

}  // namespace kest::engine::import
