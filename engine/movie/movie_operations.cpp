/*
 * Builds and edits the tree of movie, tracks and media that callers see as plain pointers. A movie
 * comes first, then a track in it, then the track's one media; the media takes up time in the
 * track once InsertMediaIntoTrack adds an edit for it. Edits lie end to end in movie units while
 * media times count in the media's own scale, so inserting converts between the two. Nothing here
 * locks the records, so calls on one movie must not overlap.
 */
#include "engine/movie/movie_operations.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "engine/movie/sample_description_records.h"

namespace kest::engine {
namespace {

using movie::Edit;

// Durations are summed in 64 bits; one too long for a TimeValue reads as its maximum instead of
// wrapping.
TimeValue Clamped(int64_t value) {
    return TimeValue(std::clamp<int64_t>(value, 0, std::numeric_limits<TimeValue>::max()));
}

uint64_t NextMediaSerial() {
    // The first serial is 1, so the 0 a fresh MediaRecord starts with is not a serial in use.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// Movie units that `mediaDuration` media units last at `rate`, rounded up so
// the edit never cuts the media's last sample short.
int64_t MovieUnits(int64_t mediaDuration, TimeScale mediaScale, TimeScale movieScale, Fixed rate) {
    const int64_t numerator = mediaDuration * movieScale;
    // At normal speed whole-number arithmetic keeps this exact: 1001 units at scale 30000 in a
    // movie of scale 600 make 20.02, rounded up to 21.
    if (rate == fixed1) return (numerator + mediaScale - 1) / mediaScale;
    // At twice fixed1 the same 1001 units last half as long, 10.01, which becomes 11. The rate
    // must be above 0.
    return int64_t(std::ceil(double(numerator) * fixed1 / (double(mediaScale) * rate)));
}

// Media units that `movieUnits` of an edit cover.
int64_t MediaUnits(int64_t movieUnits, TimeScale mediaScale, TimeScale movieScale, Fixed rate) {
    return int64_t(double(movieUnits) * mediaScale * rate / (double(movieScale) * fixed1));
}

// Splits the edits so that one begins exactly at `at` (movie units) and
// returns its position; an edit list shorter than `at` is padded with an
// empty edit.
size_t EditBoundaryAt(TrackRecord& track, int64_t at) {
    const TimeScale mediaScale = track.media->timeScale;
    const TimeScale movieScale = track.movie->timeScale;
    int64_t start = 0;
    // With edits of 100 and 50 units and `at` 120, the second is cut into 20 and 30 and position 2
    // is returned.
    for (size_t i = 0; i < track.edits.size(); ++i) {
        Edit& edit = track.edits[i];
        if (at == start) return i;
        if (at < start + edit.trackDuration) {
            Edit tail = edit;
            const int64_t head = at - start;
            edit.trackDuration = head;
            tail.trackDuration -= head;
            // The tail starts as much further into the media as the head plays; an empty edit
            // keeps its −1.
            if (tail.mediaTime >= 0) tail.mediaTime += MediaUnits(head, mediaScale, movieScale, edit.rate);
            track.edits.insert(track.edits.begin() + std::ptrdiff_t(i + 1), tail);
            return i + 1;
        }
        start += edit.trackDuration;
    }
    if (at > start) track.edits.push_back(Edit{at - start, -1, fixed1});
    return track.edits.size();
}

}  // namespace

Movie NewEmptyMovie() {
    try {
        auto movie = std::make_unique<MovieRecord>();
        movie->creationTime = movie->modificationTime = movie::CurrentMacTime();
        // Ownership crosses the C surface here and comes back in DisposeMovie.
        return movie.release();
    } catch (...) {
        return nullptr;
    }
}

void DisposeMovie(Movie movie) { std::unique_ptr<MovieRecord> adopted(movie); }

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) {
    if (movie == nullptr) return nullptr;
    try {
        auto track = std::make_unique<TrackRecord>();
        track->movie = movie;
        track->id = movie->nextTrackId;
        track->width = width;
        track->height = height;
        track->volume = volume;
        track->creationTime = track->modificationTime = movie::CurrentMacTime();
        movie->tracks.push_back(std::move(track));
        // Counted up only once the track is stored, so a failure uses up no id. Disposing of a
        // track does not lower it, so ids are not reused.
        ++movie->nextTrackId;
        return movie->tracks.back().get();
    } catch (...) {
        return nullptr;
    }
}

void DisposeMovieTrack(Track track) {
    if (track == nullptr || track->movie == nullptr) return;
    // Samples of its media that never reached the file go with it.
    std::erase_if(track->movie->unlanded,
                  [track](const auto& waiting) { return waiting.media == track->media.get(); });
    auto& tracks = track->movie->tracks;
    // This frees the track and its media, so the waiting samples had to be matched by media
    // pointer before it.
    std::erase_if(tracks, [track](const auto& held) { return held.get() == track; });
}

TimeValue GetTrackDuration(Track track) { return track == nullptr ? 0 : Clamped(track->Duration()); }

Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType) {
    // A track takes one media and keeps it, and a time scale of 0 would make MovieUnits divide by
    // zero.
    if (track == nullptr || track->media != nullptr || timeScale <= 0 || dataRef != nullptr) return nullptr;
    if (mediaType != VideoMediaType && mediaType != SoundMediaType) return nullptr;
    try {
        auto media = std::make_unique<MediaRecord>();
        media->track = track;
        media->serial = NextMediaSerial();
        media->mediaType = mediaType;
        media->timeScale = timeScale;
        media->creationTime = media->modificationTime = movie::CurrentMacTime();
        track->media = std::move(media);
        return track->media.get();
    } catch (...) {
        return nullptr;
    }
}

Media GetTrackMedia(Track track) { return track == nullptr ? nullptr : track->media.get(); }

TimeScale GetMediaTimeScale(Media media) { return media == nullptr ? 0 : media->timeScale; }

TimeValue GetMediaDuration(Media media) { return media == nullptr ? 0 : Clamped(media->Duration()); }

int32_t GetMediaSampleCount(Media media) {
    if (media == nullptr) return 0;
    return int32_t(std::min<uint32_t>(media->SampleCount(), std::numeric_limits<int32_t>::max()));
}

OSErr SetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle description) {
    if (media == nullptr) return invalidMedia;
    const auto count = int32_t(media->descriptions.size());
    // Indexes count from 1: with two descriptions, 1 and 2 replace, 3 appends and 4 is refused.
    if (index < 1 || index > count + 1) return paramErr;
    try {
        // Filled in apart from the list, so a refused description leaves the existing ones as they
        // were.
        movie::SampleDescription taken;
        if (const OSErr err = movie::TakeSampleDescription(media->mediaType, description, &taken); err != noErr) {
            return err;
        }
        if (index == count + 1) {
            media->descriptions.push_back(std::move(taken));
        } else {
            media->descriptions[size_t(index - 1)] = std::move(taken);
        }
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr BeginMediaEdits(Media media) {
    if (media == nullptr) return invalidMedia;
    media->editing = true;
    return noErr;
}

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
    if (track == nullptr || track->movie == nullptr) return invalidTrack;
    if (track->media == nullptr) return invalidMedia;
    if (mediaDuration < 0 || mediaRate <= 0 || trackStart < -1) return paramErr;
    if (mediaDuration == 0) return noErr;
    const MediaRecord& media = *track->media;
    // The duration includes samples still on their way to the file, so an edit may already cover
    // them. The 64-bit sum keeps start plus length from overflowing.
    if (mediaTime < 0 || int64_t(mediaTime) + mediaDuration > media.Duration()) return paramErr;
    try {
        const int64_t at = trackStart == -1 ? track->Duration() : int64_t(trackStart);
        const Edit inserted{MovieUnits(mediaDuration, media.timeScale, track->movie->timeScale, mediaRate),
                            mediaTime, mediaRate};
        // Room first, so the edits are left alone if memory runs out.
        track->edits.reserve(track->edits.size() + 2);
        // This adds at most one edit, a split-off tail or padding, and the insert below adds
        // another: the two places reserved.
        const size_t position = EditBoundaryAt(*track, at);
        track->edits.insert(track->edits.begin() + std::ptrdiff_t(position), inserted);
        track->modificationTime = movie::CurrentMacTime();
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

}  // namespace kest::engine
