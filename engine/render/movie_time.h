// Where a movie time falls in a track: through the track's edits to a time
// in its media, or into an empty edit. Before the movie's start the first
// edit holds; past its end, the last picture of the last edit that shows one.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/movie/movie_records.h"

namespace kest::engine::render {

// The media time shown at `movieTime` (movie units), or nothing in an empty edit.
std::optional<int64_t> MediaTimeAt(const TrackRecord& track, TimeScale movieScale, TimeScale mediaScale,
                                   int64_t movieTime);

}  // namespace kest::engine::render
