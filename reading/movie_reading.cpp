/*
 * Opens a movie into a context that can deliver pictures, and fetches single frames from it by
 * index. Opening points the movie's drawing at an offscreen world, keeps the first enabled sound
 * and visual tracks with copies of their descriptions, and records the middle time of each frame
 * shown. Fetching a frame picks a movie time, from that record or else from the average rate,
 * makes the movie draw there and copies the offscreen pixels out. The context must therefore be
 * fully opened before frames are asked for, and it owns what opening gathered.
 */
#include "reading/movie_reading.h"

#include <cmath>

#include "boundary/start_up.h"
#include "context/frame_transfer.h"
#include "quicktime/operations.h"
#include "reading/frames_shown.h"
#include "reading/movie_probe.h"

namespace {

// A copy of the medium's first sample description, or null when no handle could be had.
Handle CopyFirstDescription(Media media) {
    // Starts as an empty block that GetMediaSampleDescription resizes to fit, since descriptions
    // vary in length with their extensions. The caller owns the handle. A non-null result does not
    // prove that it was filled, so its size has to be checked before fields are read.
    Handle description = NewHandle(0);
    if (description != nullptr) GetMediaSampleDescription(media, 1, description);
    return description;
}

// A depth of 32 says the pictures carry alpha; 'v408' pictures carry it by
// their definition (Cb Y' Cr A in every pixel) whatever depth the writer
// gave (libquicktime writes 24).
bool DescriptionHasAlpha(ImageDescriptionHandle description) {
    // The depth field lies near the end of the 86-byte record, so a shorter block must not be read
    // as one. The test comes first in the && below, which keeps both field reads from happening on
    // an empty or cut-off description.
    const bool complete = GetHandleSize(reinterpret_cast<Handle>(description)) >= int32_t(sizeof(ImageDescription));
    return complete && ((*description)->depth == 32 || (*description)->cType == FourCC("v408"));
}

}  // namespace

// Finds the movie time at the middle of a frame when frames are evenly spaced. With a scale of 600
// and 30 frames per second, index 2 gives 20 × 2.5 = 50, halfway through the frame lasting from 40
// to 60. Returns false, leaving the time untouched, only when the result does not fit a TimeValue.
// A negative index is not refused here: index -1 gives -10.
bool FrameTime(TimeScale movieTimeScale, double frameRate, int32_t index, TimeValue* time) {
    const double exact = (double(movieTimeScale) / frameRate) * (double(index) + 0.5);
    // A rate of 0 or not-a-number, as comes from media without samples or duration, ends up here
    // and is answered with the movie's start instead of a failure.
    if (!std::isfinite(exact)) {
        *time = 0;
        return true;
    }
    // The range is tested after the fraction is dropped, so 2147483647.9 still fits. The test must
    // come before the cast, because converting a double outside the integer's range is undefined
    // in C++.
    const double truncated = std::trunc(exact);
    if (truncated < -2147483648.0 || truncated > 2147483647.0) return false;
    *time = TimeValue(truncated);
    return true;
}

// Returns a context the caller must close, or null with everything released. A movie without an
// enabled visual track still opens, and so does one without sound. What has to be undone on
// failure grows with each step: first nothing, then the file, then the file and the bare context,
// and once the movie exists, CloseContext for the whole.
QTMovieContext* OpenMovieForReading(const char* path) {
    if (!PathFitsContext(path)) return nullptr;
    if (EnsureQuickTime() <= 0) return nullptr;
    FSSpec spec;
    NativePathNameToFSSpec(path, &spec, 0);
    int16_t refNum = 0;
    if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) return nullptr;
    QTMovieContext* context = NewMovieContext(path);
    if (context == nullptr) {
        CloseMovieFile(refNum);
        return nullptr;
    }
    context->movieRefNum = refNum;
    if (NewMovieFromFile(&context->movie, refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr) {
        // There is no movie yet, so the file is closed by hand and the context merely freed; later
        // failures go through CloseContext instead.
        CloseMovieFile(refNum);
        FreeMovieContext(context);
        return nullptr;
    }
    GetMovieBox(context->movie, &context->movieBox);
    context->width = context->movieBox.right;
    context->height = context->movieBox.bottom;
    // Rect lists top, left, bottom, right, so the height comes before the width. Both values came
    // from 16-bit edges of the movie box, so narrowing them back loses nothing.
    const Rect bounds{0, 0, int16_t(context->height), int16_t(context->width)};
    GWorldPtr world = nullptr;
    // Failing to get a world does not fail the open: tracks and descriptions are still gathered,
    // and GetMovieFrame answers 0 for a context that has no world.
    if (QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0) == noErr) {
        context->offscreen = world;
    }
    // Ties the movie's drawing to the world that GetMovieFrame copies from, so it has to be in
    // place before the first frame is drawn.
    SetMovieGWorld(context->movie, context->offscreen, GetGWorldDevice(context->offscreen));

    // Sound is looked up before video because a missing visual track ends the function early with
    // a usable context; in the other order a sound-only movie would come back without its sound
    // track.
    context->soundTrack = GetMovieIndTrackType(context->movie, 1, AudioMediaCharacteristic,
                                               kEnabledTrackOfCharacteristic);
    if (context->soundTrack != nullptr) {
        context->soundMedia = GetTrackMedia(context->soundTrack);
        context->soundDesc = reinterpret_cast<SoundDescriptionHandle>(CopyFirstDescription(context->soundMedia));
        if (context->soundDesc == nullptr) {
            CloseContext(context);
            return nullptr;
        }
    }

    context->videoTrack = GetMovieIndTrackType(context->movie, 1, VisualMediaCharacteristic,
                                               kEnabledTrackOfCharacteristic);
    // The frame rate, time scale and frame middles are not filled in on this path, as there are no
    // pictures to time.
    if (context->videoTrack == nullptr) return context;
    context->videoMedia = GetTrackMedia(context->videoTrack);
    context->videoDesc = reinterpret_cast<ImageDescriptionHandle>(CopyFirstDescription(context->videoMedia));
    if (context->videoDesc == nullptr) {
        CloseContext(context);
        return nullptr;
    }
    const TimeValue duration = GetMediaDuration(context->videoMedia);
    if (DescriptionHasAlpha(context->videoDesc)) context->sourceHasAlpha = 1;
    const TimeScale timeScale = GetMediaTimeScale(context->videoMedia);
    const int32_t count = GetMediaSampleCount(context->videoMedia);
    context->frameRate = AverageFrameRate(count, timeScale, duration);
    // The movie's scale, not the media's, since SetMovieTimeValue counts in movie units. The two
    // may differ, whereas the rate above is in frames per second and fits either.
    context->movieTimeScale = GetMovieTimeScale(context->movie);
    const FramesShown frames = StepFramesShown(context->videoTrack);
    // The context takes over the allocated array, so it is not released here. If stepping ran out
    // of memory the array is null and the count 0, and the movie still opens with each index timed
    // from the average rate.
    context->frameMiddles = frames.middles;
    context->framesShown = frames.count;
    return context;
}

// Returns 1 when a picture was copied into the caller's frame and 0 when the arguments, the time
// or the update did not allow it. Each call moves the movie's current time, so the context carries
// state from one call to the next, but indexes may be asked for in any order.
int32_t GetMovieFrame(QTMovieContext* context, int32_t index, QTFrame* frame) {
    if (!IsReadingContext(context) || frame == nullptr || frame->pixels == nullptr) return 0;
    if (context->offscreen == nullptr) return 0;
    // A frame the track shows is aimed at its middle; an index past them goes
    // on from the average rate, as computed.
    TimeValue time = 0;
    // With three frames shown, indexes 0 to 2 read their recorded middles, which holds for uneven
    // frames too. Index 3 at scale 600 and 30 frames per second is computed as 20 × 3.5 = 70.
    // Negative indexes also take the computed path, as the first test keeps them away from the
    // array.
    if (index >= 0 && index < context->framesShown) {
        time = context->frameMiddles[index];
    } else if (!FrameTime(context->movieTimeScale, context->frameRate, index, &time)) {
        return 0;
    }
    // These steps depend on their order: the time is set, UpdateMovie marks the picture as needing
    // to be redrawn, and MoviesTask does the drawing into the offscreen world. Copying any earlier
    // would hand out the previous frame's pixels.
    SetMovieTimeValue(context->movie, time);
    if (UpdateMovie(context->movie) != noErr) return 0;
    MoviesTask(context->movie, 0);
    CopyOffscreenToFrame(context->offscreen, context->sourceHasAlpha, frame);
    return 1;
}
