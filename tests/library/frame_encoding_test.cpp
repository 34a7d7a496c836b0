// Adding frames: the duration rule, the one compression sequence, the sample
// each frame becomes, and the frames that do not get in.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "library/library_test.h"
#include "writing/frame_encoding.h"
#include "writing/movie_creation.h"

namespace {

using Names = std::vector<std::string>;

// The durations of `count` frames from frame `from` on, as a fresh context at that point gives them.
std::vector<int16_t> Durations(double frameRate, int32_t count, int32_t from = 0) {
    // Only the rate and the counter are set and the rest is zero. The loop never touches the
    // counter itself: under the general rule FrameDuration advances it, so one context yields
    // successive frames.
    QTMovieContext context{};
    context.frameRate = frameRate;
    context.frameCounter = from;
    std::vector<int16_t> durations;
    for (int32_t i = 0; i < count; ++i) durations.push_back(FrameDuration(&context));
    return durations;
}

// Where frame n ends under the rule, computed exactly.
int64_t EndOfFrame(int64_t n, double frameRate) { return int64_t(std::trunc(double((n + 1) * 600) / frameRate)); }

// A rate and the whole number of time scale units one frame lasts at it. The unit belongs to the
// rate's own scale: 20 is 20/600 of a second for 30.0, while 100 is 100/2997 for 29.97.
struct FixedCase {
    double frameRate;
    int16_t duration;
};

class FixedDurationTest : public ::testing::TestWithParam<FixedCase> {};

// Five calls on one context must agree and leave the counter at 0, so at these rates the duration
// comes from the rate alone and not from the frame's position.
TEST_P(FixedDurationTest, CommonRatesTakeTheirOwnDurationAndLeaveTheCounter) {
    QTMovieContext context{};
    context.frameRate = GetParam().frameRate;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FrameDuration(&context), GetParam().duration);
    EXPECT_EQ(context.frameCounter, 0);
}

// In 600ths, 600 / 30 = 20, 600 / 25 = 24, 600 / 24 = 25 and 600 / 15 = 40. At 29.97 that division
// leaves a fraction, hence 2997 units a second and 100 a frame.
INSTANTIATE_TEST_SUITE_P(Rates, FixedDurationTest,
                         ::testing::Values(FixedCase{30.0, 20}, FixedCase{29.97, 100}, FixedCase{25.0, 24},
                                           FixedCase{24.0, 25}, FixedCase{15.0, 40}));

// A rate no time scale holds exactly: four decimal places.
constexpr double kTelescopingRate = 7.0001;

// A frame lasts from the truncated end of the one before to its own truncated end. At 7.0001 the
// exact ends are 85.71, 171.43 and 257.14, which truncate to 85, 171 and 257, so the first three
// durations are 85, 86 and 86. Frame 0 starts at EndOfFrame(-1), which is 0.
TEST(FrameDurationTest, RatesNoScaleHoldsTelescope) {
    for (double rate : {kTelescopingRate, 23.9761}) {
        const std::vector<int16_t> durations = Durations(rate, 200);
        for (int32_t n = 0; n < 200; ++n) {
            EXPECT_EQ(durations[size_t(n)], EndOfFrame(n, rate) - EndOfFrame(n - 1, rate)) << "frame " << n;
        }
        // The differences cancel in the sum, leaving the last end alone. At 7.0001, 200 frames
        // come to 120000 / 7.0001 = 17142.6, so 17142 units: the rounding error stays below one
        // unit however long the movie is.
        EXPECT_EQ(std::accumulate(durations.begin(), durations.end(), int64_t(0)), EndOfFrame(199, rate));
        // Unequal durations prove that the fraction is carried from frame to frame. Rounding each
        // frame by itself would give one constant value and drift.
        EXPECT_NE(*std::min_element(durations.begin(), durations.end()),
                  *std::max_element(durations.begin(), durations.end()));
    }

    // One bit off 30 is not 30.
    const std::vector<int16_t> nearly = Durations(30.0000001, 100001);
    // Frame 0 ends just below 20 and truncates to 19. Each later end also falls just short of a
    // multiple of 20, by less than 0.01 even after 100001 frames, so the differences from then on
    // are exactly 20.
    EXPECT_EQ(nearly[0], 19);
    EXPECT_TRUE(std::all_of(nearly.begin() + 1, nearly.end(), [](int16_t d) { return d == 20; }));
}

// The counter is the rule's only memory of its position, so each call must move it by one. The
// fixed rates above leave it alone.
TEST(FrameDurationTest, TheCounterAdvancesUnderTheGeneralRule) {
    QTMovieContext context{};
    context.frameRate = kTelescopingRate;
    FrameDuration(&context);
    FrameDuration(&context);
    EXPECT_EQ(context.frameCounter, 2);
}

// Rates a ratio of integers holds: every frame lasts the same, at the start
// and ten thousand frames on, in a time scale that gives back the host's rate.
struct ExactCase {
    const char* name;
    double frameRate;
    TimeScale timeScale;
    // Length of one frame in units of timeScale, so timeScale / units is the rate: 2997 / 125 =
    // 23.976.
    int16_t units;
};

class ExactRateTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactRateTest, EveryFrameLastsTheSameInAScaleThatHoldsTheRate) {
    const ExactCase& c = GetParam();
    EXPECT_EQ(VideoTimeScale(c.frameRate), c.timeScale);
    // The second start is far into the movie, where a scale that only came close to the rate would
    // by then have built up an error that shows as an uneven duration.
    for (int32_t from : {0, 10000}) {
        const std::vector<int16_t> durations = Durations(c.frameRate, 50, from);
        EXPECT_TRUE(std::all_of(durations.begin(), durations.end(), [&](int16_t d) { return d == c.units; }))
            << "from frame " << from << ": " << ::testing::PrintToString(durations);
    }
    // Exact equality of doubles is meant here. A nearby ratio would pass a tolerance but give the
    // movie a slightly different rate.
    EXPECT_EQ(double(c.timeScale) / double(c.units), c.frameRate);
}

// Where 600 is no multiple of a whole rate, a scale that is one takes its place: 600 / 48 = 12.5,
// but 624 / 48 = 13, and 602 / 7 = 86. The rates with a factor of 1000/1001 keep 1001 as the
// units. A rate need not be whole to fit 600: 600 / 12.5 = 48.
INSTANTIATE_TEST_SUITE_P(
    Rates, ExactRateTest,
    ::testing::Values(ExactCase{"Film", 23.976, 2997, 125}, ExactCase{"FilmNtsc", 24000.0 / 1001, 24000, 1001},
                      ExactCase{"Double_film", 47.952, 5994, 125}, ExactCase{"Ntsc60", 59.94, 2997, 50},
                      ExactCase{"Ntsc120", 119.88, 2997, 25}, ExactCase{"Video30Ntsc", 30000.0 / 1001, 30000, 1001},
                      ExactCase{"Ntsc60Ratio", 60000.0 / 1001, 60000, 1001}, ExactCase{"Fps48", 48.0, 624, 13},
                      ExactCase{"Fps72", 72.0, 648, 9}, ExactCase{"Fps90", 90.0, 630, 7},
                      ExactCase{"Fps96", 96.0, 672, 7}, ExactCase{"Fps144", 144.0, 720, 5},
                      ExactCase{"Fps7", 7.0, 602, 86}, ExactCase{"Ntsc29_97", 29.97, 2997, 100},
                      ExactCase{"Whole600ths60", 60.0, 600, 10}, ExactCase{"Whole600ths12_5", 12.5, 600, 48},
                      ExactCase{"Pal", 25.0, 600, 24}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

TEST(FrameDurationTest, LongMoviesKeepTheirTimingPastThirtyTwoBitProducts) {
    // (n + 1) × 600 leaves 32 bits at n = 3579139.
    for (double rate : {kTelescopingRate, 23.9761, 59.9401}) {
        // Twenty frames from here straddle the limit: nine products still fit in 32 bits, and the
        // tenth, 3579140 × 600 = 2147484000, is the first above 2147483647.
        const int32_t from = 3579130;
        const std::vector<int16_t> durations = Durations(rate, 20, from);
        for (int32_t i = 0; i < 20; ++i) {
            const int64_t n = from + i;
            EXPECT_EQ(durations[size_t(i)], EndOfFrame(n, rate) - EndOfFrame(n - 1, rate))
                << "rate " << rate << " frame " << n;
            // A product that wrapped would throw the frame's end far back and make the difference
            // negative.
            EXPECT_GT(durations[size_t(i)], 0);
        }
    }
}

// Starts each test with a writing context that has taken no frame yet. Its rate falls under the
// general rule, so the counter and the uneven durations show which frames were counted.
class FrameEncodingTest : public LibraryTest {
protected:
    void SetUp() override {
        ConfirmSettings();
        context = Create(kTelescopingRate);
        ASSERT_NE(context, nullptr);
        // Drops the calls made by the creation, so that the counts and empty call lists below
        // concern QTSaveFrame alone.
        qt.ClearCalls();
    }
    void TearDown() override {
        // The pointer is null when the creation in SetUp failed. The check for unreleased objects
        // still runs then.
        if (context != nullptr) QTSaveClose(context);
        EXPECT_TRUE(qt.Unreleased().empty());
    }

    QTMovieContext* context = nullptr;
};

TEST_F(FrameEncodingTest, TheFirstFrameBeginsTheSequenceAndEveryFrameBecomesOneSample) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    EXPECT_EQ(qt.Count("SCCompressSequenceBegin"), 1);
    EXPECT_EQ(qt.Count("SCCompressSequenceFrame"), 3);
    // The creation leaves this flag at 1, and the first frame clears it. That is how later frames
    // know not to begin the sequence again.
    EXPECT_EQ(context->sequenceNotBegun, 0);
    EXPECT_NE(context->offscreenPixMap, nullptr);
    ASSERT_NE(context->videoDesc, nullptr);

    const std::vector<const fake::Call*> samples = qt.Find("AddMediaSample");
    ASSERT_EQ(samples.size(), 3u);
    const fake::Call& compressed = *qt.Find("SCCompressSequenceFrame")[1];
    const fake::Call& sample = *samples[1];
    // The fake records arguments as 64-bit integers, so pointers have to be cast before they can
    // be compared.
    EXPECT_EQ(sample.args[0], int64_t(reinterpret_cast<intptr_t>(context->videoMedia)));
    EXPECT_EQ(sample.args[2], 0);                            // from the start of the compressor's data
    EXPECT_EQ(sample.args[3], qt.compressedFrameSize);        // the size it reported
    // The second frame runs from 85 to 171, hence 86 units.
    EXPECT_EQ(sample.args[4], 86);                            // the second frame at about 7 fps
    EXPECT_EQ(sample.args[5], int64_t(reinterpret_cast<intptr_t>(context->videoDesc)));
    EXPECT_EQ(sample.args[6], 1);
    EXPECT_EQ(sample.args[7], mediaSampleNotSync);            // the compressor's flag, unchanged
    EXPECT_EQ(samples[0]->args[7], 0);                        // a key frame
    EXPECT_EQ(sample.args[8], 0);                             // no sample time asked for
    (void)compressed;
    // The rectangle is the whole offscreen, the same for the begin step and every frame.
    EXPECT_EQ(qt.MediaOf(context->videoMedia).sampleDurations, (std::vector<TimeValue>{85, 86, 86}));
    EXPECT_EQ(context->frameCounter, 3);
}

// The refusal applies to one call only, so the third save goes through and shows that the sequence
// survives a failed frame.
TEST_F(FrameEncodingTest, AFrameTheCompressorRefusesLeavesNoTrace) {
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    qt.Once("SCCompressSequenceFrame", codecErr);
    EXPECT_EQ(QTSaveFrame(context, &first.frame), 0);
    // This check is what tells a reused position from a skipped one. Frames 1 and 2 both last 86
    // units at this rate, so the list of durations would look the same either way.
    EXPECT_EQ(context->frameCounter, 1);
    EXPECT_EQ(qt.Count("AddMediaSample"), 1);
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    // The next frame takes the duration the refused one would have had.
    EXPECT_EQ(qt.MediaOf(context->videoMedia).sampleDurations, (std::vector<TimeValue>{85, 86}));
}

// Here the frame has been compressed already and fails one step later. The counter must still
// stand at 1, or the next frame would be timed as if the lost one were in the movie.
TEST_F(FrameEncodingTest, AFrameTheMediumRefusesIsReportedAndLeavesNoTrace) {
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    qt.Once("AddMediaSample", dskFulErr);
    EXPECT_EQ(QTSaveFrame(context, &first.frame), 0);
    EXPECT_EQ(context->frameCounter, 1);
    ASSERT_EQ(QTSaveFrame(context, &first.frame), 1);
    EXPECT_EQ(qt.MediaOf(context->videoMedia).sampleDurations, (std::vector<TimeValue>{85, 86}));
}

// The begin step is refused on each call, yet two frames lead to a single attempt: the first try
// uses up the flag whether or not it succeeds.
TEST_F(FrameEncodingTest, AFailedBeginIsNotTriedAgain) {
    qt.Always("SCCompressSequenceBegin", codecErr);
    QTSaveFrame(context, &first.frame);
    QTSaveFrame(context, &first.frame);
    EXPECT_EQ(qt.Count("SCCompressSequenceBegin"), 1);
}

// The creation has already filled the offscreen with 0x11, so finding 0x77 proves that saving a
// frame copies its pixels there.
TEST_F(FrameEncodingTest, EachFrameIsCompressedFromTheOffscreen) {
    HostFrame red(4, 2, 0x77);
    ASSERT_EQ(QTSaveFrame(context, &red.frame), 1);
    EXPECT_EQ(qt.PixelsOf(context->offscreen)[0], 0x77);
}

TEST_F(FrameEncodingTest, RefusedCallsTouchNothing) {
    HostFrame noPixels(4, 2);
    noPixels.frame.pixels = nullptr;
    // A zeroed context has writing at 0, so it stands for one that is not open for writing.
    QTMovieContext reading{};
    EXPECT_EQ(QTSaveFrame(nullptr, &first.frame), 0);
    EXPECT_EQ(QTSaveFrame(context, nullptr), 0);
    EXPECT_EQ(QTSaveFrame(context, &noPixels.frame), 0);
    EXPECT_EQ(QTSaveFrame(&reading, &first.frame), 0);
    EXPECT_TRUE(qt.calls.empty());
    // A refused call must not use up the begin step either, or the first good frame would find no
    // sequence.
    EXPECT_EQ(context->sequenceNotBegun, 1);
}

TEST_F(FrameEncodingTest, AContextWithoutAnOffscreenTakesNoFrames) {
    // Kept aside and put back at the end, because the close in TearDown releases the offscreen
    // through the context.
    GWorldPtr offscreen = context->offscreen;
    context->offscreen = nullptr;
    EXPECT_EQ(QTSaveFrame(context, &first.frame), 0);
    EXPECT_TRUE(qt.calls.empty());
    context->offscreen = offscreen;
}

}  // namespace
