// Memory for whole pictures: blocks of any size hold their bytes, and once the
// engine has settled the C library's allocator, picture-sized blocks are not
// each mapped afresh (which made every seek pay page faults).
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/memory/pixel_block.h"

namespace {

using namespace kest::engine;

TEST(PixelBlockTest, SmallAndLargeBlocksHoldTheirBytes) {
    for (const size_t bytes : {size_t(64), size_t(4) << 20, (size_t(8) << 20) + 12345}) {
        SCOPED_TRACE(bytes);
        PixelBlock block(bytes, 0);
        for (size_t i = 0; i < bytes; i += 4093) block[i] = uint8_t(i);
        for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], uint8_t(i));
        block.back() = 7;
        EXPECT_EQ(block.back(), 7);
    }
}

TEST(PixelBlockTest, PictureSizedBlocksComeFromTheHeapOnceSettled) {
#if defined(__GLIBC__)
    SettlePictureSizedAllocations();
    const size_t mappedBefore = mallinfo2().hblks;
    auto* block = static_cast<volatile char*>(std::malloc(size_t(6) << 20));  // a 1080p YUV picture and more
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    EXPECT_EQ(mallinfo2().hblks, mappedBefore);
    std::free(const_cast<char*>(block));
#else
    GTEST_SKIP() << "only glibc maps large blocks afresh";
#endif
}

}  // namespace
