// Pixels between host frames and offscreen worlds: the common top-left area
// only, each side stepping by its own row length, and the alpha rule.
#include <cstring>

#include "context/frame_transfer.h"
#include "library/library_test.h"

namespace {

// Helpers for building offscreen worlds with known contents and for reaching one pixel in them.
// Both sides use four bytes a pixel.
class FrameTransferTest : public LibraryTest {
protected:
    GWorldPtr NewWorld(int16_t width, int16_t height, uint8_t fill) {
        // The Rect members run top, left, bottom, right, so the height comes before the width. The
        // caller disposes of the world.
        const Rect bounds{0, 0, height, width};
        GWorldPtr world = nullptr;
        EXPECT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
        std::memset(qt.PixelsOf(world).data(), fill, qt.PixelsOf(world).size());
        return world;
    }
    uint8_t* WorldPixel(GWorldPtr world, int32_t x, int32_t y) {
        // The bounds start at 0, so their right edge is the width. Rows in the fake's worlds
        // follow each other without padding, as in HostFrame.
        const int32_t width = qt.PixMapOf(world).bounds.right;
        return qt.PixelsOf(world).data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    }
    // Every pixel of the frame gets a value that tells where it is.
    static void Number(HostFrame& host) {
        for (int32_t y = 0; y < host.frame.height; ++y) {
            for (int32_t x = 0; x < host.frame.width; ++x) {
                uint8_t* p = host.pixels.data() + (size_t(y) * size_t(host.frame.width) + size_t(x)) * 4;
                // The pixel at (2, 1) becomes 2, 1, 3, 0x82. Swapped axes or a wrong row step
                // therefore change the bytes, and the alpha is neither 0 nor 255 at these sizes,
                // so it can't be mistaken for a default.
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x + y);
                p[3] = uint8_t(0x80 + x);
            }
        }
    }
};

// One pairing of a frame's size with a world's size. The common area is the smaller width by the
// smaller height.
struct Sizes {
    int32_t frameWidth, frameHeight;
    int16_t worldWidth, worldHeight;
};

class ClippingTest : public FrameTransferTest, public ::testing::WithParamInterface<Sizes> {};

TEST_P(ClippingTest, FrameToOffscreenCopiesTheCommonAreaAndLeavesTheRest) {
    const Sizes s = GetParam();
    HostFrame host(s.frameWidth, s.frameHeight);
    Number(host);
    GWorldPtr world = NewWorld(s.worldWidth, s.worldHeight, 0xEE);
    // A copy that had to be clipped still counts as a success.
    EXPECT_EQ(CopyFrameToOffscreen(world, &host.frame), 1);
    for (int32_t y = 0; y < s.worldHeight; ++y) {
        for (int32_t x = 0; x < s.worldWidth; ++x) {
            const uint8_t* got = WorldPixel(world, x, y);
            if (x < s.frameWidth && y < s.frameHeight) {
                // All four bytes are compared, since this direction carries the alpha along
                // unchanged.
                EXPECT_EQ(0, std::memcmp(got, host.Pixel(x, y), 4)) << x << "," << y;
            } else {
                // One byte is enough: the first byte of a numbered pixel is its x, at most 7 in
                // these cases, so a pixel copied past the common area can't look like 0xEE.
                EXPECT_EQ(got[0], 0xEE) << x << "," << y;
            }
        }
    }
    // Each lock taken on the world's pixels must have been given back by the copy.
    EXPECT_TRUE(qt.LockBalanced());
    DisposeGWorld(world);
}

TEST_P(ClippingTest, OffscreenToFrameCopiesTheCommonAreaAndLeavesTheRest) {
    const Sizes s = GetParam();
    HostFrame source(s.worldWidth, s.worldHeight);
    Number(source);
    GWorldPtr world = NewWorld(s.worldWidth, s.worldHeight, 0);
    // The world is filled through the other copy, so a fault in that direction shows up here as
    // well.
    CopyFrameToOffscreen(world, &source.frame);
    HostFrame host(s.frameWidth, s.frameHeight, 0xEE);
    // With 0 for the source's alpha, the copy sets 255 in the pixels it writes. That is why only
    // three bytes are compared with the source below.
    CopyOffscreenToFrame(world, 0, &host.frame);
    for (int32_t y = 0; y < s.frameHeight; ++y) {
        for (int32_t x = 0; x < s.frameWidth; ++x) {
            const uint8_t* got = host.Pixel(x, y);
            if (x < s.worldWidth && y < s.worldHeight) {
                EXPECT_EQ(0, std::memcmp(got, source.Pixel(x, y), 3)) << x << "," << y;
                EXPECT_EQ(got[3], 255);
            } else {
                EXPECT_EQ(0, std::memcmp(got, "\xEE\xEE\xEE\xEE", 4)) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(qt.LockBalanced());
    DisposeGWorld(world);
}

// The 3 by 7 frame with a 5 by 4 world is clipped in opposite ways on the two axes, leaving 3 by
// 4. A copy that took both limits from the same side would fail there.
INSTANTIATE_TEST_SUITE_P(Sizes, ClippingTest,
                         ::testing::Values(Sizes{8, 6, 4, 3},    // frame larger both ways
                                           Sizes{4, 3, 8, 6},    // frame smaller both ways
                                           Sizes{3, 7, 5, 4},    // taller but narrower
                                           Sizes{3, 2, 3, 2}));  // width 3: rows 12 bytes apart

// One pixel as it lies in the world, whether the movie has alpha, and the alpha byte the host
// should receive.
struct AlphaCase {
    uint8_t pixel[4];
    int32_t sourceHasAlpha;
    uint8_t alpha;
};

class AlphaRuleTest : public FrameTransferTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaRuleTest, AlphaIsTheMoviesOwnWithAlphaElseOpaque) {
    const AlphaCase c = GetParam();
    GWorldPtr world = NewWorld(1, 1, 0);
    // Written straight into the world, so the result depends on CopyOffscreenToFrame alone.
    std::memcpy(qt.PixelsOf(world).data(), c.pixel, 4);
    HostFrame host(1, 1);
    CopyOffscreenToFrame(world, c.sourceHasAlpha, &host.frame);
    // The colours must come through untouched even at alpha 0: {10, 200, 30, 0} keeps its 200.
    // They are neither multiplied nor divided by the alpha.
    const uint8_t expected[4] = {c.pixel[0], c.pixel[1], c.pixel[2], c.alpha};
    EXPECT_EQ(0, std::memcmp(host.pixels.data(), expected, 4));
    DisposeGWorld(world);
}

INSTANTIATE_TEST_SUITE_P(Pixels, AlphaRuleTest,
                         ::testing::Values(AlphaCase{{10, 200, 30, 0}, 1, 0}, AlphaCase{{10, 200, 30, 0}, 0, 255},
                                           AlphaCase{{0, 0, 253, 52}, 1, 52}, AlphaCase{{0, 0, 0, 0}, 0, 255},
                                           AlphaCase{{1, 2, 3, 250}, 1, 250}));

// The alpha rule belongs to the way out only. On the way in the fourth byte is copied like the
// others.
TEST_F(FrameTransferTest, TheCopyToTheOffscreenKeepsAlpha) {
    GWorldPtr world = NewWorld(1, 1, 0);
    HostFrame host(1, 1);
    std::memcpy(host.pixels.data(), "\x01\x02\x03\x04", 4);
    CopyFrameToOffscreen(world, &host.frame);
    EXPECT_EQ(0, std::memcmp(qt.PixelsOf(world).data(), "\x01\x02\x03\x04", 4));
    DisposeGWorld(world);
}

TEST_F(FrameTransferTest, NothingToCopyToOrFrom) {
    HostFrame host(2, 2, 0x33);
    // No world means nothing to do, and that is reported as success.
    EXPECT_EQ(CopyFrameToOffscreen(nullptr, &host.frame), 1);
    CopyOffscreenToFrame(nullptr, 1, &host.frame);
    EXPECT_EQ(qt.Count("LockPixels"), 0);

    GWorldPtr world = NewWorld(2, 2, 0x44);
    // Without a pixel map there is nothing to lock, so the copy has to stop before LockPixels.
    qt.nullPixMap = true;
    CopyOffscreenToFrame(world, 1, &host.frame);
    EXPECT_EQ(qt.Count("LockPixels"), 0);
    qt.nullPixMap = false;

    // The base address is asked for after the lock, so this early return must still unlock.
    qt.nullBaseAddress = true;
    CopyOffscreenToFrame(world, 1, &host.frame);
    EXPECT_EQ(qt.Count("LockPixels"), 1);
    EXPECT_EQ(qt.Count("UnlockPixels"), 1);
    qt.nullBaseAddress = false;
    EXPECT_EQ(host.pixels[0], 0x33);

    // Zero and negative sizes must copy nothing. A -1 taken as an unsigned row length would run
    // far past the buffer, which really holds 2 by 2 pixels.
    for (auto [width, height] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}}) {
        HostFrame empty(2, 2, 0x55);
        empty.frame.width = width;
        empty.frame.height = height;
        CopyFrameToOffscreen(world, &empty.frame);
    }
    EXPECT_EQ(qt.PixelsOf(world)[0], 0x44);
    EXPECT_TRUE(qt.LockBalanced());
    DisposeGWorld(world);
}

}  // namespace
