#include "reading/frames_shown.h"

#include <algorithm>
#include <cstdlib>

#include "quicktime/operations.h"

FramesShown StepFramesShown(Track track) {
    FramesShown frames{nullptr, 0};
    if (track == nullptr) return frames;
    int32_t capacity = 0;
    TimeValue start = 0;
    TimeValue duration = 0;
    // The first frame may show at time 0 or after an empty edit; each next one
    // starts after the one before.
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &start, &duration);
    while (start >= 0 && frames.count < INT32_MAX) {
        if (frames.count == capacity) {
            const int32_t grown = capacity < 1024 ? 1024 : (capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2);
            auto* larger = static_cast<TimeValue*>(std::realloc(frames.middles, size_t(grown) * sizeof(TimeValue)));
            if (larger == nullptr) {
                ReleaseFramesShown(&frames);
                return frames;
            }
            frames.middles = larger;
            capacity = grown;
        }
        // The middle of the frame: within it whatever the movie's and the media's time scales.
        frames.middles[frames.count++] = TimeValue(std::min<int64_t>(int64_t(start) + duration / 2, INT32_MAX));
        TimeValue next = -1;
        GetTrackNextInterestingTime(track, nextTimeMediaSample, start, fixed1, &next, &duration);
        if (next <= start) break;  // the end, or a track that does not move on
        start = next;
    }
    return frames;
}

void ReleaseFramesShown(FramesShown* frames) {
    std::free(frames->middles);
    frames->middles = nullptr;
    frames->count = 0;
}
