// Adding the host's sound: whole sample frames counted from the format, the
// block handed over and released, and the calls that add nothing.
#include <string>

#include "library/library_test.h"

namespace {

struct BlockCase {
    const char* name;
    int32_t channels, bitsPerSample, byteCount;
    int32_t frames;       // sample frames added
    uint32_t bytesAdded;  // the whole frames' bytes
};

class AudioBlockTest : public LibraryTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(AudioBlockTest, AddsTheWholeSampleFramesOfTheBlock) {
    const BlockCase& c = GetParam();
    ConfirmSettings();
    QTMovieContext* context = Create(30.0, c.channels, 44100, c.bitsPerSample);
    ASSERT_NE(context, nullptr);
    std::vector<uint8_t> block(size_t(c.byteCount) + 1, 0x5C);
    qt.ClearCalls();
    EXPECT_EQ(QTSaveAudio(context, block.data(), c.byteCount), 1);
    EXPECT_EQ(qt.Names(), (std::vector<std::string>{"NewHandle", "AddMediaSample", "DisposeHandle"}));
    EXPECT_EQ(qt.Only("NewHandle").args[0], c.byteCount);
    const fake::Call& sample = qt.Only("AddMediaSample");
    EXPECT_EQ(sample.args[0], int64_t(reinterpret_cast<intptr_t>(context->soundMedia)));
    EXPECT_EQ(sample.args[2], 0);
    EXPECT_EQ(sample.args[3], c.bytesAdded);
    EXPECT_EQ(sample.args[4], 1);  // one unit a sample frame
    EXPECT_EQ(sample.args[5], int64_t(reinterpret_cast<intptr_t>(context->soundDesc)));
    EXPECT_EQ(sample.args[6], c.frames);
    EXPECT_EQ(sample.args[7], 0);  // every sample a sync sample
    EXPECT_EQ(qt.MediaOf(context->soundMedia).SampleCount(), c.frames);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioBlockTest,
    ::testing::Values(BlockCase{"OneSecondOfCd", 2, 16, 176400, 44100, 176400},
                      BlockCase{"PartialFrameDropped", 2, 16, 10, 2, 8},
                      BlockCase{"ShorterThanAFrame", 2, 16, 3, 0, 0},
                      BlockCase{"Empty", 2, 16, 0, 0, 0},
                      BlockCase{"Mono8", 1, 8, 7, 7, 7},
                      BlockCase{"Stereo24", 2, 24, 13, 2, 12},
                      BlockCase{"Mono12", 1, 12, 5, 5, 5},
                      BlockCase{"Surround32", 6, 32, 50, 2, 48}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

class AudioSamplesTest : public LibraryTest {
protected:
    void SetUp() override { ConfirmSettings(); }
    std::vector<uint8_t> block = std::vector<uint8_t>(64, 1);
};

TEST_F(AudioSamplesTest, SamplesTheMediumRefusesAreReportedAndTheBlockIsReleased) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    qt.Once("AddMediaSample", dskFulErr);
    EXPECT_EQ(QTSaveAudio(context, block.data(), 64), 0);
    EXPECT_EQ(qt.Count("DisposeHandle"), 1);
    EXPECT_EQ(QTSaveAudio(context, block.data(), 64), 1);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(AudioSamplesTest, NoMemoryForTheBlockAddsNothing) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    qt.Once("NewHandle", 0);
    EXPECT_EQ(QTSaveAudio(context, block.data(), 64), 0);
    EXPECT_EQ(qt.Count("AddMediaSample"), 0);
    QTSaveClose(context);
}

TEST_F(AudioSamplesTest, CallsThatCannotAddSoundTouchNothing) {
    QTMovieContext* silent = Create(30.0, 0, 44100, 16);
    QTMovieContext* sound = Create(30.0, 2, 44100, 16);
    AddMovie("/movies/in.mov");
    QTMovieContext* reading = QTOpenMovie("/movies/in.mov");
    ASSERT_NE(reading, nullptr);
    QTMovieContext never{};
    qt.ClearCalls();
    EXPECT_EQ(QTSaveAudio(silent, block.data(), 64), 0);       // a movie without sound of its own
    EXPECT_EQ(QTSaveAudio(reading, block.data(), 64), 0);
    EXPECT_EQ(QTSaveAudio(nullptr, block.data(), 64), 0);
    EXPECT_EQ(QTSaveAudio(&never, block.data(), 64), 0);       // not a context the library made
    EXPECT_EQ(QTSaveAudio(sound, nullptr, 64), 0);
    EXPECT_EQ(QTSaveAudio(sound, block.data(), -4), 0);
    EXPECT_TRUE(qt.calls.empty());
    QTSaveClose(silent);
    QTSaveClose(sound);
    QTCloseMovie(reading);
    EXPECT_EQ(QTSaveAudio(sound, block.data(), 64), 0);        // closed
    EXPECT_TRUE(qt.Unreleased().empty());
}

}  // namespace
