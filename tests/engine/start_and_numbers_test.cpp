// Starting the engine, fixed-point ratios and FSSpec records for paths.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/files/native_path.h"
#include "engine/numbers/fixed_point.h"
#include "engine/startup/movie_toolbox.h"

namespace {

using namespace kest::engine;

TEST(MovieToolboxTest, StartsOnTheFfmpegItWasBuiltFor) {
    EXPECT_EQ(InitializeQTML(0), noErr);
    EXPECT_EQ(EnterMovies(), noErr);
    EXPECT_TRUE(MoviesEntered());
}

// A Fixed holds the quotient times 65536, so 640/1 is expected as 640 << 16.
struct Ratio {
    int16_t numer, denom;
    Fixed expected;
};

class FixRatioTest : public ::testing::TestWithParam<Ratio> {};

TEST_P(FixRatioTest, IsTheQuotientIn16_16) {
    EXPECT_EQ(FixRatio(GetParam().numer, GetParam().denom), GetParam().expected);
}

// 65536 / 3 is 21845.33, and both signs drop the fraction toward zero; rounding down would make
// -1/3 come out as -21846. A zero denominator gives the limit on the numerator's side.
INSTANTIATE_TEST_SUITE_P(Ratios, FixRatioTest,
                         ::testing::Values(Ratio{640, 1, 640 << 16}, Ratio{32767, 1, 32767 << 16},
                                           Ratio{1, 3, 21845}, Ratio{-1, 3, -21845}, Ratio{-32768, 1, INT32_MIN},
                                           Ratio{1, 0, INT32_MAX}, Ratio{-1, 0, INT32_MIN}, Ratio{0, 5, 0}));

// fnfErr still leaves the spec filled in, so a caller about to create the file can go on with it.
// Reusing one spec also shows the second path replacing the first.
TEST(NativePathTest, TheFsSpecHoldsThePathWhetherOrNotTheFileExists) {
    FSSpec spec{};
    EXPECT_EQ(NativePathNameToFSSpec("/tmp", &spec, 0), noErr);
    EXPECT_EQ(OpenablePath(spec), "/tmp");
    EXPECT_EQ(NativePathNameToFSSpec("/nonexistent/new.mov", &spec, 0), fnfErr);
    EXPECT_EQ(OpenablePath(spec), "/nonexistent/new.mov");
}

// The name alone fills nativePath, leaving no byte for the terminating zero.
TEST(NativePathTest, APathThatDoesNotFitIsRefused) {
    FSSpec spec{};
    EXPECT_EQ(NativePathNameToFSSpec(std::string(sizeof spec.nativePath, 'a').c_str(), &spec, 0), bdNamErr);
    EXPECT_NE(NativePathNameToFSSpec(nullptr, &spec, 0), noErr);
}

}  // namespace
