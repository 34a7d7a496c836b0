/*
 * Answers questions about a file on disk and gives back whatever it opened or allocated before
 * returning, so no context outlives a call. Both probes first make sure QuickTime is started, then
 * turn the path into a file record. One asks only whether an importer can be found through an
 * alias to the file; the other opens the movie and reads its size and, on request, its timing.
 * Frame counts come from stepping through the visual track, while the rate comes from the media's
 * own totals and is shared with the reading side.
 */
#include "reading/movie_probe.h"

#include "boundary/start_up.h"
#include "quicktime/operations.h"
#include "reading/frames_shown.h"

// 300 samples over 6000 units at 600 units per second give 300 × 600 ÷ 6000 = 30.0. A zero
// duration does not trap: floating-point division yields infinity or, with no samples either,
// not-a-number, and FrameTime turns both into time 0.
double AverageFrameRate(int32_t sampleCount, TimeScale timeScale, TimeValue duration) {
    return double(sampleCount) * double(timeScale) / double(duration);
}

// The answer rests on the component the search stores, not on an error code: importer starts at 0,
// and a search that stores nothing reads as "no importer".
int32_t ProbeImporter(const char* path) {
    if (EnsureQuickTime() <= 0) return 0;
    if (path == nullptr) return 0;
    FSSpec spec;
    NativePathNameToFSSpec(path, &spec, 0);
    AliasHandle alias = nullptr;
    NewAliasMinimal(&spec, &alias);
    Component importer = 0;
    GetMovieImporterForDataRef(rAliasType, alias, kGetMovieImporterDontConsiderGraphicsImporters, &importer);
    // The alias belongs to this function and is needed only for the search, so it is released
    // before the answer is formed.
    if (alias != nullptr) DisposeHandle(alias);
    return importer != 0 ? 1 : 0;
}

// The caller must pass a real info record with wantTiming already set. Fields are written only as
// they become known: on failure none is touched, and without an enabled visual track the frame
// count, rate and unitValue keep what the caller put there. Preset them to tell those cases apart.
int32_t ProbeMovieInfo(const char* path, MovieInfo* info) {
    if (EnsureQuickTime() <= 0) return 0;
    if (path == nullptr) return 0;
    FSSpec spec;
    NativePathNameToFSSpec(path, &spec, 0);
    int16_t refNum = 0;
    if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) return 0;
    Movie movie = nullptr;
    if (NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr) {
        // The file is already open at this point, so this early exit has to close it; the failed
        // open above has nothing to undo.
        CloseMovieFile(refNum);
        return 0;
    }
    Rect box{};
    GetMovieBox(movie, &box);
    // The right and bottom edges are taken as the size, just as OpenMovieForReading does, so a
    // probe and a reading context report the same numbers for one movie.
    info->width = box.right;
    info->height = box.bottom;
    // Stepping through the frames takes a call per frame, so it is done only on request, and only
    // the exact value 1 counts as one.
    if (info->wantTiming == 1) {
        Track track = GetMovieIndTrackType(movie, 1, VisualMediaCharacteristic, kEnabledTrackOfCharacteristic);
        if (track != nullptr) {
            info->unitValue = 1.0;
            Media media = GetTrackMedia(track);
            const TimeScale timeScale = GetMediaTimeScale(media);
            const TimeValue duration = GetMediaDuration(media);
            const int32_t count = GetMediaSampleCount(media);
            // The frames the movie shows, which the reading side indexes: not the
            // media's samples, some of which an edit may leave unshown.
            FramesShown frames = StepFramesShown(track);
            // Only the count is wanted here; the array of middles that came with it is released at
            // once. A count of 0 can also mean that memory ran out while stepping.
            info->frameCount = frames.count;
            ReleaseFramesShown(&frames);
            // Sample count, scale and duration all describe the media, so they belong together. If
            // an edit shows only 100 of 300 samples, frameCount is 100 but the rate is still
            // worked out from the 300 samples and the whole media duration.
            info->frameRate = AverageFrameRate(count, timeScale, duration);
        }
    }
    // The track and media were obtained from this movie and must not be used once it is disposed
    // of, so this comes after the last question about them.
    DisposeMovie(movie);
    CloseMovieFile(refNum);
    return 1;
}
