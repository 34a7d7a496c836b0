// Probing a file without making a context: the quick importer question, the
// size and timing the info mode reports, which outputs are written, and that
// a probe keeps nothing open whatever happens on the way.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/library_test.h"

namespace {

using Names = std::vector<std::string>;

// Negative, so it cannot equal an expected size, count or zero value below; an output that still
// holds it was not written.
constexpr int32_t kUnset = -7;       // what an output holds until the probe writes it
// -7.5 has an exact binary form, so Untouched can compare doubles with == and no tolerance.
constexpr double kUnsetRate = -7.5;

// Durations are in units of the media's own scale: 20 at a scale of 600 is 1/30 second. The
// description is for a 24-bit picture.
fake::TrackScript Video(TimeScale scale, std::vector<TimeValue> durations, bool enabled = true) {
    fake::TrackScript video;
    video.mediaTimeScale = scale;
    video.sampleDurations = std::move(durations);
    video.description = fake::ImageDescriptionBytes(24);
    video.enabled = enabled;
    return video;
}

fake::TrackScript Sound() {
    fake::TrackScript sound;
    sound.characteristic = AudioMediaCharacteristic;
    sound.mediaTimeScale = 44100;
    sound.sampleDurations = fake::Durations(4, 1);
    // The rate is 16.16 fixed point. The unsigned suffix matters: 44100 shifted by 16 is
    // 2890137600, which fits 32 unsigned bits but not a signed int.
    sound.description = fake::SoundDescriptionBytes(44100u << 16);
    sound.trackDuration = 1200;
    return sound;
}

// Every output of the export, each starting unset.
struct Outputs {
    int32_t width = kUnset, height = kUnset, frameCount = kUnset, zeroValue = kUnset;
    double frameRate = kUnsetRate, unitValue = kUnsetRate;
    // One changed output is enough to make this false, so a partly written result is caught as
    // well as a complete one.
    bool Untouched() const {
        return width == kUnset && height == kUnset && frameCount == kUnset && zeroValue == kUnset &&
               frameRate == kUnsetRate && unitValue == kUnsetRate;
    }
};

class MovieProbeTest : public LibraryTest {
protected:
    // Passing a width pointer is what selects the info mode; the other outputs can each be null
    // without changing the mode.
    int32_t ProbeAll(const char* path, Outputs& out) {
        return QTIsMovieSequence(path, &out.width, &out.height, &out.frameCount, &out.zeroValue, &out.frameRate,
                                 &out.unitValue);
    }
    // A null width selects the quick mode. The other five pointers are still valid, so a stray
    // write would show up in out.
    int32_t ProbeQuick(const char* path, Outputs& out) {
        return QTIsMovieSequence(path, nullptr, &out.height, &out.frameCount, &out.zeroValue, &out.frameRate,
                                 &out.unitValue);
    }
};

// ---- the quick probe ---------------------------------------------------------------

struct QuickCase {
    const char* name;
    bool fileKnown;
    // Read just when fileKnown is set, since there is no file entry to hold it otherwise.
    bool importable;
    bool aliasMade;
    int32_t result;
};

class QuickProbeTest : public MovieProbeTest, public ::testing::WithParamInterface<QuickCase> {};

// The path conversion and the importer search are expected in all four cases, even after the alias
// could not be made; the cases differ in the result and in what is disposed.
TEST_P(QuickProbeTest, AsksForAMovieImporterOnlyAndWritesNothing) {
    const QuickCase c = GetParam();
    // Indexing qt.files creates the entry, so the missing-file case must not touch it, not even to
    // set importable to false.
    if (c.fileKnown) qt.files["/clip.mov"].importable = c.importable;
    if (!c.aliasMade) qt.Always("NewAliasMinimal", 0);
    Outputs out;
    EXPECT_EQ(ProbeQuick("/clip.mov", out), c.result);
    EXPECT_TRUE(out.Untouched());

    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, "/clip.mov");
    const fake::Call& search = qt.Only("GetMovieImporterForDataRef");
    EXPECT_EQ(search.args[0], rAliasType);
    // Graphics importers are left out: a lone still image is not a movie.
    EXPECT_EQ(search.args[2], kGetMovieImporterDontConsiderGraphicsImporters);
    // The alias handed to the search belongs to the probe, which must dispose that same handle,
    // whether or not an importer was found.
    if (c.aliasMade) {
        EXPECT_EQ(qt.Only("DisposeHandle").args[0], search.args[1]);
    } else {
        // With no alias there is no handle to give back, so DisposeHandle must not be called on
        // the null one.
        EXPECT_EQ(qt.Count("DisposeHandle"), 0);
    }
    EXPECT_EQ(qt.Count("OpenMovieFile"), 0);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// The first case has all that a result of 1 needs. Each of the others takes something away: the
// importer, the file or the alias. The name becomes the test's suffix, so it must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Files, QuickProbeTest,
                         ::testing::Values(QuickCase{"Movie", true, true, true, 1},
                                           QuickCase{"StillImage", true, false, true, 0},
                                           QuickCase{"MissingFile", false, false, true, 0},
                                           QuickCase{"NoAlias", true, true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the info probe reports ---------------------------------------------------

struct InfoCase {
    const char* name;
    // A Rect is written top, left, bottom, right. The reported width is the right edge and the
    // height the bottom edge, not the differences: {10, 20, 130, 180} gives 180 by 130, not 160 by
    // 120.
    Rect box;
    std::vector<fake::TrackScript> tracks;
    // frameCount is the number of frames found by stepping through the track, which can differ
    // from the sample count: five samples of no duration give 0.
    int32_t width, height, frameCount;
    // Sample count × media scale ÷ media duration. Samples of 20, 20 and 40 at scale 600 give 3 ×
    // 600 ÷ 80 = 22.5. Without an enabled visual track it is 0.
    double frameRate;  // NaN where IEEE division gives it
    // 1 when an enabled visual track was found, even one whose rate is infinite or NaN, and 0 when
    // there was none.
    double unitValue;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The tracks are chosen so that reading the wrong one shows in the numbers: the disabled video
// would give 10 frames at 30 per second, the enabled one after it gives 5 × 600 ÷ 200 = 15. With
// no samples the rate is 0 ÷ 0, with five of no duration 3000 ÷ 0.
const InfoCase kInfoCases[] = {
    {"ThirtyFps", {0, 0, 48, 64}, {Video(600, fake::Durations(30, 20))}, 64, 48, 30, 30.0, 1.0},
    {"NtscInItsOwnScale", {0, 0, 120, 160}, {Video(2997, fake::Durations(1000, 100))}, 160, 120, 1000, 29.97, 1.0},
    // 71583 × 30000 leaves 32 bits; formed in floating point it still gives 29.97002997…
    {"CountTimesScalePast32Bits", {0, 0, 48, 64}, {Video(30000, fake::Durations(71583, 1001))}, 64, 48, 71583,
     30000.0 / 1001.0, 1.0},
    // The average over the whole medium, not the first sample's rate.
    {"UnevenSamples", {0, 0, 48, 64}, {Video(600, {20, 20, 40})}, 64, 48, 3, 22.5, 1.0},
    {"BoxOffOrigin", {10, 20, 130, 180}, {Video(600, fake::Durations(2, 20))}, 180, 130, 2, 30.0, 1.0},
    {"SoundOnly", {0, 0, 0, 0}, {Sound()}, 0, 0, 0, 0.0, 0.0},
    {"SoundBeforeVideo", {0, 0, 48, 64}, {Sound(), Video(600, fake::Durations(4, 24))}, 64, 48, 4, 25.0, 1.0},
    {"DisabledVideoIsPassedOver", {0, 0, 48, 64},
     {Video(600, fake::Durations(10, 20), false), Video(600, fake::Durations(5, 40))}, 64, 48, 5, 15.0, 1.0},
    {"OnlyDisabledVideo", {0, 0, 48, 64}, {Video(600, fake::Durations(10, 20), false)}, 64, 48, 0, 0.0, 0.0},
    // Samples that last no time show nothing: no frame is counted for them.
    {"ZeroDurationIsInfinite", {0, 0, 48, 64}, {Video(600, fake::Durations(5, 0))}, 64, 48, 0, kInfinity, 1.0},
    {"NoSamplesIsNaN", {0, 0, 48, 64}, {Video(600, {})}, 64, 48, 0, kNaN, 1.0},
};

class InfoProbeTest : public MovieProbeTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoProbeTest, ReportsTheBoxAndTheFirstEnabledVisualTrack) {
    const InfoCase& c = GetParam();
    fake::MovieScript& script = qt.files["/clip.mov"];
    script.box = c.box;
    script.tracks = c.tracks;
    Outputs out;
    // An assertion that stops the test, because after a failed probe the outputs would still be
    // unset and each check below would fail for the same cause.
    ASSERT_EQ(ProbeAll("/clip.mov", out), 1);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.frameCount, c.frameCount);
    // Written as 0 for every movie in the table, including those without a visual track.
    EXPECT_EQ(out.zeroValue, 0);
    // NaN is unequal to itself, so EXPECT_EQ could not pass for it.
    if (std::isnan(c.frameRate)) {
        EXPECT_TRUE(std::isnan(out.frameRate)) << out.frameRate;
    } else {
        // Exact equality is intended and also holds for infinity. Count times scale is a whole
        // number that a double holds exactly, so a single division rounds to the same double as
        // the expected quotient.
        EXPECT_EQ(out.frameRate, c.frameRate);
    }
    EXPECT_EQ(out.unitValue, c.unitValue);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(Movies, InfoProbeTest, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieProbeTest, TheInfoProbeOpensReadOnlyReadsTheVisualMediaAndClosesAgain) {
    fake::MovieScript& script = qt.files["/clip.mov"];
    script.tracks = {Video(600, fake::Durations(30, 20))};
    Outputs out;
    ASSERT_EQ(ProbeAll("/clip.mov", out), 1);
    // The frames shown are stepped through: the first, each next one, and the step that finds no more.
    Names expected{"NativePathNameToFSSpec", "OpenMovieFile", "NewMovieFromFile", "GetMovieBox",
                   "GetMovieIndTrackType", "GetTrackMedia", "GetMediaTimeScale", "GetMediaDuration",
                   "GetMediaSampleCount"};
    // 30 frames take 31 steps, the last being the one that finds nothing.
    expected.insert(expected.end(), 31, "GetTrackNextInterestingTime");
    expected.insert(expected.end(), {"DisposeMovie", "CloseMovieFile"});
    // The comparison starts at the path conversion, so calls made before it to start QuickTime are
    // not part of the expected list.
    EXPECT_EQ(qt.NamesFrom("NativePathNameToFSSpec"), expected);
    EXPECT_EQ(out.frameCount, 30);
    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, "/clip.mov");
    EXPECT_EQ(qt.Only("OpenMovieFile").args[2], fsRdPerm);
    EXPECT_EQ(qt.Only("NewMovieFromFile").args[4], newMovieActive);
    const fake::Call& search = qt.Only("GetMovieIndTrackType");
    // Track indices start at 1. With the two flags below, this asks for the first enabled track
    // with the visual characteristic, not for a media type.
    EXPECT_EQ(search.args[1], 1);
    EXPECT_EQ(search.args[2], VisualMediaCharacteristic);
    EXPECT_EQ(search.args[3], movieTrackCharacteristic | movieTrackEnabledOnly);
    EXPECT_EQ(qt.Count("GetMovieImporterForDataRef"), 0);
}

// ---- which outputs are written ---------------------------------------------------

struct PointerCase {
    const char* name;
    // True means that the pointer is passed. Width has no flag because it is passed in each case:
    // without it the call would be a quick probe.
    bool height, frameCount, zeroValue, frameRate, unitValue;
};

class OutputPointersTest : public MovieProbeTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(OutputPointersTest, OnlyTheGivenOutputsAreWrittenAndTimingOnlyWhenAskedFor) {
    const PointerCase c = GetParam();
    fake::MovieScript& script = qt.files["/clip.mov"];
    script.box = {0, 0, 48, 64};
    script.tracks = {Video(600, fake::Durations(30, 20))};
    Outputs out;
    ASSERT_EQ(QTIsMovieSequence("/clip.mov", &out.width, c.height ? &out.height : nullptr,
                                c.frameCount ? &out.frameCount : nullptr, c.zeroValue ? &out.zeroValue : nullptr,
                                c.frameRate ? &out.frameRate : nullptr, c.unitValue ? &out.unitValue : nullptr),
              1);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, c.height ? 48 : kUnset);
    EXPECT_EQ(out.frameCount, c.frameCount ? 30 : kUnset);
    EXPECT_EQ(out.zeroValue, c.zeroValue ? 0 : kUnset);
    EXPECT_EQ(out.frameRate, c.frameRate ? 30.0 : kUnsetRate);
    EXPECT_EQ(out.unitValue, c.unitValue ? 1.0 : kUnsetRate);
    // Height is left out because it comes from the movie box. Any one of the other four needs the
    // track search, even zeroValue, whose result is 0 here.
    const bool timing = c.frameCount || c.zeroValue || c.frameRate || c.unitValue;
    EXPECT_EQ(qt.Count("GetMovieIndTrackType"), timing ? 1 : 0);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// FrameRateOnly passes the height pointer too, so it mixes one size output with one timing output.
INSTANTIATE_TEST_SUITE_P(Pointers, OutputPointersTest,
                         ::testing::Values(PointerCase{"WidthOnly", false, false, false, false, false},
                                           PointerCase{"WidthAndHeight", true, false, false, false, false},
                                           PointerCase{"ZeroValueOnly", false, false, true, false, false},
                                           PointerCase{"FrameCountOnly", false, true, false, false, false},
                                           PointerCase{"FrameRateOnly", true, false, false, true, false},
                                           PointerCase{"UnitValueOnly", false, false, false, false, true},
                                           PointerCase{"All", true, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures -------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    bool fileKnown;
    bool makesMovie;
    const char* failing;  // an operation that returns this error once, or null
    // Used just when failing is set; the rows without a failing operation put noErr here.
    OSErr error;
    // Whether OpenMovieFile succeeded, and so whether exactly one CloseMovieFile must follow.
    bool fileWasOpened;
};

class InfoProbeFailureTest : public MovieProbeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InfoProbeFailureTest, GivesZeroWritesNothingAndClosesWhatItOpened) {
    const FailureCase c = GetParam();
    if (c.fileKnown) {
        fake::MovieScript& script = qt.files["/clip.mov"];
        // A movie that would probe well, so a result of 0 can come just from the failure set up by
        // the case.
        script.tracks = {Video(600, fake::Durations(30, 20))};
        script.makesMovie = c.makesMovie;
    }
    if (c.failing != nullptr) qt.Once(c.failing, c.error);
    Outputs out;
    EXPECT_EQ(ProbeAll("/clip.mov", out), 0);
    EXPECT_TRUE(out.Untouched());
    // The box is the first thing read for the outputs. Not reaching it shows that each failure
    // ends the probe before there is anything to write.
    EXPECT_EQ(qt.Count("GetMovieBox"), 0);
    EXPECT_EQ(qt.Count("CloseMovieFile"), c.fileWasOpened ? 1 : 0);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// The rows follow the order of the steps except the last, which fails before the file is opened.
// NotAMovie and MovieRefused fail after the open, so they are the ones that must close the file.
INSTANTIATE_TEST_SUITE_P(Steps, InfoProbeFailureTest,
                         ::testing::Values(FailureCase{"MissingFile", false, true, nullptr, noErr, false},
                                           FailureCase{"OpenRefused", true, true, "OpenMovieFile", ioErr, false},
                                           FailureCase{"NotAMovie", true, false, nullptr, noErr, true},
                                           FailureCase{"MovieRefused", true, true, "NewMovieFromFile",
                                                       invalidMovie, true},
                                           FailureCase{"QuickTimeNotStarted", true, true, "InitializeQTML", -1,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieProbeTest, ANullPathIsNoMovieInEitherMode) {
    // Starts QuickTime first, so that its start-up calls are cleared below and cannot be taken for
    // calls made by the two probes.
    ASSERT_EQ(QTAvailable(), 1);
    qt.ClearCalls();
    Outputs out;
    EXPECT_EQ(ProbeQuick(nullptr, out), 0);
    EXPECT_EQ(ProbeAll(nullptr, out), 0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_TRUE(qt.calls.empty());
}

}  // namespace
