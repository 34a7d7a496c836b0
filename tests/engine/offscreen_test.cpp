// Offscreen worlds: the pixel map a world describes itself with, lock
// counting, and the worlds that are not made.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/graphics/offscreen.h"

namespace {

using namespace kest::engine;

// Makes small offscreen worlds with QTNewGWorld, reads their layout and pixels through the pixel
// map handle, and frees them with DisposeGWorld. A Rect lists top, left, bottom, right, so {0, 0,
// 3, 5} is 3 rows of 5 pixels, and at 4 bytes a pixel a row takes 20. Locking and pixel exchange
// meet in the map: while its lock count is above zero, the pixel block has to stay where it is. A
// creation that fails has to clear the caller's pointer.
TEST(OffscreenTest, AWorldIsZeroedBgraPixelsOfItsBounds) {
    const Rect bounds{0, 0, 3, 5};
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_NE(world, nullptr);
    PixMapHandle map = GetGWorldPixMap(world);
    ASSERT_NE(map, nullptr);
    const PixMap& pixMap = **map;
    EXPECT_EQ(pixMap.bounds.bottom, 3);
    EXPECT_EQ(pixMap.bounds.right, 5);
    EXPECT_EQ(pixMap.rowBytes, 20);
    EXPECT_EQ(pixMap.pixelFormat, k32BGRAPixelFormat);
    EXPECT_NE(GetGWorldDevice(world), nullptr);
    const auto* pixels = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    ASSERT_NE(pixels, nullptr);
    for (int i = 0; i < 3 * 20; ++i) ASSERT_EQ(pixels[i], 0) << i;
    DisposeGWorld(world);
}

TEST(OffscreenTest, LocksAreCountedAndStayBalanced) {
    const Rect bounds{0, 0, 2, 2};
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle map = GetGWorldPixMap(world);
    EXPECT_TRUE(LockPixels(map));
    EXPECT_TRUE(LockPixels(map));
    // The count lives in the pixel map itself, so it is read through the handle; two locks need
    // two unlocks before the pixels may move.
    EXPECT_EQ((*map)->lockCount, 2);
    UnlockPixels(map);
    UnlockPixels(map);
    UnlockPixels(map);  // one too many does not wrap
    EXPECT_EQ((*map)->lockCount, 0);
    DisposeGWorld(world);
}

TEST(OffscreenTest, UnlockedPixelsOfTheWorldsShapeAreExchangedAndLockedOnesStay) {
    const Rect bounds{0, 0, 2, 3};  // 3 wide, 2 high
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    PixMapHandle map = GetGWorldPixMap(world);
    const Ptr before = GetPixBaseAddr(map);

    // 24 bytes, as many as the world's 2 rows of 12; the value 7 tells them from the world's
    // zeroed pixels after the exchange.
    PixelBlock picture(2 * 3 * 4, 7);
    // Same number of bytes, other shapes: never taken.
    EXPECT_FALSE(ExchangeGWorldPixels(world, 2, 3, picture));
    EXPECT_FALSE(ExchangeGWorldPixels(world, 6, 1, picture));
    // 16 bytes do fit the 2 by 2 shape passed with them, so it is the mismatch with the world's 3
    // by 2 that refuses them.
    PixelBlock small(2 * 2 * 4, 7);
    EXPECT_FALSE(ExchangeGWorldPixels(world, 2, 2, small));
    // From here the shape is right, which leaves the lock as the one reason to refuse; the
    // unchanged base address shows that nothing was swapped.
    LockPixels(map);
    EXPECT_FALSE(ExchangeGWorldPixels(world, 3, 2, picture));
    EXPECT_EQ(GetPixBaseAddr(map), before);
    UnlockPixels(map);

    ASSERT_TRUE(ExchangeGWorldPixels(world, 3, 2, picture));
    // The address is asked for again because the exchange gives the world another block, and the
    // one held in before now belongs to picture.
    const auto* now = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    for (int i = 0; i < 2 * 3 * 4; ++i) ASSERT_EQ(now[i], 7) << i;
    ASSERT_EQ(picture.size(), size_t(2 * 3 * 4));
    for (const uint8_t byte : picture) ASSERT_EQ(byte, 0);  // the world's old, cleared block
    DisposeGWorld(world);
}

struct RefusedWorld {
    const char* name;
    OSType format;
    Rect bounds;
};

class RefusedWorldTest : public ::testing::TestWithParam<RefusedWorld> {};

TEST_P(RefusedWorldTest, IsNotMade) {
    // Starts as a non-null value that is never dereferenced, so finding null afterwards proves
    // that the failed call wrote to it.
    GWorldPtr world = reinterpret_cast<GWorldPtr>(uintptr_t(1));
    const Rect bounds = GetParam().bounds;
    EXPECT_NE(QTNewGWorld(&world, GetParam().format, &bounds, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(world, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Worlds, RefusedWorldTest,
                         ::testing::Values(RefusedWorld{"NotBgra", FourCC("ARGB"), {0, 0, 2, 2}},
                                           RefusedWorld{"NoWidth", k32BGRAPixelFormat, {0, 0, 2, 0}},
                                           RefusedWorld{"Upside", k32BGRAPixelFormat, {5, 0, 2, 2}},
                                           // Just over what a signed 32-bit block holds: 23171² × 4 bytes.
                                           RefusedWorld{"OverTheLargestBlock", k32BGRAPixelFormat, {0, 0, 23171, 23171}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OffscreenTest, NullObjectsGiveNull) {
    EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
    EXPECT_EQ(GetGWorldDevice(nullptr), nullptr);
    EXPECT_EQ(GetPixBaseAddr(nullptr), nullptr);
    EXPECT_FALSE(LockPixels(nullptr));
    UnlockPixels(nullptr);
    DisposeGWorld(nullptr);
    const Rect bounds{0, 0, 1, 1};
    EXPECT_EQ(QTNewGWorld(nullptr, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), paramErr);
}

}  // namespace
