// What a stretch of a track plays, edit by edit: a track's time (movie
// units) maps onto its media's time (media units) through its edits, and a
// stretch of the track is a run of pieces, each either silence or a stretch
// of the media. Media rates other than 1 play as 1, as FFmpeg plays them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/movie/movie_records.h"

namespace kest::engine::sound {

struct TrackPiece {
    int64_t trackStart;   // movie units, from the track's start
    int64_t trackLength;  // movie units
    bool empty;           // nothing plays: the media fields mean nothing
    int64_t mediaStart;   // media units
    int64_t mediaEnd;     // media units, one past the last
};

// The pieces of [from, from + length) in movie units, in order; only what
// lies within the track's edits. Media stretches are kept within the media.
std::vector<TrackPiece> PiecesOf(const TrackRecord& track, int64_t from, int64_t length);

}  // namespace kest::engine::sound
