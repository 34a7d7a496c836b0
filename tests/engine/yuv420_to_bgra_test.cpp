// The converter of 8-bit 4:2:0 pictures against libswscale set up as the
// renderer sets it up: every luma and colour value, with every colour matrix
// and range the renderer asks for, byte for byte; pictures of awkward sizes
// through BgraConverter (our pass where the probe agrees, else libswscale),
// against libswscale drawing into padded rows as FFmpeg's command line does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "engine/render/bgra_converter.h"
#include "engine/render/yuv420_to_bgra.h"

namespace kest::engine::render {
namespace {

// A scaler from 8-bit 4:2:0 to "BGRA" at the same size, in `colourspace` and range.
av::ScalerPtr Scaler(int width, int height, int colourspace, bool fullRange,
                     AVPixelFormat format = AV_PIX_FMT_YUV420P) {
    av::ScalerPtr scaler(
        sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (scaler == nullptr) return nullptr;
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colourspace), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return scaler;
}

av::FramePtr Picture(int width, int height, AVPixelFormat format = AV_PIX_FMT_YUV420P) {
    av::FramePtr frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

TEST(Yuv420ToBgra, DrawsEveryValueAsLibswscaleDoes) {
    // 512 × 512: every pair of colour values once, four luma values beside each;
    // 64 pictures run each of those four through all 256.
    constexpr int kSide = 512;
    const av::FramePtr picture = Picture(kSide, kSide);
    ASSERT_NE(picture, nullptr);
    for (int row = 0; row < kSide / 2; ++row) {
        for (int x = 0; x < kSide / 2; ++x) {
            picture->data[1][row * picture->linesize[1] + x] = uint8_t(x);
            picture->data[2][row * picture->linesize[2] + x] = uint8_t(row);
        }
    }
    const int kColourspaces[] = {SWS_CS_ITU709, SWS_CS_FCC, SWS_CS_ITU601, SWS_CS_SMPTE170M, SWS_CS_SMPTE240M,
                                 SWS_CS_BT2020};
    const size_t bytes = size_t(kSide) * kSide * 4;
    std::vector<uint8_t> theirs(bytes), ours(bytes);
    uint8_t* const target[4] = {theirs.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {kSide * 4, 0, 0, 0};
    for (const int colourspace : kColourspaces) {
        for (const bool fullRange : {false, true}) {
            SCOPED_TRACE(testing::Message() << "colourspace " << colourspace << (fullRange ? " full" : " video"));
            const auto converter = Yuv420ToBgra::Make(sws_getCoefficients(colourspace), fullRange);
            if (!converter) GTEST_SKIP() << "no AVX2 here";
            const av::ScalerPtr scaler = Scaler(kSide, kSide, colourspace, fullRange);
            ASSERT_NE(scaler, nullptr);
            for (int pass = 0; pass < 64; ++pass) {
                for (int row = 0; row < kSide; ++row) {
                    for (int x = 0; x < kSide; ++x) {
                        picture->data[0][row * picture->linesize[0] + x] = uint8_t(pass + 64 * ((row & 1) * 2 + (x & 1)));
                    }
                }
                ASSERT_EQ(sws_scale(scaler.get(), picture->data, picture->linesize, 0, kSide, target, targetStrides),
                          kSide);
                converter->Convert(*picture, ours.data(), kSide * 4);
                ASSERT_TRUE(ours == theirs) << "luma from " << pass;
            }
        }
    }
}

TEST(Yuv420ToBgra, ConverterDrawsAwkwardSizesAsFfmpegDoes) {
    // Widths past the last whole vector step (libswscale drawing into rows of
    // just the width leaves the last pixels of a width no multiple of 8
    // undrawn; FFmpeg's own pictures have padded rows and get them all), odd
    // widths and heights (where libswscale takes its general path and blends
    // colour: the probe sees that and the converter keeps to libswscale),
    // pictures of a row or a pixel; 4:2:2 as well, which our pass leaves to
    // libswscale. The reference: libswscale into padded rows.
    struct Case {
        int width, height;
        AVPixelFormat format = AV_PIX_FMT_YUV420P;
    };
    const Case kCases[] = {{1, 1},       {1, 2},    {3, 4},     {33, 6},      {100, 2},     {100, 64},
                           {719, 8},     {720, 5},  {1284, 720}, {1920, 1080}, {1921, 1081},
                           {100, 64, AV_PIX_FMT_YUV422P}, {1921, 1081, AV_PIX_FMT_YUV422P}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << av_get_pix_fmt_name(c.format));
        const av::FramePtr picture = Picture(c.width, c.height, c.format);
        ASSERT_NE(picture, nullptr);
        picture->color_range = AVCOL_RANGE_JPEG;
        picture->colorspace = AVCOL_SPC_BT470BG;
        uint32_t seed = 7;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 || c.format == AV_PIX_FMT_YUV422P ? c.height : (c.height + 1) / 2;
            const int columns = plane == 0 ? c.width : (c.width + 1) / 2;
            for (int row = 0; row < rows; ++row) {
                for (int x = 0; x < columns; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    picture->data[plane][row * picture->linesize[plane] + x] = uint8_t(seed >> 23);
                }
            }
        }
        const av::ScalerPtr scaler = Scaler(c.width, c.height, SWS_CS_ITU601, true, c.format);
        ASSERT_NE(scaler, nullptr);
        const int paddedBytes = (c.width + 63) / 64 * 64 * 4;
        std::vector<uint8_t> padded(size_t(paddedBytes) * size_t(c.height));
        uint8_t* const target[4] = {padded.data(), nullptr, nullptr, nullptr};
        const int targetStrides[4] = {paddedBytes, 0, 0, 0};
        ASSERT_EQ(sws_scale(scaler.get(), picture->data, picture->linesize, 0, c.height, target, targetStrides),
                  c.height);
        const size_t rowBytes = size_t(c.width) * 4;
        std::vector<uint8_t> theirs;
        for (int row = 0; row < c.height; ++row) {
            const auto from = padded.begin() + ptrdiff_t(row) * paddedBytes;
            theirs.insert(theirs.end(), from, from + ptrdiff_t(rowBytes));
        }
        // Into rows of just the width, as the renderer's offscreens have them.
        std::vector<uint8_t> ours(theirs.size());
        BgraConverter converter(1);
        ASSERT_TRUE(converter.Convert(*picture, ours.data(), c.width * 4, c.width, c.height));
        EXPECT_TRUE(ours == theirs);
    }
}

}  // namespace
}  // namespace kest::engine::render
