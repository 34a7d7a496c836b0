// Opening a writing run: the calls made and their arguments, the settings the
// compressor is given, the sound description's bytes, the arguments refused
// before anything is touched, and what a creation that stops partway leaves.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "library/library_test.h"
#include "writing/movie_creation.h"

namespace {

using Names = std::vector<std::string>;

// Reads byte by byte, so neither the host's byte order nor the alignment of the address matters.
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int. Bytes 0, 0, 0, 38 give 38.
uint32_t BigEndian32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

class MovieCreationTest : public LibraryTest {
protected:
    void SetUp() override { ConfirmSettings(); }

    // Asks the compressor component for its settings, so the tests see what it was really given
    // and not the shared record CompressionSettings.
    SCTemporalSettings TemporalGiven(QTMovieContext* context) {
        SCTemporalSettings temporal{};
        SCGetInfo(context->compressor, scTemporalSettingsType, &temporal);
        return temporal;
    }
    SCSpatialSettings SpatialGiven(QTMovieContext* context) {
        SCSpatialSettings spatial{};
        SCGetInfo(context->compressor, scSpatialSettingsType, &spatial);
        return spatial;
    }
};

TEST_F(MovieCreationTest, AMovieWithoutSoundGetsAVideoTrackReadyForFrames) {
    qt.ClearCalls();
    // A sample rate of 12345 and 7 bits would make no valid sound. With 0 channels they are stored
    // without being judged.
    QTMovieContext* context = Create(25.0, 0, 12345, 7);
    ASSERT_NE(context, nullptr);
    // Whatever can refuse without harm comes before CreateMovieFile: the path, the offscreen, the
    // copy of the first frame (LockPixels to UnlockPixels), the compressor with its two settings,
    // and the question about the size. An existing file is therefore touched only once these have
    // passed. The track can follow only then, since it belongs to the movie that CreateMovieFile
    // makes.
    EXPECT_EQ(qt.Names(), (Names{"NativePathNameToFSSpec", "QTNewGWorld", "GetGWorldPixMap", "LockPixels", "GetPixBaseAddr",
                                 "UnlockPixels", "OpenDefaultComponent", "SCSetInfo", "SCSetInfo",
                                 "GetGWorldPixMap", "GetMaxCompressionSize", "CreateMovieFile", "FixRatio", "FixRatio", "NewMovieTrack", "NewTrackMedia",
                                 "BeginMediaEdits"}));
    EXPECT_EQ(qt.Only("NativePathNameToFSSpec").text, "/movies/out.mov");
    const fake::Call& create = qt.Only("CreateMovieFile");
    EXPECT_EQ(create.args[1], int64_t(FourCC("TVOD")));
    EXPECT_EQ(create.args[2], -1);
    // Compared as unsigned because the top bit is set, which would make the recorded value
    // negative as a 32-bit int.
    EXPECT_EQ(uint32_t(create.args[3]), 0x90000000u);
    // Track sizes are 16.16 fixed point, so 4 by 2 pixels become 4 << 16 and 2 << 16. The last
    // argument is the volume, 0 for a video track.
    EXPECT_EQ(qt.Only("NewMovieTrack").args, (std::vector<int64_t>{qt.Only("NewMovieTrack").args[0], 4 << 16,
                                                                    2 << 16, 0}));
    const fake::Call& media = qt.Only("NewTrackMedia");
    EXPECT_EQ(media.args[1], int64_t(VideoMediaType));
    EXPECT_EQ(media.args[2], 600);
    EXPECT_EQ(media.args[3], 0);  // no data reference: the samples go into the movie's own file

    EXPECT_EQ(context->writing, 1);
    EXPECT_EQ(context->sequenceNotBegun, 1);
    EXPECT_EQ(context->frameRate, 25.0);
    EXPECT_STREQ(context->path, "/movies/out.mov");
    EXPECT_EQ(context->width, 4);
    EXPECT_EQ(context->height, 2);
    // The audio values are kept even without sound.
    EXPECT_EQ(context->channels, 0);
    EXPECT_EQ(context->sampleRate, 12345);
    EXPECT_EQ(context->bitsPerSample, 7);
    EXPECT_EQ(context->soundTrack, nullptr);
    EXPECT_EQ(context->soundDesc, nullptr);
    EXPECT_EQ(context->videoDesc, nullptr);
    EXPECT_EQ(context->frameCounter, 0);
    // The edits stay open between the creation and the close, as samples can be added only in that
    // state.
    EXPECT_TRUE(qt.MediaOf(context->videoMedia).editing);
    // The first frame is only the test image: it is in the offscreen, not in the movie.
    EXPECT_EQ(qt.PixelsOf(context->offscreen)[0], 0x11);
    EXPECT_EQ(qt.Count("AddMediaSample"), 0);
    EXPECT_EQ(QTSaveClose(context), 1);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// Five arguments of QTFileCreate get wild values here, and the result must match a creation that
// passes 0 for them.
TEST_F(MovieCreationTest, TheHostsOtherSlotsAreNotRead) {
    QTMovieContext* plain = Create(24.0, 2, 48000, 16);
    const int64_t plainScale = qt.Find("NewTrackMedia")[0]->args[2];
    QTMovieContext* junk = QTFileCreate("/movies/out.mov", &first.frame, -1, 0x7FFFFFFF, 24.0, -5, 99, 1234567, 2,
                                        48000, 16);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(junk, nullptr);
    // Each creation with sound makes two media, video then sound, so index 2 is the second movie's
    // video medium.
    EXPECT_EQ(qt.Find("NewTrackMedia")[2]->args[2], plainScale);
    EXPECT_EQ(junk->frameRate, plain->frameRate);
    EXPECT_EQ(junk->channels, plain->channels);
    QTSaveClose(plain);
    QTSaveClose(junk);
}

// A frame rate, the video medium's time scale for it, and the same rate in 16.16 fixed point as
// the compressor receives it.
struct RateCase {
    double frameRate;
    TimeScale videoScale;
    Fixed compressorRate;
};

class VideoRateTest : public MovieCreationTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(VideoRateTest, TheVideoTimeScaleAndTheCompressorsRateFollowTheFrameRate) {
    const RateCase& c = GetParam();
    // Copied before the creation, so that a change to the shared record can be noticed afterwards.
    const CompressionSettingsRecord confirmed = CompressionSettings;
    QTMovieContext* context = Create(c.frameRate);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(qt.Only("NewTrackMedia").args[2], c.videoScale);
    SCTemporalSettings temporal = TemporalGiven(context);
    SCSpatialSettings spatial = SpatialGiven(context);
    EXPECT_EQ(Fixed(temporal.frameRate), c.compressorRate);
    // The depth is 32 whatever was confirmed, matching the four-byte pixels of the offscreen.
    EXPECT_EQ(int16_t(spatial.depth), 32);
    // Only the movie's copy changes: the confirmed settings stay as they were.
    EXPECT_EQ(Fixed(CompressionSettings.temporal.frameRate), Fixed(confirmed.temporal.frameRate));
    EXPECT_EQ(int16_t(CompressionSettings.spatial.depth), int16_t(confirmed.spatial.depth));
    EXPECT_EQ(CodecType(spatial.codecType), CodecType(CompressionSettings.spatial.codecType));
    QTSaveClose(context);
}

// The fixed-point rate is cut off, not rounded: 29.97 × 65536 = 1964113.92 gives 1964113. At
// 29.970001 that number is the same, but the time scale falls back to 600, so the scale is chosen
// from the double itself. 7.0 gets 602 because 602 / 7 = 86, while 7.0001 fits no such scale and
// stays at 600.
INSTANTIATE_TEST_SUITE_P(Rates, VideoRateTest,
                         ::testing::Values(RateCase{29.97, 2997, 1964113}, RateCase{30.0, 600, 0x1E0000},
                                           RateCase{29.970001, 600, 1964113}, RateCase{25.0, 600, 25 << 16},
                                           RateCase{7.0, 602, 7 << 16}, RateCase{23.976, 2997, 1571291},
                                           RateCase{7.0001, 600, 458758}));

// The codec is asked about the movie's size with the settings the compressor got.
TEST_F(MovieCreationTest, TheCodecIsAskedWhetherItCodesTheMoviesSize) {
    QTMovieContext* context = Create(25.0);
    ASSERT_NE(context, nullptr);
    const fake::Call& ask = qt.Only("GetMaxCompressionSize");
    const SCSpatialSettings spatial = SpatialGiven(context);
    EXPECT_EQ(ask.args[2], 32);  // the depth the compressor is given
    // Quality, codec type and codec are compared with what the compressor holds, so the answer is
    // about the compression that will really take place.
    EXPECT_EQ(ask.args[3], int64_t(spatial.spatialQuality));
    EXPECT_EQ(ask.args[4], int64_t(spatial.codecType));
    EXPECT_EQ(ask.args[5], int64_t(spatial.codec));
    QTSaveClose(context);
}

TEST_F(MovieCreationTest, ASizeTheCodecCannotCodeIsRefusedBeforeTheFileIsTouched) {
    qt.ClearCalls();
    // Both errors mean the same to the caller: no context, no file and nothing left over. The
    // calls are cleared after each round so that the counts of the second start from zero.
    for (OSErr refusal : {codecErr, noCodecErr}) {
        qt.Once("GetMaxCompressionSize", refusal);
        EXPECT_EQ(Create(25.0), nullptr);
        EXPECT_EQ(qt.Count("CreateMovieFile"), 0);
        EXPECT_TRUE(qt.Unreleased().empty());
        qt.ClearCalls();
    }
}

TEST_F(MovieCreationTest, SettingsConfirmedEarlierShowNoDialog) {
    QTMovieContext* context = Create(15.0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(qt.Count("SCRequestSequenceSettings"), 1);  // only the confirmation in SetUp
    // The rate confirmed in the dialog does not carry over. Each movie puts its own into the
    // compressor's settings.
    EXPECT_EQ(Fixed(TemporalGiven(context).frameRate), 15 << 16);
    QTSaveClose(context);
}

// ---- the sound description ------------------------------------------------

struct SoundCase {
    const char* name;
    int32_t channels, sampleRate, bitsPerSample;
    OSType format;
    // Size in bytes of the whole description, extension included: 52 for version 1, 52 + 38 = 90
    // with the flag, and 72 for version 2.
    int32_t size;
    int16_t version;
    bool wave;  // carries the little-endian flag after the record
};

class SoundDescriptionTest : public MovieCreationTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundDescriptionTest, DescribesTheHostsSamplesAsTheyAre) {
    const SoundCase& c = GetParam();
    QTMovieContext* context = Create(30.0, c.channels, c.sampleRate, c.bitsPerSample);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->soundDesc, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(*context->soundDesc);
    const SoundDescription d = **context->soundDesc;
    // The handle's real size and the size the record states about itself must agree, since readers
    // step over the description by the latter.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(context->soundDesc)), c.size);
    EXPECT_EQ(d.descSize, c.size);
    EXPECT_EQ(d.dataFormat, c.format);
    EXPECT_EQ(d.dataRefIndex, 1);
    EXPECT_EQ(d.version, c.version);
    // The sound medium counts one unit per sample frame.
    const fake::Call& soundMedia = *qt.Find("NewTrackMedia")[1];
    // Index 1 is the sound medium, as the video medium is made first.
    EXPECT_EQ(soundMedia.args[1], int64_t(SoundMediaType));
    EXPECT_EQ(soundMedia.args[2], c.sampleRate);
    EXPECT_EQ(qt.Find("NewMovieTrack")[1]->args[3], kFullVolume);
    if (c.version == 1) {
        EXPECT_EQ(d.numChannels, c.channels);
        EXPECT_EQ(d.sampleSize, c.bitsPerSample);
        EXPECT_EQ(d.compressionID, 0);
        // The version 1 field is 16.16 and holds whole rates up to 65535. That limit decides
        // between the two versions.
        EXPECT_EQ(d.sampleRate, uint32_t(c.sampleRate) << 16);
        // Uncompressed: one sample a packet, the packet one sample's bytes.
        EXPECT_EQ(d.samplesPerPacket, 1);
        EXPECT_EQ(d.bytesPerPacket, c.bitsPerSample / 8);
        // All channels together: 2 × 16 / 8 = 4 bytes, or 6 × 32 / 8 = 24. The packet fields
        // around it count a single channel's sample.
        EXPECT_EQ(d.bytesPerFrame, c.channels * c.bitsPerSample / 8);
        EXPECT_EQ(d.bytesPerSample, c.bitsPerSample / 8);
    } else {
        SoundDescriptionV2 v2;
        // Copied out because the handle's bytes are typed as the older record. The copy avoids
        // reading them through a pointer of another type.
        std::memcpy(&v2, bytes, sizeof v2);
        EXPECT_EQ(v2.always3, 3);
        EXPECT_EQ(v2.always16, 16);
        EXPECT_EQ(v2.alwaysMinus2, -2);
        EXPECT_EQ(v2.always65536, 0x10000u);
        EXPECT_EQ(v2.sizeOfStructOnly, 72u);
        // Version 2 carries the rate as a double, so 96000 and 192000 fit where the 16.16 field
        // has no room.
        EXPECT_EQ(v2.audioSampleRate, double(c.sampleRate));
        EXPECT_EQ(v2.numAudioChannels, uint32_t(c.channels));
        EXPECT_EQ(v2.always7F000000, 0x7F000000u);
        EXPECT_EQ(v2.constBitsPerChannel, uint32_t(c.bitsPerSample));
        // Packed little-endian integers; signed except for 8-bit, which is offset binary.
        EXPECT_EQ(v2.formatSpecificFlags, c.bitsPerSample == 8 ? 0x8u : 0xCu);
        // One packet is one frame of all channels: 2 × 24 / 8 = 6 bytes for High24.
        EXPECT_EQ(v2.constBytesPerAudioPacket, uint32_t(c.channels * c.bitsPerSample / 8));
        EXPECT_EQ(v2.constLPCMFramesPerAudioPacket, 1u);
    }
    if (c.wave) {
        // The extension starts right behind the 52-byte record. Its 38 bytes are an 8-byte header,
        // 12 for the format, 10 for the byte order and 8 for the closing atom, and the offsets
        // below follow from those lengths.
        const uint8_t* wave = bytes + 52;
        EXPECT_EQ(BigEndian32(wave), 38u);
        EXPECT_EQ(BigEndian32(wave + 4), FourCC("wave"));
        EXPECT_EQ(BigEndian32(wave + 8), 12u);
        EXPECT_EQ(BigEndian32(wave + 12), FourCC("frma"));
        EXPECT_EQ(BigEndian32(wave + 16), c.format);
        EXPECT_EQ(BigEndian32(wave + 20), 10u);
        EXPECT_EQ(BigEndian32(wave + 24), FourCC("enda"));
        // A 16-bit big-endian value of 1, so the high byte comes first and is 0.
        EXPECT_EQ(wave[28], 0);
        EXPECT_EQ(wave[29], 1);  // little-endian
        EXPECT_EQ(BigEndian32(wave + 30), 8u);
        EXPECT_EQ(BigEndian32(wave + 34), 0u);
    }
    // The medium holds this description before any sample comes.
    EXPECT_EQ(qt.MediaOf(context->soundMedia).description.size(), size_t(c.size));
    EXPECT_TRUE(qt.MediaOf(context->soundMedia).editing);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// 65535 is the highest rate still described by version 1, and 88200 already needs version 2, even
// with 8 bits. Below that limit the sample size picks the format, and only the 24-bit and 32-bit
// ones carry the extension with the byte order.
INSTANTIATE_TEST_SUITE_P(
    Formats, SoundDescriptionTest,
    ::testing::Values(SoundCase{"Cd", 2, 44100, 16, FourCC("sowt"), 52, 1, false},
                      SoundCase{"Unsigned8", 1, 8000, 8, FourCC("raw "), 52, 1, false},
                      SoundCase{"Packed24", 2, 48000, 24, FourCC("in24"), 90, 1, true},
                      SoundCase{"Packed32", 6, 22050, 32, FourCC("in32"), 90, 1, true},
                      SoundCase{"Highest16_16", 2, 65535, 16, FourCC("sowt"), 52, 1, false},
                      SoundCase{"High16", 2, 96000, 16, FourCC("lpcm"), 72, 2, false},
                      SoundCase{"High24", 2, 192000, 24, FourCC("lpcm"), 72, 2, false},
                      SoundCase{"High8", 1, 88200, 8, FourCC("lpcm"), 72, 2, false}),
    [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

TEST_F(MovieCreationTest, TheCommonRateReadsBackAsSixteenSixteen) {
    QTMovieContext* context = Create(30.0, 2, 44100, 16);
    ASSERT_NE(context, nullptr);
    // 44100 is 0xAC44, so its 16.16 form has the top bit set. Read as a signed number it would be
    // negative.
    EXPECT_EQ((**context->soundDesc).sampleRate, 0xAC440000u);
    QTSaveClose(context);
}

// ---- arguments refused before anything is touched -------------------------

struct RefusedCase {
    const char* name;
    int32_t width, height;
    double frameRate;
    int32_t channels, sampleRate, bitsPerSample;
    // The default lets cases that are about numbers leave the path out. The last two values
    // concern the frame and not the path, but share the same switch.
    enum { GoodPath, NullPath, LongPath, NullFrame, NullPixels } path = GoodPath;
};

// Built on the plain fixture on purpose: confirming settings would itself call QuickTime, and the
// test demands an empty call list.
class RefusedArgumentsTest : public LibraryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArgumentsTest, ReturnsNullWithoutCallingQuickTime) {
    const RefusedCase& c = GetParam();
    // The buffer is made with at least 1 by 1 pixels, because a negative size can't be allocated.
    // The size under test is put into the frame afterwards.
    HostFrame frame(std::max(c.width, 1), std::max(c.height, 1));
    frame.frame.width = c.width;
    frame.frame.height = c.height;
    if (c.path == RefusedCase::NullPixels) frame.frame.pixels = nullptr;
    const std::string longPath = "/" + std::string(4103, 'a');  // 4104 bytes with its terminator
    const char* path = c.path == RefusedCase::NullPath ? nullptr
                       : c.path == RefusedCase::LongPath ? longPath.c_str()
                                                         : "/movies/out.mov";
    const QTFrame* first = c.path == RefusedCase::NullFrame ? nullptr : &frame.frame;
    EXPECT_EQ(QTFileCreate(path, first, 0, 0, c.frameRate, 0, 0, 0, c.channels, c.sampleRate, c.bitsPerSample),
              nullptr);
    // Not even started: a file already at the path is as it was.
    EXPECT_TRUE(qt.calls.empty());
    EXPECT_TRUE(qt.createdFiles.empty());
}

// NaN makes every ordered comparison false, so a check that only looks for rates of 0 or less
// would let it through. The case below guards against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The slowest refused rate makes a frame 32767 units long. Under the truncating rule a frame can
// last one unit more than the whole part, as 85 and 86 at 7.0001, and 32768 no longer fits 16
// bits. At 601 a frame would be shorter than one unit. Two 4-bit channels fill a whole byte per
// frame but are refused all the same, since each sample by itself must be whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(RefusedCase{"NullPath", 4, 2, 30, 0, 0, 0, RefusedCase::NullPath},
                      RefusedCase{"PathTooLong", 4, 2, 30, 0, 0, 0, RefusedCase::LongPath},
                      RefusedCase{"NullFrame", 4, 2, 30, 0, 0, 0, RefusedCase::NullFrame},
                      RefusedCase{"NullPixels", 4, 2, 30, 0, 0, 0, RefusedCase::NullPixels},
                      RefusedCase{"ZeroWidth", 0, 2, 30, 0, 0, 0},
                      RefusedCase{"NegativeHeight", 4, -2, 30, 0, 0, 0},
                      RefusedCase{"WidthPast16Bits", 32768, 2, 30, 0, 0, 0},
                      RefusedCase{"HeightPast16Bits", 4, 32768, 30, 0, 0, 0},
                      RefusedCase{"ZeroRate", 4, 2, 0.0, 0, 0, 0},
                      RefusedCase{"NegativeRate", 4, 2, -30.0, 0, 0, 0},
                      RefusedCase{"NaNRate", 4, 2, kNaN, 0, 0, 0},
                      RefusedCase{"InfiniteRate", 4, 2, kInfinity, 0, 0, 0},
                      RefusedCase{"FrameLongerThan16Bits", 4, 2, 600.0 / 32767.0, 0, 0, 0},
                      RefusedCase{"FrameShorterThanAUnit", 4, 2, 601.0, 0, 0, 0},
                      RefusedCase{"ChannelsWithoutRate", 4, 2, 30, 2, 0, 16},
                      RefusedCase{"ChannelsWithoutBits", 4, 2, 30, 2, 44100, 0},
                      RefusedCase{"NegativeRateOfSound", 4, 2, 30, 2, -44100, 16},
                      RefusedCase{"LessThanAByteAFrame", 4, 2, 30, 1, 44100, 4},
                      RefusedCase{"HalfBytesInWholeFrames", 4, 2, 30, 2, 44100, 4},
                      RefusedCase{"TwelveBits", 4, 2, 30, 1, 44100, 12},
                      RefusedCase{"TwentyBits", 4, 2, 30, 2, 44100, 20},
                      RefusedCase{"SixtyFourBits", 4, 2, 30, 2, 44100, 64},
                      RefusedCase{"NegativeChannels", 4, 2, 30, -2, 44100, 16},
                      RefusedCase{"ChannelsPast16Bits", 4, 2, 30, 65536, 44100, 16},
                      RefusedCase{"BitsPast16Bits", 4, 2, 30, 1, 44100, 65536}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct AcceptedCase {
    const char* name;
    int32_t width, height;
    double frameRate;
    int32_t channels, sampleRate, bitsPerSample;
};

class LimitArgumentsTest : public MovieCreationTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(LimitArgumentsTest, TheLimitsThemselvesAreAccepted) {
    const AcceptedCase& c = GetParam();
    HostFrame frame(1, 1);
    frame.frame.width = c.width;  // the pixels are only read within the offscreen's size
    frame.frame.height = c.height;
    // The buffer has to match the size stated in the frame, as the creation copies these pixels to
    // the offscreen. Resizing can move the vector's storage, so the frame's pointer is set again
    // after it.
    frame.pixels.resize(size_t(c.width) * size_t(c.height) * 4);
    frame.frame.pixels = frame.pixels.data();
    QTMovieContext* context =
        QTFileCreate("/movies/out.mov", &frame.frame, 0, 0, c.frameRate, 0, 0, 0, c.channels, c.sampleRate,
                     c.bitsPerSample);
    ASSERT_NE(context, nullptr);
    QTSaveClose(context);
    EXPECT_TRUE(qt.Unreleased().empty());
}

// These sit right at the refused cases: 32767 is the largest 16-bit size, 600 frames a second
// leaves one unit each, 600 / 32766 makes a frame 32766 units long, and 65535 is the largest
// unsigned 16-bit channel count.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LimitArgumentsTest,
    ::testing::Values(AcceptedCase{"WidestMovie", 32767, 1, 30, 0, 0, 0},
                      AcceptedCase{"TallestMovie", 1, 32767, 30, 0, 0, 0},
                      AcceptedCase{"FastestRate", 2, 2, 600.0, 0, 0, 0},
                      AcceptedCase{"SlowestRate", 2, 2, 600.0 / 32766.0, 0, 0, 0},
                      AcceptedCase{"OneByteAFrame", 2, 2, 30, 1, 8000, 8},
                      AcceptedCase{"WidestSound", 2, 2, 30, 65535, 8000, 8}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

TEST_F(MovieCreationTest, APathOfTheLongestLengthThatFitsIsTaken) {
    // The slash and 4102 letters are 4103 characters, and the terminator makes 4104. This is one
    // letter shorter than the path refused above.
    const std::string path = "/" + std::string(4102, 'a');  // 4104 bytes with its terminator
    QTMovieContext* context = Create(30.0, 0, 0, 0, path.c_str());
    ASSERT_NE(context, nullptr);
    // The whole path must be stored, without losing its last character to the terminator.
    EXPECT_EQ(std::string(context->path), path);
    QTSaveClose(context);
}

// ---- a creation that stops partway -----------------------------------------

struct StopCase {
    // The step of the creation that fails, and whether a file exists at the path by then.
    const char* name;
    const char* operation;  // the one that refuses
    bool fileMade;          // the path holds a movie without frames afterwards
};

class StoppedCreationTest : public MovieCreationTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedCreationTest, ReleasesWhatItAcquired) {
    const StopCase& c = GetParam();
    // The operation is made to fail by name. Three of them are then given a particular error code
    // to return.
    qt.Fail(c.operation);
    if (std::string(c.operation) == "BeginMediaEdits") qt.Always(c.operation, paramErr);
    if (std::string(c.operation) == "CreateMovieFile") qt.Always(c.operation, dskFulErr);
    if (std::string(c.operation) == "QTNewGWorld") qt.Always(c.operation, memFullErr);
    // Sound is asked for so that the creation gets as far as the sound description. Without
    // channels the NewHandleClear case would never be reached.
    EXPECT_EQ(Create(30.0, 2, 44100, 16), nullptr);
    EXPECT_EQ(qt.createdFiles.count("/movies/out.mov"), c.fileMade ? 1u : 0u);
    if (c.fileMade) {
        // A file once made is finished as a movie, not left half written.
        EXPECT_EQ(qt.Count("AddMovieResource"), 1);
        EXPECT_EQ(qt.Count("CloseMovieFile"), 1);
    }
    EXPECT_TRUE(qt.Unreleased().empty());
}

// Listed in the order the creation takes them. The steps up to and including CreateMovieFile leave
// no file, while a failure in any later one comes when the file is already there.
INSTANTIATE_TEST_SUITE_P(
    Steps, StoppedCreationTest,
    ::testing::Values(StopCase{"NoOffscreen", "QTNewGWorld", false},
                      StopCase{"NoCompressor", "OpenDefaultComponent", false},
                      StopCase{"FileRefused", "CreateMovieFile", false},
                      StopCase{"NoVideoTrack", "NewMovieTrack", true},
                      StopCase{"NoVideoMedia", "NewTrackMedia", true},
                      StopCase{"EditsRefused", "BeginMediaEdits", true},
                      StopCase{"NoSoundDescription", "NewHandleClear", true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(MovieCreationTest, ACancelledDialogCreatesNothingAndAsksAgainNextTime) {
    // Undoes the confirmation from SetUp, so the creation has to show the dialog.
    CompressionSettings = {};
    qt.Always("SCRequestSequenceSettings", scUserCancelled);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_TRUE(qt.createdFiles.empty());
    // A cancel must not mark the settings as confirmed, or the next creation would go ahead
    // without asking.
    EXPECT_EQ(CompressionSettings.configured, 0);
    EXPECT_TRUE(qt.Unreleased().empty());
    const int dialogs = qt.Count("SCRequestSequenceSettings");
    // An error of 0 lets the dialog succeed again. Exactly one more request must follow, which the
    // count taken before it shows.
    qt.Always("SCRequestSequenceSettings", 0);
    QTMovieContext* context = Create();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(qt.Count("SCRequestSequenceSettings"), dialogs + 1);
    QTSaveClose(context);
}

TEST_F(MovieCreationTest, QuickTimeThatWillNotStartCreatesNothing) {
    // Confirming the settings in SetUp has already started QuickTime. Resetting the state makes
    // the creation start it again and meet the error.
    StartState = 0;
    qt.Always("InitializeQTML", -2093);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_TRUE(qt.createdFiles.empty());
    EXPECT_TRUE(qt.Unreleased().empty());
}

}  // namespace
