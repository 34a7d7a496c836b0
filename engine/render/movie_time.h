// Where a movie time falls in a track: through the track's edits to a time
// in its media, or into an empty edit. Before the movie's start the first
// edit holds; past its end, the last picture of the last edit that shows one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "engine/movie/movie_records.h"

namespace kest::engine::render {

// The media time shown at `movieTime` (movie units), or nothing in an empty edit.
std::optional<int64_t> MediaTimeAt(const TrackRecord& track, TimeScale movieScale, TimeScale mediaScale,
                                   int64_t movieTime);

// Where a media's frames start, in media units: the start of the frame shown
// at a media time, and the start of the one shown after it (nothing for the last).
struct FrameSpan {
    int64_t start;
    std::optional<int64_t> next;
};

// The frames a track shows, as movie times (the first whole movie unit at
// which each shows), found edit by edit the way MediaTimeAt maps times.
class FrameSteps {
public:
    template <class Spans>
    FrameSteps(const TrackRecord& track, TimeScale movieScale, TimeScale mediaScale, Spans&& spanAt)
        : track_(track), movieScale_(movieScale), mediaScale_(mediaScale), spanAt_(std::forward<Spans>(spanAt)) {}

    // The first movie time after `time` (at it too, with `edgeOk`) at which a
    // frame starts to show, a new edit's first frame included; nothing past the last.
    std::optional<int64_t> Next(int64_t time, bool edgeOk) const;
    // Movie units the frame starting to show at `start` shows for: up to the
    // next frame, or to the end of its edit.
    int64_t DurationFrom(int64_t start) const;

private:
    // The fewest movie units of an edit at `rate` that reach `mediaUnits` into it.
    int64_t MovieUnitsReaching(int64_t mediaUnits, Fixed rate) const;

    const TrackRecord& track_;
    TimeScale movieScale_;
    TimeScale mediaScale_;
    std::function<FrameSpan(int64_t)> spanAt_;
};

}  // namespace kest::engine::render
