/*
 * Forwards toolbox calls to a movie's renderer and answers frame-stepping queries from its frame
 * index. The renderer belongs to the imported movie, so the world and time set by one call are
 * there for the next. Stepping needs no renderer: it builds its steps afresh from the track's
 * edits on each call. Exceptions end here, as an error code from UpdateMovie and silently
 * elsewhere.
 */
#include "engine/render/render_operations.h"

#include <algorithm>
#include <limits>

#include "engine/import/imported_movie.h"
#include "engine/render/movie_renderer.h"
#include "engine/render/movie_time.h"

namespace kest::engine {
namespace {

// The movie's renderer, made the first time the movie is drawn or told where to draw.
render::MovieRenderer* RendererOf(Movie movie) {
    if (movie == nullptr || movie->imported == nullptr) return nullptr;
    auto& renderer = movie->imported->renderer;
    // If the constructor throws, the pointer stays null and the next call tries again.
    if (renderer == nullptr) renderer.reset(new render::MovieRenderer(*movie));
    return renderer.get();
}

// The result refers to the track and to `imported`, so it must not outlive them. The caller has
// already ruled out a null media and an empty index.
render::FrameSteps StepsOf(const MovieRecord& movie, const import::ImportedTrack& imported) {
    const MediaRecord& media = *imported.track->media;
    return render::FrameSteps(*imported.track, movie.timeScale, media.timeScale, [&imported](int64_t mediaTime) {
        const import::FrameIndex& index = imported.index;
        const size_t shown = index.FrameAt(imported.StreamTime(mediaTime));
        render::FrameSpan span{imported.MediaTime(index.Presented(shown).pts), std::nullopt};
        if (shown + 1 < index.Count()) span.next = imported.MediaTime(index.Presented(shown + 1).pts);
        return span;
    });
}

}  // namespace

void GetTrackNextInterestingTime(Track track, int16_t interestingTimeFlags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration) {
    if (interestingTime != nullptr) *interestingTime = -1;
    if (interestingDuration != nullptr) *interestingDuration = 0;
    // Only the sign of `rate` counts; zero steps forward too.
    if (track == nullptr || track->movie == nullptr || track->movie->imported == nullptr || rate < 0) return;
    if ((interestingTimeFlags & nextTimeMediaSample) == 0) return;
    const import::ImportedTrack* imported = track->movie->imported->Find(track);
    if (imported == nullptr || imported->index.Empty() || track->media == nullptr) return;
    try {
        const render::FrameSteps steps = StepsOf(*track->movie, *imported);
        // With equal time scales, no edits and frames 20 units long, time 0 gives 20, or 0 with
        // nextTimeEdgeOK; time 5 gives 20 either way.
        const std::optional<int64_t> next = steps.Next(time, (interestingTimeFlags & nextTimeEdgeOK) != 0);
        constexpr int64_t kLargest = std::numeric_limits<TimeValue>::max();
        // A start too large for TimeValue counts as none, where a cast would change it.
        if (!next || *next > kLargest) return;
        if (interestingTime != nullptr) *interestingTime = TimeValue(*next);
        if (interestingDuration != nullptr) {
            *interestingDuration = TimeValue(std::clamp<int64_t>(steps.DurationFrom(*next), 0, kLargest));
        }
    } catch (...) {
    }
}

void SetMovieGWorld(Movie movie, GWorldPtr port, GDHandle) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->SetWorld(port);
    } catch (...) {
    }
}

void SetMovieTimeValue(Movie movie, TimeValue newTime) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->SetTime(newTime);
    } catch (...) {
    }
}

OSErr UpdateMovie(Movie movie) {
    if (movie == nullptr) return invalidMovie;
    try {
        render::MovieRenderer* renderer = RendererOf(movie);
        return renderer == nullptr ? noErr : renderer->Update();
    } catch (...) {
        return memFullErr;
    }
}

void MoviesTask(Movie movie, int32_t) {
    try {
        if (render::MovieRenderer* renderer = RendererOf(movie)) renderer->Task();
    } catch (...) {
    }
}

}  // namespace kest::engine
