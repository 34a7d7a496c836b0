// Adding the host's sound: whole sample frames counted from the format, a
// block that ends within a sample frame joined to the next, the block handed
// over and released, and the calls that add nothing.
#include <string>

#include "library/library_test.h"

namespace {

// These tests feed byte blocks to QTSaveAudio and judge it by the fake's recorded calls and by the
// bytes and sample count its medium holds. One table checks single blocks, a second cuts a stream
// into many blocks and compares after each one, and the remaining tests cover failures and refused
// arguments. The settings must be confirmed before Create, and the call log is cleared where an
// exact list of calls is checked. Closing the movie comes last, mostly followed by a check that
// nothing is left unreleased.
struct BlockCase {
    const char* name;
    int32_t channels, bitsPerSample, byteCount;
    int32_t frames;       // sample frames added
    // Equals frames * channels * bitsPerSample / 8: for Stereo24 a sample frame is 6 bytes, so 13
    // bytes give 2 frames and 12 bytes.
    uint32_t bytesAdded;  // the whole frames' bytes
};

class AudioBlockTest : public LibraryTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(AudioBlockTest, AddsTheWholeSampleFramesOfTheBlock) {
    const BlockCase& c = GetParam();
    ConfirmSettings();
    QTMovieContext* context = Create(30.0, c.channels, 44100, c.bitsPerSample);
    ASSERT_NE(context, nullptr);
    // The spare byte keeps data() non-null for the Empty case, since a null block is refused with
    // 0 and this test expects 1.
    std::vector<uint8_t> block(size_t(c.byteCount) + 1, 0x5C);
    // Drops the calls Create made, so the exact list below covers QTSaveAudio alone.
    qt.ClearCalls();
    EXPECT_EQ(QTSaveAudio(context, block.data(), c.byteCount), 1);
    // The same three calls are expected even when no frame is complete: Empty and
    // ShorterThanAFrame still add a sample of 0 bytes and 0 frames.
    EXPECT_EQ(qt.Names(), (std::vector<std::string>{"NewHandle", "AddMediaSample", "DisposeHandle"}));
    // The handle is sized for the whole block, not for the part added: PartialFrameWaits allocates
    // 10 bytes and adds 8.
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

// Surround32 has frames of 6 * 32 / 8 = 24 bytes, so 50 bytes hold 2 frames (48 bytes) and 2 bytes
// wait. ShorterThanAFrame has 3 of the 4 bytes it needs, so it adds nothing yet still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioBlockTest,
    ::testing::Values(BlockCase{"OneSecondOfCd", 2, 16, 176400, 44100, 176400},
                      BlockCase{"PartialFrameWaits", 2, 16, 10, 2, 8},
                      BlockCase{"ShorterThanAFrame", 2, 16, 3, 0, 0},
                      BlockCase{"Empty", 2, 16, 0, 0, 0},
                      BlockCase{"Mono8", 1, 8, 7, 7, 7},
                      BlockCase{"Stereo24", 2, 24, 13, 2, 12},
                      BlockCase{"Surround32", 6, 32, 50, 2, 48}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// The host's sound cut into blocks at any byte: the medium receives the same
// bytes in the same order, in whole sample frames only.
struct SplitCase {
    const char* name;
    int32_t channels, bitsPerSample;
    std::vector<int32_t> blocks;  // byte counts, handed in this order
};

class SplitSoundTest : public LibraryTest, public ::testing::WithParamInterface<SplitCase> {};

// Keeps its own copy of all bytes handed over and, after each block, compares the medium's size
// with that copy rounded down to whole frames. The contents are compared once at the end, before
// the movie is closed.
TEST_P(SplitSoundTest, TheMediumReceivesTheHostsByteStreamInWholeSampleFrames) {
    const SplitCase& c = GetParam();
    ConfirmSettings();
    QTMovieContext* context = Create(30.0, c.channels, 44100, c.bitsPerSample);
    ASSERT_NE(context, nullptr);
    const int32_t frameBytes = c.channels * c.bitsPerSample / 8;
    std::vector<uint8_t> stream;
    for (int32_t size : c.blocks) {
        std::vector<uint8_t> block(static_cast<size_t>(size) + 1);  // never a null pointer, even empty
        // The value depends on the position in the whole stream, not in the block, so a byte lost,
        // repeated or moved at a block boundary shows up. Values repeat only after 256 bytes,
        // which is longer than any stream in the table.
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t((stream.size() + i) * 7 + 1);
        stream.insert(stream.end(), block.begin(), block.begin() + size);
        ASSERT_EQ(QTSaveAudio(context, block.data(), size), 1);
        // Everything whole so far is in the medium; less than a sample frame waits.
        const fake::FakeMedia& media = qt.MediaOf(context->soundMedia);
        // Integer division rounds down to whole frames: in Threes16Stereo, 6 bytes after the
        // second block give 6 / 4 * 4 = 4 bytes in the medium.
        EXPECT_EQ(media.data.size(), stream.size() / size_t(frameBytes) * size_t(frameBytes));
        EXPECT_EQ(int64_t(media.SampleCount()) * frameBytes, int64_t(media.data.size()));
    }
    const fake::FakeMedia& media = qt.MediaOf(context->soundMedia);
    // Only the part that reached the medium can be compared: EndsWithinAFrame hands over 7 bytes,
    // of which 6 are added and 1 is left.
    const std::vector<uint8_t> whole(stream.begin(), stream.begin() + ptrdiff_t(media.data.size()));
    EXPECT_EQ(media.data, whole);
    EXPECT_EQ(QTSaveClose(context), 1);  // what is left of a sample frame is dropped
    EXPECT_TRUE(qt.Unreleased().empty());
}

// Odd32Stereo has 8-byte frames: its running totals 13, 14, 14, 21, 40 and 64 put 8, 8, 8, 16, 40
// and 64 bytes in the medium. It thus covers an empty block while bytes wait, and a block that
// completes several frames at once.
INSTANTIATE_TEST_SUITE_P(
    Splits, SplitSoundTest,
    ::testing::Values(SplitCase{"Bytes16Stereo", 2, 16, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
                      SplitCase{"Threes16Stereo", 2, 16, {3, 3, 3, 3, 3, 3, 2}},
                      SplitCase{"Sixes16Stereo", 2, 16, {6, 6, 6, 6, 6, 6}},
                      SplitCase{"Fives8Stereo", 2, 8, {5, 5, 5, 5, 1}},
                      SplitCase{"Sevens24Mono", 1, 24, {7, 7, 7, 7, 7, 7, 7, 7}},
                      SplitCase{"Odd32Stereo", 2, 32, {13, 1, 0, 7, 19, 24}},
                      SplitCase{"ShorterThanAFrameTwice", 2, 24, {5, 0, 4, 3}},
                      SplitCase{"EndsWithinAFrame", 1, 16, {4, 3}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

class AudioSamplesTest : public LibraryTest {
protected:
    void SetUp() override { ConfirmSettings(); }
    // At 16-bit stereo these 64 bytes are exactly 16 sample frames, so no remainder carries over
    // from one call to the next.
    std::vector<uint8_t> block = std::vector<uint8_t>(64, 1);
};

// The failure applies to one call only, so the second block shows that the movie still takes sound
// after a refusal.
TEST_F(AudioSamplesTest, SamplesTheMediumRefusesAreReportedAndTheBlockIsReleased) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    qt.Once("AddMediaSample", dskFulErr);
    EXPECT_EQ(QTSaveAudio(context, block.data(), 64), 0);
    EXPECT_EQ(qt.Count("DisposeHandle"), 1);
    EXPECT_EQ(QTSaveAudio(context, block.data(), 64), 1);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// With 2 bytes waiting, the refused 4 would have completed one frame. After the refusal the 2 old
// bytes must still wait and none of the 9s may stay, so the next 6 bytes complete two frames, 1 to
// 8.
TEST_F(AudioSamplesTest, ARefusedBlockLeavesWhatWaitedBeforeIt) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    const uint8_t first[2] = {1, 2};
    const uint8_t refused[4] = {9, 9, 9, 9};
    const uint8_t next[6] = {3, 4, 5, 6, 7, 8};
    ASSERT_EQ(QTSaveAudio(context, first, 2), 1);
    qt.Once("AddMediaSample", dskFulErr);
    EXPECT_EQ(QTSaveAudio(context, refused, 4), 0);
    ASSERT_EQ(QTSaveAudio(context, next, 6), 1);
    EXPECT_EQ(qt.MediaOf(context->soundMedia).data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

TEST_F(AudioSamplesTest, NoMemoryForTheBlockAddsNothing) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    // A handle of 0 stands for a failed allocation; the call must then stop before AddMediaSample.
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
    // Cleared after all contexts exist, so that the empty log below proves each refusal happens
    // before any QuickTime call.
    qt.ClearCalls();
    EXPECT_EQ(QTSaveAudio(silent, block.data(), 64), 0);       // a movie without sound of its own
    EXPECT_EQ(QTSaveAudio(reading, block.data(), 64), 0);
    EXPECT_EQ(QTSaveAudio(nullptr, block.data(), 64), 0);
    EXPECT_EQ(QTSaveAudio(&never, block.data(), 64), 0);       // not a context the library made
    EXPECT_EQ(QTSaveAudio(sound, nullptr, 64), 0);
    // A negative size is refused, unlike a size of 0, which the Empty case above expects to
    // succeed.
    EXPECT_EQ(QTSaveAudio(sound, block.data(), -4), 0);
    // Checked before the movies are closed, so that closing them cannot add to the log.
    EXPECT_TRUE(qt.calls.empty());
    QTSaveClose(silent);
    QTSaveClose(sound);
    QTCloseMovie(reading);
    EXPECT_EQ(QTSaveAudio(sound, block.data(), 64), 0);        // closed
    EXPECT_TRUE(qt.Unreleased().empty());
}

}  // namespace
