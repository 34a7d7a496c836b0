// The standard compressor through the engine's table of operations: its
// defaults, its settings, the image description a sequence fills and the
// samples it hands out while they are still being made. Whole movies through
// every codec, checked by ffmpeg, are in tests/movies/codec_movies_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "engine/samples/samples_in_making.h"
#include "quicktime/dispatcher.h"

namespace {

const QuickTimeDispatcher& qt = EngineDispatcher();

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

// An open compressor and a 64×48 BGRA offscreen with a picture in it, released at the end.
class CompressorTest : public ::testing::Test {
protected:
    void SetUp() override {
        compressor = qt.OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
        ASSERT_NE(compressor, nullptr);
        const Rect bounds{0, 0, 48, 64};
        ASSERT_EQ(qt.QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
        pixels = qt.GetGWorldPixMap(world);
        for (int i = 0; i < 64 * 48 * 4; ++i) (*pixels)->baseAddr[i] = char(i * 7);
    }
    void TearDown() override {
        if (compressor != nullptr) qt.CloseComponent(compressor);
        if (world != nullptr) qt.DisposeGWorld(world);
    }

    void Choose(const char* codec, int16_t depth) {
        SCSpatialSettings spatial{Code(codec), 0, depth, codecNormalQuality};
        ASSERT_EQ(qt.SCSetInfo(compressor, scSpatialSettingsType, &spatial), noErr);
    }

    ComponentInstance compressor = nullptr;
    GWorldPtr world = nullptr;
    PixMapHandle pixels = nullptr;
    const Rect rect{0, 0, 48, 64};
};

TEST_F(CompressorTest, DefaultsAreAnEverywhereCodecAtNormalQuality) {
    SCTemporalSettings temporal{};
    SCSpatialSettings spatial{};
    ASSERT_EQ(qt.SCGetInfo(compressor, scTemporalSettingsType, &temporal), noErr);
    ASSERT_EQ(qt.SCGetInfo(compressor, scSpatialSettingsType, &spatial), noErr);
    EXPECT_EQ(temporal.temporalQuality, codecNormalQuality);
    const CodecType codecType = spatial.codecType;
    const int16_t depth = spatial.depth;
    const CodecQ quality = spatial.spatialQuality;
    EXPECT_EQ(codecType, Code("avc1"));  // Debian's FFmpeg links libx264
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(quality, codecNormalQuality);
    EXPECT_EQ(qt.SCRequestSequenceSettings(compressor), noErr);  // confirmed without a window
}

// Whether a codec codes a size is asked before anything is made: by the creator of a movie, and
// by the dialog, which does not offer a codec for a test image it cannot code.
struct SizeCase {
    const char* codec;
    int16_t width, height;
    OSErr expected;
};

class CodedSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CodedSizeTest, IsAnsweredBeforeAnySequenceAndByTheDialog) {
    const SizeCase& c = GetParam();
    const Rect bounds{0, 0, c.height, c.width};
    int32_t largest = 0;
    EXPECT_EQ(qt.GetMaxCompressionSize(nullptr, &bounds, 24, codecNormalQuality, Code(c.codec), 0, &largest),
              c.expected);
    if (c.expected == noErr) {
        EXPECT_GE(largest, int32_t(c.width) * c.height * 3);
    }

    ComponentInstance compressor = qt.OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    ASSERT_NE(compressor, nullptr);
    GWorldPtr world = nullptr;
    ASSERT_EQ(qt.QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_EQ(qt.SCSetTestImagePixMap(compressor, qt.GetGWorldPixMap(world), nullptr, 0), noErr);
    const std::string choice = std::string("codec=") + c.codec;
    ::setenv("KEST_QT_COMPRESSION", choice.c_str(), 1);
    EXPECT_EQ(qt.SCRequestSequenceSettings(compressor), c.expected);
    ::unsetenv("KEST_QT_COMPRESSION");
    SCSpatialSettings spatial{};
    ASSERT_EQ(qt.SCGetInfo(compressor, scSpatialSettingsType, &spatial), noErr);
    const CodecType chosen = spatial.codecType;
    EXPECT_EQ(chosen == Code(c.codec), c.expected == noErr);  // a cancel keeps the settings it had
    qt.CloseComponent(compressor);
    qt.DisposeGWorld(world);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodedSizeTest,
                         ::testing::Values(SizeCase{"AVdn", 33, 33, codecErr}, SizeCase{"AVdn", 64, 48, codecErr},
                                           SizeCase{"AVdn", 256, 120, noErr}, SizeCase{"jpeg", 33, 33, noErr},
                                           SizeCase{"mp4v", 8193, 16, codecErr},
                                           SizeCase{"avc1", 321, 241, noErr}, SizeCase{"zzzz", 32, 32, noCodecErr}),
                         [](const auto& info) {
                             return std::string(info.param.codec, 4) + "_" + std::to_string(info.param.width) +
                                    "x" + std::to_string(info.param.height);
                         });

TEST_F(CompressorTest, SettingsComeBackAsGivenAndAnUnknownCodecIsRefused) {
    SCTemporalSettings temporal{codecHighQuality, 25 << 16, 5};
    ASSERT_EQ(qt.SCSetInfo(compressor, scTemporalSettingsType, &temporal), noErr);
    SCTemporalSettings back{};
    ASSERT_EQ(qt.SCGetInfo(compressor, scTemporalSettingsType, &back), noErr);
    EXPECT_EQ(std::memcmp(&temporal, &back, sizeof back), 0);

    SCSpatialSettings unknown{Code("zzzz"), 0, 24, codecNormalQuality};
    EXPECT_EQ(qt.SCSetInfo(compressor, scSpatialSettingsType, &unknown), noCodecErr);
    ImageDescriptionHandle description = nullptr;
    EXPECT_EQ(qt.SCCompressSequenceBegin(compressor, pixels, &rect, &description), noCodecErr);
    EXPECT_EQ(description, nullptr);
    EXPECT_EQ(qt.SCGetInfo(compressor, FourCC("what"), &back), badComponentSelector);
}

struct DescriptionCase {
    const char* codec;
    int16_t depth;          // the depth asked for
    int16_t describedDepth; // 32 only where the codec keeps alpha
    std::vector<std::string> atoms;  // the extension atoms, in order
};

const DescriptionCase kDescriptions[] = {
    {"png ", 32, 32, {}},
    {"png ", 24, 24, {}},
    {"jpeg", 32, 24, {"colr", "fiel", "pasp"}},
    {"avc1", 32, 24, {"avcC", "colr", "fiel", "pasp"}},
    {"hvc1", 24, 24, {"hvcC", "colr", "fiel", "pasp"}},
    {"mp4v", 24, 24, {"esds", "colr", "fiel", "pasp"}},
    {"ap4h", 32, 32, {"colr", "fiel", "pasp"}},
};

class DescriptionTest : public CompressorTest, public ::testing::WithParamInterface<DescriptionCase> {};

// The library hands in its own handle; the compressor resizes it and fills it: the 86-byte
// record in native order, then the extension atoms in file order.
TEST_P(DescriptionTest, BeginFillsTheCallersHandle) {
    const DescriptionCase& expected = GetParam();
    Choose(expected.codec, expected.depth);
    Handle handle = qt.NewHandle(4);
    auto description = reinterpret_cast<ImageDescriptionHandle>(handle);
    ASSERT_EQ(qt.SCCompressSequenceBegin(compressor, pixels, &rect, &description), noErr);
    EXPECT_EQ(reinterpret_cast<Handle>(description), handle);
    const ImageDescription record = **description;
    EXPECT_EQ(record.idSize, qt.GetHandleSize(handle));
    EXPECT_EQ(record.cType, Code(expected.codec));
    EXPECT_EQ(record.width, 64);
    EXPECT_EQ(record.height, 48);
    EXPECT_EQ(record.depth, expected.describedDepth);
    EXPECT_GT(record.name[0], 0);

    std::vector<std::string> atoms;
    const auto* bytes = reinterpret_cast<const uint8_t*>(*handle);
    for (int32_t at = sizeof(ImageDescription); at + 8 <= record.idSize;) {
        const int32_t size = bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        ASSERT_GE(size, 8);
        atoms.emplace_back(reinterpret_cast<const char*>(bytes + at + 4), 4);
        at += size;
    }
    EXPECT_EQ(atoms, expected.atoms);
    EXPECT_EQ(qt.SCCompressSequenceEnd(compressor), noErr);
    qt.DisposeHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DescriptionTest, ::testing::ValuesIn(kDescriptions));

// A frame call returns at once with a placeholder; the handle stands for the sample being
// made, which carries the real bytes and sync flag. Ending the sequence waits for them all.
TEST_F(CompressorTest, FramesComeBackAsSamplesInMakingInOrder) {
    for (const char* codec : {"png ", "avc1"}) {
        SCOPED_TRACE(codec);
        Choose(codec, 32);
        SCTemporalSettings temporal{codecNormalQuality, 30 << 16, 3};
        ASSERT_EQ(qt.SCSetInfo(compressor, scTemporalSettingsType, &temporal), noErr);
        ImageDescriptionHandle description = nullptr;
        ASSERT_EQ(qt.SCCompressSequenceBegin(compressor, pixels, &rect, &description), noErr);
        std::vector<kest::engine::SampleInMaking> samples;
        for (int frame = 0; frame < 40; ++frame) {
            (*pixels)->baseAddr[frame] = char(frame);
            Handle data = nullptr;
            int32_t size = 0;
            int16_t notSync = -1;
            ASSERT_EQ(qt.SCCompressSequenceFrame(compressor, pixels, &rect, &data, &size, &notSync), noErr);
            EXPECT_EQ(size, 1);
            EXPECT_EQ(notSync, frame % 3 == 0 || codec[0] == 'p' ? 0 : mediaSampleNotSync);
            auto marked = kest::engine::TakeSampleInMaking(data);
            ASSERT_TRUE(marked.has_value());
            samples.push_back(*marked);
        }
        EXPECT_EQ(qt.SCCompressSequenceEnd(compressor), noErr);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
            const kest::engine::MadeSample& made = samples[i].get();
            EXPECT_EQ(made.result, noErr);
            EXPECT_FALSE(made.bytes.empty());
            EXPECT_EQ(made.sync, codec[0] == 'p' || i % 3 == 0) << i;
        }
        qt.DisposeHandle(reinterpret_cast<Handle>(description));
    }
}

// An encoder on frame threads holds samples back until more frames come. A caller that stops
// giving frames to wait for one (the file landing its samples) hurries it first: the samples
// held come out at once, and the frames after still code, from a key frame, in order.
TEST_F(CompressorTest, HeldBackSamplesComeOutWhenHurriedAndLaterFramesStillCode) {
    Choose("avc1", 24);
    SCTemporalSettings temporal{codecNormalQuality, 30 << 16, 30};
    ASSERT_EQ(qt.SCSetInfo(compressor, scTemporalSettingsType, &temporal), noErr);
    ImageDescriptionHandle description = nullptr;
    ASSERT_EQ(qt.SCCompressSequenceBegin(compressor, pixels, &rect, &description), noErr);
    std::vector<kest::engine::SampleInMaking> samples;
    const auto give = [&](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            (*pixels)->baseAddr[frame] = char(frame);
            Handle data = nullptr;
            int32_t size = 0;
            int16_t notSync = 0;
            ASSERT_EQ(qt.SCCompressSequenceFrame(compressor, pixels, &rect, &data, &size, &notSync), noErr);
            auto marked = kest::engine::TakeSampleInMaking(data);
            ASSERT_TRUE(marked.has_value());
            samples.push_back(*marked);
        }
    };
    give(3);
    kest::engine::HurrySamplesInMaking();
    for (const auto& sample : samples) {
        ASSERT_EQ(sample.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(sample.get().result, noErr);
    }
    give(4);
    EXPECT_EQ(qt.SCCompressSequenceEnd(compressor), noErr);
    ASSERT_EQ(samples.size(), 7u);
    for (size_t i = 0; i < samples.size(); ++i) {
        const kest::engine::MadeSample& made = samples[i].get();
        EXPECT_EQ(made.result, noErr) << i;
        EXPECT_FALSE(made.bytes.empty()) << i;
        EXPECT_EQ(made.sync, i == 0 || i == 3) << i;  // the first, and the first after the hurry
    }
    qt.DisposeHandle(reinterpret_cast<Handle>(description));
}

TEST_F(CompressorTest, FramesWithoutASequenceOrOfAnotherSizeAreRefused) {
    Handle data = nullptr;
    int32_t size = 0;
    int16_t notSync = 0;
    EXPECT_EQ(qt.SCCompressSequenceFrame(compressor, pixels, &rect, &data, &size, &notSync), paramErr);
    Choose("png ", 32);
    ImageDescriptionHandle description = nullptr;
    ASSERT_EQ(qt.SCCompressSequenceBegin(compressor, pixels, &rect, &description), noErr);
    const Rect smaller{0, 0, 24, 32};
    EXPECT_EQ(qt.SCCompressSequenceFrame(compressor, pixels, &smaller, &data, &size, &notSync), paramErr);
    EXPECT_EQ(qt.SCCompressSequenceEnd(compressor), noErr);
    EXPECT_EQ(qt.SCCompressSequenceEnd(compressor), noErr);  // ending twice is harmless
    qt.DisposeHandle(reinterpret_cast<Handle>(description));
}

}  // namespace
