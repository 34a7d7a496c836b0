/*
 * Lays a track's edits end to end in movie units, cuts each against the stretch asked for, and
 * converts the edits that show media into media units. PlayedLength runs the same walk over whole
 * tracks and converts the media found back into movie units, keeping the furthest end. Both only
 * read the records they are given.
 */
#include "engine/sound/track_pieces.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "engine/numbers/saturated.h"

namespace kest::engine::sound {

std::vector<TrackPiece> PiecesOf(const TrackRecord& track, int64_t from, int64_t length) {
    std::vector<TrackPiece> pieces;
    if (track.media == nullptr || track.movie == nullptr || length <= 0 || from < 0) return pieces;
    const int64_t movieScale = track.movie->timeScale;
    const int64_t mediaScale = track.media->timeScale;
    const int64_t mediaDuration = track.media->Duration();
    if (movieScale <= 0 || mediaScale <= 0) return pieces;
    const int64_t to = SaturatedSum(from, length);
    int64_t editStart = 0;
    for (const movie::Edit& edit : track.edits) {
        const int64_t editEnd = SaturatedSum(editStart, edit.trackDuration);
        const int64_t start = std::max(from, editStart);
        const int64_t end = std::min(to, editEnd);
        if (start < end) {
            TrackPiece piece{start, end - start, edit.mediaTime < 0, 0, 0};
            if (!piece.empty) {
                // Rounded to the nearest unit: an edit's length in movie units
                // was itself rounded from the media's.
                const auto toMedia = [&](int64_t movieUnits) {
                    return av_rescale_rnd(movieUnits, mediaScale, movieScale, AV_ROUND_NEAR_INF);
                };
                // Both ends are measured from the edit's start, so neighbouring stretches round to
                // the same meeting point. With scales 600 and 48000, an edit at 600 with mediaTime
                // 1000 and a stretch from 900: 300 movie units are 24000 media units, so
                // mediaStart is 25000.
                piece.mediaStart = std::min(SaturatedSum(edit.mediaTime, toMedia(start - editStart)), mediaDuration);
                piece.mediaEnd = std::min(SaturatedSum(edit.mediaTime, toMedia(end - editStart)), mediaDuration);
                // An edit that starts at or past the media's end is clamped to nothing; it keeps
                // its track time as silence.
                if (piece.mediaEnd <= piece.mediaStart) piece.empty = true;
            }
            pieces.push_back(piece);
        }
        editStart = editEnd;
        if (editStart >= to) break;
    }
    return pieces;
}

int64_t PlayedLength(const MovieRecord& movie) {
    int64_t played = 0;
    for (const auto& track : movie.tracks) {
        if (track->media == nullptr || track->media->timeScale <= 0 || movie.timeScale <= 0) continue;
        for (const TrackPiece& piece : PiecesOf(*track, 0, track->Duration())) {
            if (piece.empty) continue;
            // Rounding up keeps a last partial unit: 1001 media units at 48000 are 12.51 units at
            // 600, so 13; the minimum below stops this passing the piece's own end.
            const int64_t shown = av_rescale_rnd(piece.mediaEnd - piece.mediaStart, movie.timeScale,
                                                 track->media->timeScale, AV_ROUND_UP);
            played = std::max(played, SaturatedSum(piece.trackStart, std::min(piece.trackLength, shown)));
        }
    }
    return played;
}

}  // namespace kest::engine::sound
