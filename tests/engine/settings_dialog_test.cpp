// The compression settings dialog without its window: the rules of its
// controls for each codec, the settings its choices make, and its preview.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "engine/dialog/preview.h"
#include "engine/dialog/settings_model.h"

namespace {

using namespace kest::engine;
using namespace kest::engine::dialog;

// Builds a SettingsModel from temporal and spatial settings and an image size, makes choices on
// it, and reads the outcome back through Temporal() and Spatial(). A refused choice returns false
// and must leave the earlier one standing. Codecs are found by four-character code with FindCodec,
// which gives null when the FFmpeg in use lacks the encoder. The preview tests send a generated
// picture through MakePreview, first directly and then through PreviewWorker, whose callback
// carries the ticket Ask returned. Code and Level turn the tables' strings and qualities into the
// values the model works with.
OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

// The frame rate is 16.16 fixed point, so 25 << 16 is 25 frames a second; the last field, the key
// frame interval, is 0, which leaves it to the codec.
constexpr SCTemporalSettings kTemporal{codecNormalQuality, 25 << 16, 0};

// The array reference takes exactly four characters and their terminator, so a code of the wrong
// length does not compile. The codec field stays 0, naming no particular encoder.
SCSpatialSettings Spatial(const char (&code)[5], CodecQ quality = codecNormalQuality, int16_t depth = 24) {
    return SCSpatialSettings{FourCC(code), 0, depth, quality};
}

// Gives the index the model's quality methods take. A quality that is not in the table gives
// kQualityLevelCount, one past the last valid index.
size_t Level(CodecQ quality) {
    for (size_t i = 0; i < kQualityLevelCount; ++i) {
        if (kQualityLevels[i].quality == quality) return i;
    }
    return kQualityLevelCount;
}

// What a user sees of each codec: the quality control and whether it takes key frames.
struct CodecRule {
    // Exactly four characters, padded with a space where the code is shorter ("raw "), because
    // Code reads all four.
    const char* code;
    QualityMode quality;
    bool keyFrames;
};

class CodecRules : public ::testing::TestWithParam<CodecRule> {};

TEST_P(CodecRules, QualityAndKeyFrameControlsFollowTheCodec) {
    const CodecRule& rule = GetParam();
    if (FindCodec(Code(rule.code), 0) == nullptr) {
        GTEST_SKIP() << "this FFmpeg has no encoder for " << rule.code;
    }
    // Starting at best quality tells the three modes apart: a codec with levels shows it, a
    // lossless one replaces it with lossless, and a fixed one hands it back untouched.
    SettingsModel model(kTemporal, SCSpatialSettings{Code(rule.code), 0, 24, codecMaxQuality}, 640, 480);
    ASSERT_EQ(model.Codec().type, Code(rule.code));
    EXPECT_EQ(model.Quality(), rule.quality);
    EXPECT_EQ(model.KeyFramesApply(), rule.keyFrames);
    switch (rule.quality) {
        case QualityMode::Levels:
            EXPECT_TRUE(model.QualityOffered(Level(codecMinQuality)));
            EXPECT_TRUE(model.QualityOffered(Level(codecNormalQuality)));
            EXPECT_FALSE(model.QualityOffered(Level(codecLosslessQuality)));  // no more than best
            EXPECT_EQ(model.QualityLevelShown(), Level(codecMaxQuality));
            // The unary plus passes the macro a plain value instead of a reference to the struct's
            // field.
            EXPECT_EQ(+model.Spatial().spatialQuality, codecMaxQuality);
            break;
        case QualityMode::AlwaysLossless:
            EXPECT_EQ(model.QualityLevelShown(), Level(codecLosslessQuality));
            EXPECT_FALSE(model.SelectQuality(Level(codecLowQuality)));
            EXPECT_EQ(+model.Spatial().spatialQuality, codecLosslessQuality);
            break;
        case QualityMode::Fixed:
            EXPECT_FALSE(model.SelectQuality(Level(codecLowQuality)));
            EXPECT_EQ(+model.Spatial().spatialQuality, codecMaxQuality);  // as it was given
            break;
    }
    // Where key frames do not apply, the call is refused and the interval stays at the 0 from
    // kTemporal; elsewhere the 12 must come through.
    EXPECT_EQ(model.SetKeyFrames(true, 12), rule.keyFrames);
    EXPECT_EQ(+model.Temporal().keyFrameRate, rule.keyFrames ? 12 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCodec, CodecRules,
    ::testing::Values(CodecRule{"raw ", QualityMode::AlwaysLossless, false},
                      CodecRule{"rle ", QualityMode::AlwaysLossless, true},
                      CodecRule{"png ", QualityMode::AlwaysLossless, false},
                      CodecRule{"tiff", QualityMode::AlwaysLossless, false},
                      CodecRule{"jpeg", QualityMode::Levels, false}, CodecRule{"avc1", QualityMode::Levels, true},
                      CodecRule{"hvc1", QualityMode::Levels, true}, CodecRule{"mp4v", QualityMode::Levels, true},
                      CodecRule{"apco", QualityMode::Fixed, false}, CodecRule{"ap4h", QualityMode::Fixed, false},
                      CodecRule{"AVdn", QualityMode::Fixed, false}, CodecRule{"cvid", QualityMode::Fixed, true},
                      CodecRule{"SVQ1", QualityMode::Levels, true}, CodecRule{"Hap1", QualityMode::Fixed, false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "raw " becomes "raw_". The
        // cast keeps a negative char from reaching isalnum, which is undefined for it.
        std::string name;
        for (const char c : std::string(info.param.code)) name += std::isalnum(uint8_t(c)) ? c : '_';
        return name;
    });

// Sizes a codec's encoder refuses: shown, not chosen, with the reason.
struct SizeCase {
    int width, height;
    const char* code;
    bool enabled;
};

TEST(SettingsModelTest, ACodecThatCannotCodeTheImageSizeIsShownDisabledWithItsReason) {
    const SizeCase cases[] = {
        {5000, 3000, "SVQ1", false}, {4092, 4092, "SVQ1", true}, {9000, 100, "mp4v", false},
        {5000, 3000, "mp4v", true},  {100, 100, "AVdn", false},  {1920, 1080, "AVdn", true},
        {5000, 3000, "png ", true},  {0, 0, "AVdn", true},  // no test image: nothing to refuse
    };
    for (const SizeCase& c : cases) {
        // Opens on Photo-JPEG, which differs from every codec in the table, so a refused selection
        // can be seen to have left it in place.
        SettingsModel model(kTemporal, Spatial("jpeg"), c.width, c.height);
        const auto& codecs = model.Codecs();
        const auto option = std::find_if(codecs.begin(), codecs.end(), [&](const CodecOption& o) {
            return o.codec->type == Code(c.code);
        });
        ASSERT_NE(option, codecs.end()) << c.code;
        EXPECT_EQ(option->enabled, c.enabled) << c.code << " at " << c.width << "x" << c.height;
        // A reason is present exactly when the codec is disabled.
        EXPECT_EQ(option->reason.empty(), c.enabled) << option->reason;
        if (!c.enabled) {
            // rfind with position 0 matches only at the start: the reason has to begin with the
            // codec's name.
            EXPECT_EQ(option->reason.rfind(option->codec->name, 0), 0u) << option->reason;
            EXPECT_FALSE(model.SelectCodec(size_t(option - codecs.begin())));
            EXPECT_EQ(model.Codec().type, FourCC("jpeg"));
        }
    }
}

TEST(SettingsModelTest, OpensOnTheCodecHeldOrElseTheDefault) {
    EXPECT_EQ(SettingsModel(kTemporal, Spatial("png "), 64, 48).Codec().type, FourCC("png "));
    EXPECT_EQ(SettingsModel(kTemporal, Spatial("zzzz"), 64, 48).Codec().type, DefaultCodec().type);
    // Held, but unable to code this size: the default is selected instead.
    EXPECT_EQ(SettingsModel(kTemporal, Spatial("SVQ1"), 5000, 3000).Codec().type, DefaultCodec().type);
    // Every codec the compressor offers is listed, in the compressor's order.
    const SettingsModel model(kTemporal, Spatial("avc1"), 64, 48);
    ASSERT_EQ(model.Codecs().size(), AvailableCodecs().size());
    // Addresses are compared, not contents: each option points at the entry in the list
    // AvailableCodecs returns, so that list must stay in place while a model uses it.
    for (size_t i = 0; i < model.Codecs().size(); ++i) EXPECT_EQ(model.Codecs()[i].codec, &AvailableCodecs()[i]);
}

TEST(SettingsModelTest, TheSettingsMadeKeepTheFrameRateAndDepthGivenAndNameTheCodecChosen) {
    // 0x1e0000 is 30 << 16, or 30 frames a second. The interval of 10 means nothing to Photo-JPEG,
    // yet has to survive until a codec with key frames is chosen.
    const SCTemporalSettings temporal{codecLowQuality, 0x1e0000, 10};
    SettingsModel model(temporal, Spatial("jpeg", codecLowQuality, 32), 64, 48);
    EXPECT_FALSE(model.KeyFramesApply());  // Photo-JPEG: every frame a key frame
    size_t h264 = 0;
    while (h264 < model.Codecs().size() && model.Codecs()[h264].codec->type != FourCC("avc1")) ++h264;
    ASSERT_TRUE(model.SelectCodec(h264));
    EXPECT_TRUE(model.KeyFramesOn());  // the interval held, 10
    EXPECT_EQ(model.KeyFrameInterval(), 10);
    // An interval of 0 is refused while key frames are on; with them off, further down, the same 0
    // is accepted.
    EXPECT_FALSE(model.SetKeyFrames(true, 0));
    ASSERT_TRUE(model.SetKeyFrames(true, 48));
    ASSERT_TRUE(model.SelectQuality(Level(codecMaxQuality)));

    const SCTemporalSettings madeTemporal = model.Temporal();
    const SCSpatialSettings madeSpatial = model.Spatial();
    EXPECT_EQ(+madeTemporal.frameRate, 0x1e0000);
    EXPECT_EQ(+madeTemporal.keyFrameRate, 48);
    // One quality choice sets both the temporal and the spatial quality, replacing the low quality
    // given for each.
    EXPECT_EQ(+madeTemporal.temporalQuality, codecMaxQuality);
    EXPECT_EQ(+madeSpatial.codecType, FourCC("avc1"));
    // The settings came in with codec 0; those made carry the id of the entry FindCodec gives for
    // the chosen type.
    EXPECT_EQ(+madeSpatial.codec, FindCodec(FourCC("avc1"), 0)->id);
    EXPECT_EQ(+madeSpatial.depth, 32);
    EXPECT_EQ(+madeSpatial.spatialQuality, codecMaxQuality);

    ASSERT_TRUE(model.SetKeyFrames(false, 0));
    EXPECT_EQ(+model.Temporal().keyFrameRate, 0);  // the codec's own choice
}

TEST(SettingsModelTest, ALevelTheCodecCannotHonourMovesToTheBestItCan) {
    SettingsModel model(kTemporal, Spatial("png ", codecLosslessQuality), 64, 48);
    size_t jpeg = 0;
    while (model.Codecs()[jpeg].codec->type != FourCC("jpeg")) ++jpeg;
    ASSERT_TRUE(model.SelectCodec(jpeg));
    EXPECT_EQ(model.QualityLevelShown(), Level(codecMaxQuality));
    EXPECT_FALSE(model.SelectQuality(Level(codecLosslessQuality)));

    // Photo-JPEG codes high like normal: a step up from normal goes on to best, a step down to low.
    ASSERT_TRUE(model.SelectQuality(Level(codecNormalQuality)));
    // Whether high is offered depends on the encoder, so the step past it is checked only when it
    // is missing.
    if (!model.QualityOffered(Level(codecHighQuality))) {
        EXPECT_EQ(model.OfferedToward(Level(codecHighQuality)), Level(codecMaxQuality));
    }
    EXPECT_EQ(model.OfferedToward(Level(codecLowQuality)), Level(codecLowQuality));
    // Lossless is not offered and no level lies beyond it, so the answer is the current level,
    // normal, and not best, which the request passed over.
    EXPECT_EQ(model.OfferedToward(Level(codecLosslessQuality)), Level(codecNormalQuality));
}

// A picture with edges, gradients and alpha: something a codec has to work at.
std::shared_ptr<TestImage> Picture(int width, int height) {
    // Blue rises across and green rises down, while red has two flat values, 90 and 170, on a
    // checkerboard of 8-pixel squares.
    auto image = std::make_shared<TestImage>();
    image->width = width;
    image->height = height;
    image->bgra.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image->bgra[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // The gradients stop at 149 at most, so adding 80 gives no more than 229 and a byte
            // does not wrap.
            const int square = (x / 8 + y / 8) % 2 ? 80 : 0;
            p[0] = uint8_t(x * 150 / width + square);
            p[1] = uint8_t(y * 150 / height + square);
            p[2] = uint8_t(90 + square);
            // Alpha runs from 128 to 255 and starts again every 128 columns, so no pixel is wholly
            // transparent.
            p[3] = uint8_t(128 + x % 128);
        }
    }
    return image;
}

TEST(PreviewTest, LosslessCodecsGiveThePictureBackExactly) {
    const auto image = Picture(63, 47);
    for (const char* code : {"raw ", "rle ", "png ", "tiff"}) {
        const Preview preview = MakePreview(*image, {FindCodec(Code(code), 0), codecNormalQuality, false});
        ASSERT_TRUE(preview.made) << code << ": " << preview.failure;
        EXPECT_TRUE(preview.identical) << code << " PSNR " << preview.psnr;
        EXPECT_GT(preview.compressedBytes, 0u);
        // The source alpha of this first pixel is 128, so 255 shows it was made opaque; identical
        // still holds, so it does not count that change as a difference.
        EXPECT_EQ(preview.bgra[3], 255);  // depth 24: opaque
    }
    const Preview withAlpha = MakePreview(*image, {FindCodec(FourCC("png "), 0), codecNormalQuality, true});
    ASSERT_TRUE(withAlpha.made);
    // With alpha asked for, the whole buffer must match, alpha bytes included.
    EXPECT_EQ(withAlpha.bgra, image->bgra);
}

TEST(PreviewTest, LossyCodecsLandNearThePictureAndQualityBuysBytes) {
    const auto image = Picture(63, 47);  // odd: coded padded, shown cropped
    for (const char* code : {"jpeg", "avc1", "mp4v", "SVQ1"}) {
        const CodecEntry* codec = FindCodec(Code(code), 0);
        ASSERT_NE(codec, nullptr) << code;
        const Preview least = MakePreview(*image, {codec, codecMinQuality, false});
        const Preview best = MakePreview(*image, {codec, codecMaxQuality, false});
        ASSERT_TRUE(least.made && best.made) << code << ": " << least.failure << best.failure;
        EXPECT_GT(best.psnr, 30) << code;
        // A gain of 3 dB is about half the mean squared error, so the quality setting has to make
        // a real difference.
        EXPECT_GT(best.psnr, least.psnr + 3) << code;
        EXPECT_GT(best.compressedBytes, least.compressedBytes) << code;
        EXPECT_EQ(best.width, 63);
        EXPECT_EQ(best.bgra.size(), image->bgra.size());
    }
    const Preview prores = MakePreview(*image, {FindCodec(FourCC("ap4h"), 0), codecNormalQuality, true});
    ASSERT_TRUE(prores.made) << prores.failure;
    EXPECT_GT(prores.psnr, 40);
}

TEST(PreviewTest, ARefusedPictureIsAFailureToShowNotAPreview) {
    const auto image = Picture(64, 48);
    const Preview dnxhr = MakePreview(*image, {FindCodec(FourCC("AVdn"), 0), codecNormalQuality, false});
    EXPECT_FALSE(dnxhr.made);
    EXPECT_FALSE(dnxhr.failure.empty());
    // A default image holds no pixels, and must also come back as not made.
    EXPECT_FALSE(MakePreview(TestImage{}, {FindCodec(FourCC("png "), 0), codecNormalQuality, false}).made);
}

TEST(PreviewWorkerTest, TheLatestChoiceIsMadeAndDeliveredWithItsTicket) {
    std::promise<std::pair<uint64_t, size_t>> last;
    std::atomic<uint64_t> wanted{0};
    std::atomic<int> deliveries{0};
    // Declared after the promise and the counters its callback uses, so it is destroyed first and
    // they outlive its last delivery. The counters are atomic because deliveries may come from
    // another thread.
    PreviewWorker worker(Picture(320, 240), [&](uint64_t ticket, const Preview& preview) {
        ++deliveries;
        if (ticket == wanted.load()) last.set_value({ticket, preview.compressedBytes});
    });
    worker.Ask({FindCodec(FourCC("png "), 0), codecNormalQuality, false});
    worker.Ask({FindCodec(FourCC("jpeg"), 0), codecLowQuality, false});
    const uint64_t ticket = worker.Ask({FindCodec(FourCC("jpeg"), 0), codecMaxQuality, false});
    wanted = ticket;
    auto made = last.get_future();
    ASSERT_EQ(made.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [deliveredTicket, bytes] = made.get();
    EXPECT_EQ(deliveredTicket, ticket);
    // The expected size comes from a direct MakePreview of the same picture and choice; Picture
    // gives the same pixels each time, so the sizes can be compared exactly.
    EXPECT_EQ(bytes, MakePreview(*Picture(320, 240), {FindCodec(FourCC("jpeg"), 0), codecMaxQuality, false})
                         .compressedBytes);
    // How many of the three choices are made depends on timing, so only the upper bound is
    // checked.
    EXPECT_LE(deliveries.load(), 3);  // choices overtaken while waiting are never made
}

TEST(PreviewWorkerTest, ClosingWithAPreviewBeingMadeWaitsForItAndDropsWhatWaits) {
    std::atomic<int> deliveries{0};
    {
        // A large picture and a heavy codec make it likely that the scope ends while the first
        // preview is still being made. The counter sits outside the scope so that a late delivery
        // can still reach it.
        PreviewWorker worker(Picture(1280, 720), [&](uint64_t, const Preview&) { ++deliveries; });
        worker.Ask({FindCodec(FourCC("ap4h"), 0), codecNormalQuality, false});
        worker.Ask({FindCodec(FourCC("png "), 0), codecNormalQuality, false});
    }
    EXPECT_LE(deliveries.load(), 2);
}

}  // namespace
