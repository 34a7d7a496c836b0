// Movies at the common frame rates, read back by ffprobe, MediaInfo and the
// library's own probe: a constant rate, every frame the same length, and the
// rate the host gave, however long the movie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "support/media_tools.h"
#include "writing/compression_settings.h"

namespace {

using namespace kest::testing;

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates; hence "Ntsc29_97".
struct RateCase {
    const char* name;
    double rate;
};

class RateMovies : public ::testing::TestWithParam<RateCase> {
protected:
    // CompressionSettings is global and outlives the test, so it is written anew before each case.
    // Its temporal rate stays at 30 whatever the case, so the movie can only get c.rate from the
    // argument to QTFileCreate.
    void SetUp() override {
        // Photo-JPEG at 16 × 16: ten thousand small frames are made quickly.
        CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, 0};
        CompressionSettings.spatial = SCSpatialSettings{FourCC("jpeg"), 0, 24, codecLowQuality};
        CompressionSettings.configured = 1;
    }
    ScratchFolder folder;
};

// Takes "24000/1001" as well as a plain number. Empty text, as from a failed probe, gives 0 and so
// fails the comparison.
double RatioValue(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    return std::atof(text.substr(0, slash).c_str()) / std::atof(text.substr(slash + 1).c_str());
}

TEST_P(RateMovies, ReadAsAConstantRateOfExactlyTheHostsFrames) {
    const RateCase& c = GetParam();
    for (int frames : {1, 10000}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string path = folder.File(std::to_string(frames) + ".mov");
        std::vector<uint8_t> pixels(16 * 16 * 4, 0x60);
        QTFrame frame{16, 16, 0, pixels.data()};
        QTMovieContext* movie = QTFileCreate(path.c_str(), &frame, 0, 0, c.rate, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(movie, nullptr);
        for (int i = 0; i < frames; ++i) {
            // The frame points at these pixels, so changing one byte changes the next picture. The
            // value wraps after 256 frames, but neighbours still differ.
            pixels[0] = uint8_t(i);
            ASSERT_EQ(QTSaveFrame(movie, &frame), 1);
        }
        ASSERT_EQ(QTSaveClose(movie), 1);

        // The tolerance is tight enough to tell 23.976 from 24000/1001, which differ by about
        // 0.000024.
        EXPECT_NEAR(RatioValue(Probe(path, "v:0", "stream=r_frame_rate")), c.rate, c.rate * 1e-12);
        const std::vector<int64_t> durations = PacketDurations(path, "v:0");
        // This has to stop the test on a mismatch, since durations[0] is read below.
        ASSERT_EQ(durations.size(), size_t(frames));
        const std::string timeBase = Probe(path, "v:0", "stream=time_base");  // "1/scale"
        const int64_t timeScale = std::atoll(timeBase.substr(timeBase.find('/') + 1).c_str());
        for (size_t i = 0; i < durations.size(); ++i) {
            ASSERT_EQ(durations[i], durations[0]) << "packet " << i;
        }
        // A scale of 24000 with packets of 1001 units, for instance, is 23.976024 frames a second.
        EXPECT_NEAR(double(timeScale) / double(durations[0]), c.rate, c.rate * 1e-12);

        if (frames > 1) {  // one frame is no rate to MediaInfo
            const std::string mode = RunCommand("mediainfo --Inform='Video;%FrameRate_Mode%' " + Quoted(path));
            // RunCommand keeps the line end, so it belongs to the expected text.
            EXPECT_EQ(mode, "CFR\n");
        }
        int32_t width = 0, height = 0, count = 0, zero = 0;
        double rate = 0, unit = 0;
        ASSERT_EQ(QTIsMovieSequence(path.c_str(), &width, &height, &count, &zero, &rate, &unit), 1);
        EXPECT_EQ(count, frames);
        EXPECT_DOUBLE_EQ(rate, c.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommonRates, RateMovies,
    ::testing::Values(RateCase{"Film", 23.976}, RateCase{"FilmNtsc", 24000.0 / 1001}, RateCase{"Film48", 47.952},
                      RateCase{"Ntsc60", 59.94}, RateCase{"Ntsc120", 119.88}, RateCase{"Fps48", 48},
                      RateCase{"Fps72", 72}, RateCase{"Fps90", 90}, RateCase{"Fps96", 96}, RateCase{"Fps144", 144},
                      RateCase{"Fps7", 7}, RateCase{"Ntsc30Ratio", 30000.0 / 1001}, RateCase{"Ntsc29_97", 29.97},
                      RateCase{"Fps30", 30}, RateCase{"Fps60", 60}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
