#include "engine/render/movie_time.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

#include "engine/numbers/saturated.h"

namespace kest::engine::render {
namespace {

// Media units covered by `movieUnits` of an edit played at `rate`.
int64_t MediaUnits(int64_t movieUnits, TimeScale movieScale, TimeScale mediaScale, Fixed rate) {
    if (rate == fixed1) return av_rescale_rnd(movieUnits, mediaScale, movieScale, AV_ROUND_DOWN);
    return SaturatedFromDouble(double(movieUnits) * mediaScale * rate / (double(movieScale) * fixed1));
}

}  // namespace

std::optional<int64_t> MediaTimeAt(const TrackRecord& track, TimeScale movieScale, TimeScale mediaScale,
                                   int64_t movieTime) {
    if (movieScale <= 0 || mediaScale <= 0) return std::nullopt;
    if (track.edits.empty()) return av_rescale_rnd(std::max<int64_t>(movieTime, 0), mediaScale, movieScale, AV_ROUND_DOWN);
    const int64_t time = std::max<int64_t>(movieTime, 0);
    int64_t start = 0;
    for (const movie::Edit& edit : track.edits) {
        const int64_t end = SaturatedSum(start, edit.trackDuration);
        if (time < end) {
            if (edit.mediaTime < 0) return std::nullopt;
            return SaturatedSum(edit.mediaTime, MediaUnits(time - start, movieScale, mediaScale, edit.rate));
        }
        start = end;
    }
    // Past the end: what the last edit showing anything ended on.
    for (auto edit = track.edits.rbegin(); edit != track.edits.rend(); ++edit) {
        if (edit->mediaTime < 0 || edit->trackDuration <= 0) continue;
        const int64_t covered = MediaUnits(edit->trackDuration, movieScale, mediaScale, edit->rate);
        return SaturatedSum(edit->mediaTime, std::max<int64_t>(covered - 1, 0));
    }
    return std::nullopt;
}

}  // namespace kest::engine::render
