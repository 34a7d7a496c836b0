// What the codec table says each codec can do, held against what its encoder
// really does: the sizes it opens at (and the words for those it refuses), and
// the qualities that change what it codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/compressor/codec_abilities.h"
#include "engine/compressor/frame_encoder.h"

namespace {

using namespace kest::engine;

struct SizeCase {
    const char* codec;
    int width;
    int height;
    int codedWidth;  // 0: refused, for `reason`
    int codedHeight;
    const char* reason = "";
};

// Each limit from both sides, on the side it bounds.
const SizeCase kSizeCases[] = {
    {"raw ", 7, 7, 7, 7},
    {"jpeg", 7, 7, 7, 7},
    {"apcn", 7, 7, 8, 7},
    {"avc1", 7, 7, 8, 8},
    {"cvid", 5, 5, 8, 8},
    {"Hap1", 5, 6, 8, 8},
    {"avc1", 16384, 16, 16384, 16},
    {"avc1", 16385, 16, 0, 0, "H.264 codes pictures at most 16384 pixels wide"},
    {"avc1", 16, 16385, 0, 0, "H.264 codes pictures at most 16384 pixels high"},
    {"hvc1", 15, 15, 16, 16},
    {"hvc1", 9, 9, 0, 0, "HEVC codes pictures at least 15 pixels wide"},
    {"hvc1", 4216, 16, 4216, 16},
    {"hvc1", 4217, 16, 0, 0, "HEVC codes pictures less than 31 pixels high at most 4216 pixels wide"},
    {"hvc1", 30, 4218, 0, 0, "HEVC codes pictures less than 31 pixels wide at most 4216 pixels high"},
    {"hvc1", 4217, 31, 4218, 32},
    {"mp4v", 8191, 15, 8191, 15},
    {"mp4v", 8192, 16, 0, 0, "MPEG-4 Video codes pictures at most 8191 pixels wide"},
    {"mp4v", 16, 8192, 0, 0, "MPEG-4 Video codes pictures at most 8191 pixels high"},
    {"SVQ1", 4092, 16, 4092, 16},
    {"SVQ1", 4093, 16, 0, 0, "Sorenson Video codes pictures at most 4092 pixels wide"},
    {"AVdn", 257, 121, 257, 121},
    {"AVdn", 255, 120, 0, 0, "Avid DNxHR SQ codes pictures at least 256 pixels wide"},
    {"AVdn", 256, 119, 0, 0, "Avid DNxHR SQ codes pictures at least 120 pixels high"},
    {"png ", 16383, 16000, 16383, 16000},
    {"png ", 16383, 16383, 0, 0, "PNG codes no picture as large as 16383 × 16383"},
    {"avc1", 16383, 16383, 0, 0, "H.264 codes no picture as large as 16383 × 16383"},
    {"raw ", 32767, 8100, 0, 0, "None codes no picture as large as 32767 × 8100"},
};

TEST(CodecAbilities, SizesAreThoseTheEncoderOpensAt) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const CodecEntry* codec = FindCodec(FourCC(*reinterpret_cast<const char(*)[5]>(c.codec)), 0);
        if (codec == nullptr) continue;  // this FFmpeg has no such encoder
        const SizeCheck check = CheckCodedSize(*codec, c.width, c.height);
        EXPECT_EQ(check.codes, c.codedWidth != 0);
        EXPECT_EQ(check.reason, c.reason);
        if (check.codes) {
            EXPECT_EQ(check.codedWidth, c.codedWidth);
            EXPECT_EQ(check.codedHeight, c.codedHeight);
            EXPECT_EQ(check.padded, c.codedWidth != c.width || c.codedHeight != c.height);
        }
        SequenceSettings settings;
        settings.codec = codec;
        settings.width = c.width;
        settings.height = c.height;
        settings.frameRate = 25 << 16;
        std::unique_ptr<FrameEncoder> encoder;
        const ComponentResult opened = FrameEncoder::Open(settings, 1, encoder, FrameEncoder::Use::DescribeOnly);
        EXPECT_EQ(opened == noErr, check.codes) << "the encoder says " << opened;
        if (opened == noErr) {
            EXPECT_EQ(encoder->CodedWidth(), check.codedWidth);
            EXPECT_EQ(encoder->CodedHeight(), check.codedHeight);
        }
    }
}

// A picture with detail everywhere, moving a little from one index to the next.
std::vector<uint8_t> Picture(int width, int height, int index) {
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bgra[(size_t(y) * width + x) * 4];
            const double u = x + 2 * index;
            pixel[0] = uint8_t(128 + 100 * std::sin(u * 0.31 + y * 0.07));
            pixel[1] = uint8_t(128 + 100 * std::sin(u * 0.05 * y * 0.013));
            pixel[2] = uint8_t((x * 7 + y * 13 + (x * y) % 17) & 0xFF);
            pixel[3] = 255;
        }
    }
    return bgra;
}

// The bytes of the last of `frames` pictures coded at these qualities.
std::vector<uint8_t> LastSample(const CodecEntry& codec, CodecQ spatial, CodecQ temporal, int frames) {
    constexpr int kWidth = 256, kHeight = 128;
    SequenceSettings settings;
    settings.codec = &codec;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.spatialQuality = spatial;
    settings.temporalQuality = temporal;
    settings.frameRate = 25 << 16;
    std::unique_ptr<FrameEncoder> encoder;
    EXPECT_EQ(FrameEncoder::Open(settings, 1, encoder), noErr);
    if (!encoder) return {};
    EncodedSample sample;
    for (int index = 0; index < frames; ++index) {
        const std::vector<uint8_t> picture = Picture(kWidth, kHeight, index);
        EXPECT_EQ(encoder->EncodeRows(picture.data(), index, sample), noErr);
    }
    return std::vector<uint8_t>(sample.bytes.data(), sample.bytes.data() + sample.bytes.size());
}

// A quality is listed exactly when it codes differently from the named quality below it: the
// spatial one on a key frame, the temporal one on the frame after it.
TEST(CodecAbilities, ListedQualitiesAreThoseThatChangeTheSamples) {
    const std::vector<CodecQ> named{codecMinQuality,  codecLowQuality, codecNormalQuality,
                                    codecHighQuality, codecMaxQuality, codecLosslessQuality};
    for (const CodecEntry& codec : AvailableCodecs()) {
        SCOPED_TRACE(codec.name);
        const CodecControls controls = ControlsOf(codec);
        EXPECT_EQ(controls.keyFrameRate, codec.temporal);
        for (const bool temporal : {false, true}) {
            if (temporal && !codec.temporal) continue;
            const std::vector<CodecQ>& listed = temporal ? controls.temporalQualities : controls.spatialQualities;
            std::vector<CodecQ> changing;
            std::vector<uint8_t> below;
            for (const CodecQ quality : named) {
                const std::vector<uint8_t> sample = temporal ? LastSample(codec, codecNormalQuality, quality, 2)
                                                             : LastSample(codec, quality, codecNormalQuality, 1);
                if (quality == codecMinQuality || sample != below) changing.push_back(quality);
                below = sample;
            }
            // A codec whose quality changes nothing lists none, not just the first.
            if (changing.size() == 1) changing.clear();
            EXPECT_EQ(listed, changing) << (temporal ? "temporal" : "spatial");
        }
    }
}

}  // namespace
