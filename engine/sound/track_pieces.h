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

// How long the movie really plays, in movie units: where the last media
// stretch of any track ends, each stretch as long as the media it shows (an
// edit may claim far more time than its media holds). Edits that show
// nothing after that play nothing worth keeping.
int64_t PlayedLength(const MovieRecord& movie);

}  // namespace kest::engine::sound
