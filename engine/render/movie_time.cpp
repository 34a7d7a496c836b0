#include "engine/render/movie_time.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/numbers/saturated.h"

namespace kest::engine::render {
namespace {

// Media units covered by `movieUnits` of an edit played at `rate`.
int64_t MediaUnits(int64_t movieUnits, TimeScale movieScale, TimeScale mediaScale, Fixed rate) {
    if (rate == fixed1) return av_rescale_rnd(movieUnits, mediaScale, movieScale, AV_ROUND_DOWN);
    return SaturatedFromDouble(double(movieUnits) * mediaScale * rate / (double(movieScale) * fixed1));
}

// A track without edits shows its whole media from time 0.
std::vector<movie::Edit> EditsOf(const TrackRecord& track, TimeScale movieScale, TimeScale mediaScale) {
    if (!track.edits.empty()) return track.edits;
    if (track.media == nullptr || track.media->Duration() <= 0) return {};
    return {movie::Edit{av_rescale_rnd(track.media->Duration(), movieScale, mediaScale, AV_ROUND_UP), 0, fixed1}};
}

}  // namespace

int64_t FrameSteps::MovieUnitsReaching(int64_t mediaUnits, Fixed rate) const {
    if (mediaUnits <= 0) return 0;
    if (rate == fixed1) return av_rescale_rnd(mediaUnits, movieScale_, mediaScale_, AV_ROUND_UP);
    auto units = int64_t(std::ceil(double(mediaUnits) * movieScale_ * fixed1 / (double(mediaScale_) * rate)));
    while (MediaUnits(units, movieScale_, mediaScale_, rate) < mediaUnits) ++units;
    while (units > 0 && MediaUnits(units - 1, movieScale_, mediaScale_, rate) >= mediaUnits) --units;
    return units;
}

std::optional<int64_t> FrameSteps::Next(int64_t time, bool edgeOk) const {
    if (movieScale_ <= 0 || mediaScale_ <= 0) return std::nullopt;
    int64_t start = 0;
    for (const movie::Edit& edit : EditsOf(track_, movieScale_, mediaScale_)) {
        const int64_t end = start + edit.trackDuration;
        const bool shows = edit.mediaTime >= 0 && edit.trackDuration > 0 && edit.rate > 0;
        if (shows && end > time) {
            if (start > time || (start == time && edgeOk)) {
                // A frame begun before the edit shows only its tail there: the
                // edit's first frame is the next one, where one starts inside it.
                const FrameSpan first = spanAt_(edit.mediaTime);
                if (first.start < edit.mediaTime && first.next) {
                    const int64_t next = start + MovieUnitsReaching(*first.next - edit.mediaTime, edit.rate);
                    if (next < end) return next;
                }
                return start;
            }
            // `time` lies inside this edit: the frame shown there, then the one after it.
            const int64_t into = time - start;
            const FrameSpan span = spanAt_(edit.mediaTime + MediaUnits(into, movieScale_, mediaScale_, edit.rate));
            if (edgeOk && start + MovieUnitsReaching(span.start - edit.mediaTime, edit.rate) == time) return time;
            if (span.next) {
                const int64_t next = start + MovieUnitsReaching(*span.next - edit.mediaTime, edit.rate);
                if (next < end) return next;
            }
        }
        start = end;
    }
    return std::nullopt;
}

int64_t FrameSteps::DurationFrom(int64_t start) const {
    if (const std::optional<int64_t> next = Next(start, false)) {
        // The next frame may belong to a later edit, after an empty one: this frame shows until its own edit ends.
        int64_t editStart = 0;
        for (const movie::Edit& edit : EditsOf(track_, movieScale_, mediaScale_)) {
            const int64_t editEnd = editStart + edit.trackDuration;
            if (start < editEnd) return std::min(*next, editEnd) - start;
            editStart = editEnd;
        }
        return *next - start;
    }
    int64_t end = 0;
    for (const movie::Edit& edit : EditsOf(track_, movieScale_, mediaScale_)) {
        end += edit.trackDuration;
        if (start < end) return end - start;
    }
    return 0;
}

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
