// A reading run: what opening a movie asks of QuickTime and keeps in the
// context, what it refuses, and which frame each index draws. The fake draws
// the index of the frame shown at the movie's time into every pixel, so a test
// sees exactly which frame landed in the host's buffer.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "library/library_test.h"

namespace {

using Names = std::vector<std::string>;

// The depth goes into the image description, from which the context works out whether the source
// has alpha.
fake::TrackScript Video(TimeScale scale, std::vector<TimeValue> durations, int16_t depth = 24, bool enabled = true) {
    fake::TrackScript video;
    video.mediaTimeScale = scale;
    video.sampleDurations = std::move(durations);
    video.description = fake::ImageDescriptionBytes(depth);
    video.enabled = enabled;
    return video;
}

// Four samples of one unit each, with the track's length scripted separately as 1200. The sample
// rate in the description is 16.16 fixed point, hence the shift of an unsigned 44100.
fake::TrackScript Sound(bool enabled = true) {
    fake::TrackScript sound;
    sound.characteristic = AudioMediaCharacteristic;
    sound.mediaTimeScale = 44100;
    sound.sampleDurations = fake::Durations(4, 1);
    sound.description = fake::SoundDescriptionBytes(44100u << 16);
    sound.trackDuration = 1200;
    sound.enabled = enabled;
    return sound;
}

// The frame index the fake drew: blue is its low byte, green its high byte.
int32_t Stamp(const HostFrame& host) { return int16_t(host.pixels[0] | (host.pixels[1] << 8)); }

// Differs from the red 0x5A the fake puts into a drawn frame, so a drawn pixel cannot pass for an
// untouched one.
constexpr uint8_t kUntouched = 0x77;

// Looks at every byte of the buffer, so even one pixel copied before a refusal makes it false.
bool Untouched(const HostFrame& host) {
    return std::all_of(host.pixels.begin(), host.pixels.end(), [](uint8_t b) { return b == kUntouched; });
}

class MovieReadingTest : public LibraryTest {
protected:
    // A movie of `frames` samples of `each` units at the media scale, in a movie of `movieScale`.
    QTMovieContext* OpenVideo(int32_t frames, TimeValue each, TimeScale mediaScale, TimeScale movieScale,
                              int16_t depth = 24) {
        // The script must be complete before QTOpenMovie runs, because the tracks, the rate and
        // the frames shown are read while opening. The caller owns the returned context and closes
        // it with QTCloseMovie.
        fake::MovieScript& script = qt.files["/in.mov"];
        script.timeScale = movieScale;
        script.tracks = {Video(mediaScale, fake::Durations(frames, each), depth)};
        return QTOpenMovie("/in.mov");
    }
    // The test framework builds a new fixture for each test, so the buffer starts filled with
    // kUntouched and holds nothing drawn by an earlier test.
    HostFrame host{4, 2, kUntouched};
};

// ---- opening ----------------------------------------------------------------------------

TEST_F(MovieReadingTest, OpeningAsksForTheBoxAnOffscreenAndBothTracks) {
    fake::MovieScript& script = qt.files["/in.mov"];
    script.box = {0, 0, 48, 64};
    // Video stands before sound in the movie, yet the audio track is searched for first; the
    // expected order of calls comes from the library, not from the tracks.
    script.tracks = {Video(2997, fake::Durations(1000, 100)), Sound()};
    QTMovieContext* context = QTOpenMovie("/in.mov");
    ASSERT_NE(context, nullptr);
    // Last, the frames shown are stepped through: the first, each next one, and the step that finds no more.
    Names expected{"NativePathNameToFSSpec", "OpenMovieFile", "NewMovieFromFile", "GetMovieBox", "QTNewGWorld",
                   "GetGWorldDevice", "SetMovieGWorld", "GetMovieIndTrackType", "GetTrackMedia", "NewHandle",
                   "GetMediaSampleDescription", "GetMovieIndTrackType", "GetTrackMedia", "NewHandle",
                   "GetMediaSampleDescription", "GetMediaDuration", "GetHandleSize", "GetMediaTimeScale",
                   "GetMediaSampleCount", "GetMovieTimeScale"};
    // 1000 frames and the final step that finds no more.
    expected.insert(expected.end(), 1001, "GetTrackNextInterestingTime");
    EXPECT_EQ(qt.NamesFrom("NativePathNameToFSSpec"), expected);
    EXPECT_EQ(context->framesShown, 1000);
    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, "/in.mov");
    EXPECT_EQ(qt.Only("OpenMovieFile").args[2], fsRdPerm);
    EXPECT_EQ(qt.Only("NewMovieFromFile").args[4], newMovieActive);
    const fake::Call& world = qt.Only("QTNewGWorld");
    EXPECT_EQ(world.args[1], k32BGRAPixelFormat);
    // The color table, the device and the flags are all left at zero.
    EXPECT_EQ(std::vector<int64_t>(world.args.begin() + 3, world.args.end()), (std::vector<int64_t>{0, 0, 0}));
    const auto searches = qt.Find("GetMovieIndTrackType");
    EXPECT_EQ(searches[0]->args[1], 1);
    EXPECT_EQ(searches[0]->args[2], AudioMediaCharacteristic);
    EXPECT_EQ(searches[0]->args[3], movieTrackCharacteristic | movieTrackEnabledOnly);
    EXPECT_EQ(searches[1]->args[2], VisualMediaCharacteristic);
    EXPECT_EQ(searches[1]->args[3], movieTrackCharacteristic | movieTrackEnabledOnly);
    // The handles start empty because GetMediaSampleDescription resizes the one it is given to fit
    // the description.
    for (const fake::Call* handle : qt.Find("NewHandle")) EXPECT_EQ(handle->args[0], 0);
    const auto descriptions = qt.Find("GetMediaSampleDescription");
    // Description indices start at 1, so this is the media's first description. The two checks
    // after it show that the handles filled here are the very ones the context keeps.
    EXPECT_EQ(descriptions[0]->args[1], 1);
    EXPECT_EQ(descriptions[0]->args[2], int64_t(reinterpret_cast<intptr_t>(context->soundDesc)));
    EXPECT_EQ(descriptions[1]->args[2], int64_t(reinterpret_cast<intptr_t>(context->videoDesc)));

    // The movie draws into the context's offscreen, through that offscreen's device.
    const fake::Call& setWorld = qt.Only("SetMovieGWorld");
    EXPECT_EQ(setWorld.args[1], int64_t(reinterpret_cast<intptr_t>(context->offscreen)));
    // This call is recorded by the fake as well, so the comparison of the whole call sequence has
    // to come before it.
    EXPECT_EQ(setWorld.args[2], int64_t(reinterpret_cast<intptr_t>(GetGWorldDevice(context->offscreen))));
    EXPECT_EQ(qt.MovieOf(context->movie).world, context->offscreen);

    EXPECT_STREQ(context->path, "/in.mov");
    EXPECT_EQ(context->writing, 0);
    // The file stays open as long as the context does; QTCloseMovie has to close it, which the
    // last check of this test covers.
    EXPECT_NE(context->movieRefNum, 0);
    // 1000 samples × 2997 ÷ 100000 units of media duration, a single division that gives exactly
    // the double 29.97.
    EXPECT_EQ(context->frameRate, 29.97);
    EXPECT_EQ(context->movieTimeScale, 600);
    EXPECT_EQ(context->sourceHasAlpha, 0);
    EXPECT_EQ(qt.TrackOf(context->soundTrack).characteristic, AudioMediaCharacteristic);
    EXPECT_EQ(context->soundMedia, reinterpret_cast<Media>(qt.TrackOf(context->soundTrack).media.get()));
    EXPECT_EQ((*context->soundDesc)->sampleRate, 44100u << 16);
    EXPECT_EQ(qt.TrackOf(context->videoTrack).characteristic, VisualMediaCharacteristic);
    EXPECT_EQ(context->videoMedia, reinterpret_cast<Media>(qt.TrackOf(context->videoTrack).media.get()));
    // The handle was made with size 0, so this size shows that the description was really filled
    // in.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(context->videoDesc)), int32_t(sizeof(ImageDescription)));
    // Opening for reading leaves the compressor and the channel count empty, even though this
    // movie has both a video and a sound track.
    EXPECT_EQ(context->compressor, nullptr);
    EXPECT_EQ(context->channels, 0);

    // Closing must give back all that opening acquired: the movie, the file, the offscreen and
    // both description handles.
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

struct OpenCase {
    const char* name;
    Rect box;
    std::vector<fake::TrackScript> tracks;
    int32_t width, height;
    // Each flag covers three context fields together: the track, its media and its description are
    // either all set or all null.
    bool sound, video;
    int32_t sourceHasAlpha;
    double frameRate;
    // 0 when there is no video, as in SoundOnly; the movie's time scale is kept just for a movie
    // with a video track.
    TimeScale movieTimeScale;
};

// The track is taken by value, so the caller's copy keeps its description. The result has no
// description bytes at all, which is why a depth of 32 given to Video no longer counts as alpha.
fake::TrackScript WithoutDescription(fake::TrackScript track) {
    track.description.clear();
    return track;
}

// The array reference accepts exactly four characters and the terminating zero, so a code of the
// wrong length does not compile. The track must still have its description, since the code is
// written into those bytes.
fake::TrackScript WithType(fake::TrackScript track, const char (&type)[5]) {
    const OSType code = FourCC(type);
    // Copied bytewise because the description is a plain byte buffer. Just the type changes; the
    // depth written by Video stays.
    std::memcpy(track.description.data() + offsetof(ImageDescription, cType), &code, sizeof code);
    return track;
}

// In DisabledTracksPassedOver the disabled video has depth 32 and 30 frames per second, the
// enabled one depth 24 and 5 × 600 ÷ 120 = 25, so taking the wrong track would change both the
// alpha and the rate.
const OpenCase kOpenCases[] = {
    {"VideoOnly", {0, 0, 48, 64}, {Video(600, fake::Durations(10, 20))}, 64, 48, false, true, 0, 30.0, 600},
    {"Depth32HasAlpha", {0, 0, 48, 64}, {Video(600, fake::Durations(10, 20), 32)}, 64, 48, false, true, 1, 30.0, 600},
    // Pictures of 'v408' carry alpha by their definition, whatever depth the writer gave.
    {"V408AtDepth24HasAlpha", {0, 0, 48, 64}, {WithType(Video(600, fake::Durations(10, 20)), "v408")}, 64, 48, false,
     true, 1, 30.0, 600},
    // A description too short to hold a depth is not read past its end.
    {"UnreadableDescription", {0, 0, 48, 64}, {WithoutDescription(Video(600, fake::Durations(10, 20), 32))}, 64, 48,
     false, true, 0, 30.0, 600},
    {"SoundOnly", {0, 0, 48, 64}, {Sound()}, 64, 48, true, false, 0, 0.0, 0},
    {"BoxOffOrigin", {10, 20, 130, 180}, {Video(600, fake::Durations(10, 20))}, 180, 130, false, true, 0, 30.0, 600},
    {"DisabledTracksPassedOver", {0, 0, 48, 64},
     {Sound(false), Video(600, fake::Durations(10, 20), 32, false), Video(600, fake::Durations(5, 24))}, 64, 48,
     false, true, 0, 25.0, 600},
    // 71583 × 30000 leaves 32 bits; the rate is formed in floating point.
    {"CountTimesScalePast32Bits", {0, 0, 48, 64}, {Video(30000, fake::Durations(71583, 1001))}, 64, 48, false, true,
     0, 30000.0 / 1001.0, 600},
};

class OpenMovieTest : public MovieReadingTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenMovieTest, TheContextHoldsTheMoviesSizeTracksAndRate) {
    const OpenCase& c = GetParam();
    fake::MovieScript& script = qt.files["/in.mov"];
    script.box = c.box;
    script.tracks = c.tracks;
    QTMovieContext* context = QTOpenMovie("/in.mov");
    ASSERT_NE(context, nullptr);
    // The box keeps its own origin, while width and height are its right and bottom edges. {10,
    // 20, 130, 180} therefore gives 180 by 130.
    EXPECT_EQ(context->movieBox.left, c.box.left);
    EXPECT_EQ(context->movieBox.top, c.box.top);
    EXPECT_EQ(context->width, c.width);
    EXPECT_EQ(context->height, c.height);
    ASSERT_NE(context->offscreen, nullptr);
    const Rect bounds = qt.PixMapOf(context->offscreen).bounds;
    // The offscreen starts at 0, 0 whatever the box's origin, and reaches to the box's far edges,
    // so a box away from the origin still lies wholly inside it.
    EXPECT_EQ((std::vector<int>{bounds.top, bounds.left, bounds.bottom, bounds.right}),
              (std::vector<int>{0, 0, c.height, c.width}));
    EXPECT_EQ(context->soundTrack != nullptr, c.sound);
    EXPECT_EQ(context->soundMedia != nullptr, c.sound);
    EXPECT_EQ(context->soundDesc != nullptr, c.sound);
    EXPECT_EQ(context->videoTrack != nullptr, c.video);
    EXPECT_EQ(context->videoMedia != nullptr, c.video);
    EXPECT_EQ(context->videoDesc != nullptr, c.video);
    // Without a video track there is no track to look up, so the check is skipped.
    if (c.video) {
        EXPECT_TRUE(qt.TrackOf(context->videoTrack).enabled);
    }
    EXPECT_EQ(context->sourceHasAlpha, c.sourceHasAlpha);
    EXPECT_DOUBLE_EQ(context->frameRate, c.frameRate);
    EXPECT_EQ(context->movieTimeScale, c.movieTimeScale);
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Movies, OpenMovieTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenFailure {
    const char* name;
    bool fileKnown;
    bool makesMovie;
    // Several results for one operation are used up call by call. An empty list leaves the failure
    // to fileKnown or makesMovie.
    std::vector<std::pair<const char*, int64_t>> once;  // programmed results, in order
    bool fileWasOpened;
};

class OpenMovieFailureTest : public MovieReadingTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenMovieFailureTest, GivesNullAndReleasesWhatWasAcquired) {
    const OpenFailure& c = GetParam();
    if (c.fileKnown) {
        fake::MovieScript& script = qt.files["/in.mov"];
        // Both tracks are needed so that two description handles are asked for. The sound's comes
        // first, whatever the order here.
        script.tracks = {Video(600, fake::Durations(10, 20)), Sound()};
        script.makesMovie = c.makesMovie;
    }
    for (auto [operation, result] : c.once) qt.Once(operation, result);
    // On null the caller has no context to close, so QTOpenMovie itself must have released
    // everything by the time it returns.
    EXPECT_EQ(QTOpenMovie("/in.mov"), nullptr);
    EXPECT_EQ(qt.Count("CloseMovieFile"), c.fileWasOpened ? 1 : 0);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// The last two rows fail furthest in, with the movie and the offscreen already made. For the video
// description, the 1 goes to the sound's NewHandle and the 0 to the next call, so the sound handle
// must be released as well.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenMovieFailureTest,
    ::testing::Values(OpenFailure{"MissingFile", false, true, {}, false},
                      OpenFailure{"OpenRefused", true, true, {{"OpenMovieFile", ioErr}}, false},
                      OpenFailure{"NotAMovie", true, false, {}, true},
                      OpenFailure{"MovieRefused", true, true, {{"NewMovieFromFile", invalidMovie}}, true},
                      OpenFailure{"NoHandleForTheSoundDescription", true, true, {{"NewHandle", 0}}, true},
                      OpenFailure{"NoHandleForTheVideoDescription", true, true, {{"NewHandle", 1}, {"NewHandle", 0}},
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieReadingTest, PathsThatCannotBeHeldAreRefusedBeforeAnythingIsCalled) {
    // As long as the whole capacity, which leaves no room for the terminating zero.
    const std::string tooLong(kNativePathCapacity, 'a');
    // Registers a file under the long path, so the refusal can come just from the length and not
    // from a missing file.
    qt.files[tooLong];
    EXPECT_EQ(QTOpenMovie(nullptr), nullptr);
    EXPECT_EQ(QTOpenMovie(tooLong.c_str()), nullptr);
    // No call at all is recorded, which means that the path is checked even before QuickTime is
    // started.
    EXPECT_TRUE(qt.calls.empty());
    // One byte shorter, the path and its terminating zero fit.
    const std::string longest(kNativePathCapacity - 1, 'a');
    qt.files[longest].tracks = {Video(600, fake::Durations(10, 20))};
    QTMovieContext* context = QTOpenMovie(longest.c_str());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(std::string(context->path), longest);
    QTCloseMovie(context);
}

// Without an offscreen the movie still opens, but there is nothing to draw into:
// a frame is refused and the host's frame is left as it was.
TEST_F(MovieReadingTest, AMovieWithoutAnOffscreenOpensButGivesNoFrames) {
    qt.Once("QTNewGWorld", memFullErr);
    QTMovieContext* context = OpenVideo(10, 20, 600, 600);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->offscreen, nullptr);
    // The movie's world is still set, but to null with a null device, because there is no
    // offscreen to ask for one.
    EXPECT_EQ(qt.Only("SetMovieGWorld").args[1], 0);
    EXPECT_EQ(qt.Only("SetMovieGWorld").args[2], 0);
    // The rate comes from the media and not from the offscreen, so it is right even here.
    EXPECT_EQ(context->frameRate, 30.0);
    qt.ClearCalls();
    EXPECT_EQ(QTMovieGetFrame(context, 3, &host.frame), 0);
    EXPECT_TRUE(Untouched(host));
    // The missing offscreen is noticed before the movie's time is set, so a refused frame does not
    // move the movie.
    EXPECT_TRUE(qt.calls.empty());
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// ---- drawing a frame ----------------------------------------------------------------------

struct Refusal {
    const char* name;
    // Each case is given both contexts and the frame and uses those it needs, so a single test
    // body can serve them all.
    std::function<int32_t(QTMovieContext* reading, QTMovieContext* writing, QTFrame* frame)> call;
};

const Refusal kRefusals[] = {
    {"NullContext", [](QTMovieContext*, QTMovieContext*, QTFrame* f) { return QTMovieGetFrame(nullptr, 0, f); }},
    {"WritingContext", [](QTMovieContext*, QTMovieContext* w, QTFrame* f) { return QTMovieGetFrame(w, 0, f); }},
    {"NullFrame", [](QTMovieContext* r, QTMovieContext*, QTFrame*) { return QTMovieGetFrame(r, 0, nullptr); }},
    {"NullPixels", [](QTMovieContext* r, QTMovieContext*, QTFrame* f) {
         // The pointer is put back after the call, so the frame is whole again when the test goes
         // on to check it.
         uint8_t* pixels = f->pixels;
         f->pixels = nullptr;
         const int32_t result = QTMovieGetFrame(r, 0, f);
         f->pixels = pixels;
         return result;
     }},
    {"ClosedContext", [](QTMovieContext*, QTMovieContext*, QTFrame* f) {
         // Opens a second context on the file that the test has already scripted. Once closed it
         // must be refused, although another context on the same file is still open.
         QTMovieContext* closed = QTOpenMovie("/in.mov");
         QTCloseMovie(closed);
         return QTMovieGetFrame(closed, 0, f);
     }},
};

class GetFrameRefusalTest : public MovieReadingTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GetFrameRefusalTest, GivesZeroAndTouchesNothing) {
    QTMovieContext* reading = OpenVideo(10, 20, 600, 600);
    ConfirmSettings();
    QTMovieContext* writing = Create();
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(writing, nullptr);
    qt.ClearCalls();
    EXPECT_EQ(GetParam().call(reading, writing, &host.frame), 0);
    // Counts the drawing calls by name instead of expecting no calls, because the closed-context
    // case opens and closes a movie after the list was cleared.
    EXPECT_EQ(qt.Count("SetMovieTimeValue"), 0);
    EXPECT_EQ(qt.Count("UpdateMovie"), 0);
    EXPECT_EQ(qt.Count("MoviesTask"), 0);
    EXPECT_TRUE(Untouched(host));
    // The reserved field is filled with this value beforehand; the library must leave it alone
    // when it refuses a frame, and also when it draws one.
    EXPECT_EQ(host.frame.reserved, 0xDEADBEEFu);
    // A reading context is closed with QTCloseMovie and a writing one with QTSaveClose; both are
    // needed for nothing to stay unreleased.
    QTCloseMovie(reading);
    QTSaveClose(writing);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, GetFrameRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct AlphaCase {
    int16_t depth;
    // The alpha expected in the host's frame: 255 for a source without alpha, or the 0x10 the fake
    // drew when the source carries its own.
    uint8_t alpha;
};

class GetFrameTest : public MovieReadingTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(GetFrameTest, SetsTheTimeUpdatesDrawsAndCopiesWithTheAlphaRule) {
    QTMovieContext* context = OpenVideo(10, 20, 600, 600, GetParam().depth);
    ASSERT_NE(context, nullptr);
    qt.ClearCalls();
    ASSERT_EQ(QTMovieGetFrame(context, 3, &host.frame), 1);
    // The order matters. The time is set before the update, the update before MoviesTask draws,
    // and the pixels are locked before their address is taken and unlocked after the copy.
    EXPECT_EQ(qt.Names(), (Names{"SetMovieTimeValue", "UpdateMovie", "MoviesTask", "GetGWorldPixMap", "LockPixels",
                                 "GetPixBaseAddr", "UnlockPixels"}));
    const int64_t movie = int64_t(reinterpret_cast<intptr_t>(context->movie));
    // Frame 3 starts at 3 × 20 = 60 and shows for 20 units, so its middle is 60 + 10 = 70.
    EXPECT_EQ(qt.Only("SetMovieTimeValue").args, (std::vector<int64_t>{movie, 70}));
    EXPECT_EQ(qt.Only("UpdateMovie").args, (std::vector<int64_t>{movie}));
    // A time limit of 0 lets MoviesTask service the movie once, which is enough to draw the frame.
    EXPECT_EQ(qt.Only("MoviesTask").args, (std::vector<int64_t>{movie, 0}));
    // The fake's stamp for frame 3 is blue 3, green 0, red 0x5A, alpha 0x10.
    for (size_t i = 0; i < host.pixels.size(); i += 4) {
        EXPECT_EQ((std::vector<uint8_t>(host.pixels.begin() + i, host.pixels.begin() + i + 4)),
                  (std::vector<uint8_t>{3, 0, 0x5A, GetParam().alpha}));
    }
    EXPECT_EQ(host.frame.reserved, 0xDEADBEEFu);
    EXPECT_TRUE(qt.LockBalanced());
    QTCloseMovie(context);
}

INSTANTIATE_TEST_SUITE_P(Depths, GetFrameTest, ::testing::Values(AlphaCase{24, 255}, AlphaCase{32, 0x10}),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

TEST_F(MovieReadingTest, AFailedUpdateLeavesTheFrameUntouched) {
    QTMovieContext* context = OpenVideo(10, 20, 600, 600);
    // Programmed for one call, so the second request below meets a working UpdateMovie.
    qt.Once("UpdateMovie", invalidMovie);
    EXPECT_EQ(QTMovieGetFrame(context, 3, &host.frame), 0);
    // A failed update ends the call before anything is drawn, which is what keeps old offscreen
    // contents out of the host's frame.
    EXPECT_EQ(qt.Count("MoviesTask"), 0);
    EXPECT_TRUE(Untouched(host));
    // The failure is not remembered: the next frame is drawn.
    EXPECT_EQ(QTMovieGetFrame(context, 3, &host.frame), 1);
    EXPECT_EQ(Stamp(host), 3);
    QTCloseMovie(context);
}

// ---- which frame an index draws -------------------------------------------------------------

struct Timing {
    const char* name;
    TimeScale movieScale;
    TimeScale mediaScale;
    TimeValue each;  // every sample's duration, in media units
};

// Movie and media scales rarely agree; aiming at the start of a frame lands
// just before it for most of these, so every index of each is checked.
const Timing kTimings[] = {
    {"Ntsc_Movie600_Media2997", 600, 2997, 100},  {"Ntsc_Movie2997_Media2997", 2997, 2997, 100},
    {"Ntsc_Movie1000_Media30000", 1000, 30000, 1001}, {"Seven_Movie600_Media7", 600, 7, 1},
    {"Film_Movie600_Media24000", 600, 24000, 1001}, {"Thirty_Movie600_Media600", 600, 600, 20},
};

class FrameIndexTest : public MovieReadingTest, public ::testing::WithParamInterface<Timing> {};

// The stamp read back is the index the fake really showed at the chosen time, so a time that falls
// a single unit short appears as the frame before.
TEST_P(FrameIndexTest, EveryIndexDrawsThatFrame) {
    const Timing t = GetParam();
    // Small enough for the 16 bits of the stamp, so the index can be compared without a mask.
    constexpr int32_t kFrames = 1000;
    QTMovieContext* context = OpenVideo(kFrames, t.each, t.mediaScale, t.movieScale);
    ASSERT_NE(context, nullptr);
    int32_t wrong = 0;
    for (int32_t index = 0; index < kFrames; ++index) {
        ASSERT_EQ(QTMovieGetFrame(context, index, &host.frame), 1);
        if (Stamp(host) != index) {
            ADD_FAILURE() << "index " << index << " drew frame " << Stamp(host);
            // Stops after five wrong frames, since a wrong rule for the time would otherwise
            // report hundreds.
            if (++wrong == 5) break;
        }
    }
    // And in any order: backwards from the end.
    for (int32_t index = kFrames - 1; index >= 0; index -= 37) {
        ASSERT_EQ(QTMovieGetFrame(context, index, &host.frame), 1);
        EXPECT_EQ(Stamp(host), index);
    }
    QTCloseMovie(context);
}

INSTANTIATE_TEST_SUITE_P(Timings, FrameIndexTest, ::testing::ValuesIn(kTimings),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
    TimeScale movieScale;
    TimeScale mediaScale;
    TimeValue each;
    int32_t index;
    // The middle of the frame as stepping finds it: its first whole movie unit
    // plus half the units it shows, truncated; an index outside the frames
    // shown goes by the average rate, (movie scale ÷ rate) × (index + ½).
    TimeValue time;
};

class FrameTimeTest : public MovieReadingTest, public ::testing::WithParamInterface<TimeCase> {};

// Checks the exact time passed on, where the test above checks just the frame that results from
// it; a time near an edge could still draw the right frame.
TEST_P(FrameTimeTest, TheTimeAimsAtTheMiddleOfTheFrame) {
    const TimeCase c = GetParam();
    QTMovieContext* context = OpenVideo(1000, c.each, c.mediaScale, c.movieScale);
    ASSERT_EQ(QTMovieGetFrame(context, c.index, &host.frame), 1);
    EXPECT_EQ(qt.Only("SetMovieTimeValue").args[1], c.time);
    QTCloseMovie(context);
}

// The index -1 has no frame, so the average rate is used: 20.02 × -½ = -10.01, truncated toward
// zero to -10. At 24000 ÷ 1001, frame 999 shows from 25000 to 25025, and half of 25 units is
// truncated to 12, giving 25012.
INSTANTIATE_TEST_SUITE_P(
    Times, FrameTimeTest,
    ::testing::Values(TimeCase{600, 600, 20, 0, 10}, TimeCase{600, 600, 20, 1, 30}, TimeCase{600, 600, 20, 3, 70},
                      // 600 ÷ 29.97 = 20.02002…
                      // frame 1 shows from 21 (20.02 rounded up) to 41; frame 100 from 2003 to 2023
                      TimeCase{600, 2997, 100, 1, 31}, TimeCase{600, 2997, 100, 100, 2013},
                      TimeCase{600, 2997, 100, 999, 20010}, TimeCase{600, 2997, 100, -1, -10},
                      // 600 ÷ 7 × 21 falls just below 1800, inside frame 20; frame 21 shows from 1800 to 1886.
                      TimeCase{600, 7, 1, 21, 1843}, TimeCase{2997, 2997, 100, 1, 150},
                      TimeCase{600, 24000, 1001, 999, 25012}));

struct FarCase {
    int32_t index;
    int32_t result;
    TimeValue time;  // when the result is 1
};

class FarIndexTest : public MovieReadingTest, public ::testing::WithParamInterface<FarCase> {};

// At 30 frames per second in a movie scale of 600 a frame is 20 units: index
// 107374181 aims at 2147483630, the last that 32 bits hold.
TEST_P(FarIndexTest, ATimeThatLeaves32BitsIsRefusedAndTheFrameUntouched) {
    // The movie has just 10 frames, so each index in the table lies outside them and its time
    // comes from the average rate: 20 × (index + ½).
    const FarCase c = GetParam();
    QTMovieContext* context = OpenVideo(10, 20, 600, 600);
    qt.ClearCalls();
    EXPECT_EQ(QTMovieGetFrame(context, c.index, &host.frame), c.result);
    if (c.result == 1) {
        EXPECT_EQ(qt.Only("SetMovieTimeValue").args[1], c.time);
        EXPECT_EQ(Stamp(host), -1);  // past the end: passed on as computed, nothing shown
    } else {
        // The range is checked before QuickTime is called, so the movie's time stays where it was.
        EXPECT_TRUE(qt.calls.empty());
        EXPECT_TRUE(Untouched(host));
    }
    QTCloseMovie(context);
}

// The added half makes the limits uneven. 107374182 would aim at 2147483650, just too far, while
// -107374182 gives -2147483630 and still fits; one further down, -2147483650 does not.
INSTANTIATE_TEST_SUITE_P(Indices, FarIndexTest,
                         ::testing::Values(FarCase{107374181, 1, 2147483630}, FarCase{107374182, 0, 0},
                                           FarCase{-107374182, 1, -2147483630}, FarCase{-107374183, 0, 0},
                                           FarCase{std::numeric_limits<int32_t>::max(), 0, 0},
                                           FarCase{std::numeric_limits<int32_t>::min(), 0, 0}));

TEST_F(MovieReadingTest, TheLastFramesOfADayLongMovieAreReachable) {
    constexpr int32_t kFrames = 2589408;  // 24 hours at 29.97 frames per second
    // The media duration of 258940800 units fits 32 bits, but multiplied by the movie scale of 600
    // it does not, so times near the end show whether the conversion is done in a wider type.
    QTMovieContext* context = OpenVideo(kFrames, 100, 2997, 600);
    ASSERT_NE(context, nullptr);
    for (int32_t index = kFrames - 3; index < kFrames; ++index) {
        ASSERT_EQ(QTMovieGetFrame(context, index, &host.frame), 1);
        // The stamp has 16 bits and is read as signed: index 2589405 has the low bits 33501, which
        // come back as -32035. The masks make both sides comparable, and the next check compares
        // the whole index.
        EXPECT_EQ(Stamp(host) & 0xFFFF, index & 0xFFFF) << index;
        EXPECT_EQ(qt.FrameShown(qt.MovieOf(context->movie)), index);
    }
    // One past the last is not clamped: the time goes on as computed and nothing is shown.
    ASSERT_EQ(QTMovieGetFrame(context, kFrames, &host.frame), 1);
    EXPECT_EQ(qt.FrameShown(qt.MovieOf(context->movie)), -1);
    QTCloseMovie(context);
}

TEST_F(MovieReadingTest, WithoutVideoEveryIndexGivesTimeZero) {
    qt.files["/in.mov"].tracks = {Sound()};
    QTMovieContext* context = QTOpenMovie("/in.mov");
    ASSERT_NE(context, nullptr);
    // Without a video track there is no rate to work from, so every index gives time 0. Even the
    // largest one is accepted, although it is refused as too far in a movie at 30 frames per
    // second.
    for (int32_t index : {0, 1, 1000, -1, std::numeric_limits<int32_t>::max()}) {
        // Cleared in each round, so that the time looked up below belongs to this index and not to
        // an earlier one.
        qt.ClearCalls();
        EXPECT_EQ(QTMovieGetFrame(context, index, &host.frame), 1) << index;
        EXPECT_EQ(qt.Only("SetMovieTimeValue").args[1], 0) << index;
    }
    QTCloseMovie(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

}  // namespace
