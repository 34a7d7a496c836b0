// Memory for whole pictures: blocks of any size hold their bytes, picture-sized
// ones go back to the system the moment they are freed, a pool's buffer is
// taken again for a sample a little larger than the last, and once the engine
// has settled the C library's allocator, the picture-sized blocks FFmpeg asks
// it for are not each mapped afresh (which made every seek pay page faults);
// once every movie is closed, much memory freed inside the heaps goes back to
// the system and a movie's worth stays for the next.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/memory/pixel_block.h"
#include "engine/samples/buffer_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Freed inside the C library's heap, a picture stays with the process; mapped on its own, its
// pages are the system's again once it is freed (mincore: no such mapping).
TEST(PixelBlockTest, PictureSizedBlocksGoBackToTheSystemWhenFreed) {
#if defined(__linux__)
    if (!MappedOnItsOwn(size_t(8) << 20)) GTEST_SKIP() << "AddressSanitizer's heap holds every block";
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const size_t bytes : {size_t(1) << 20, (size_t(8) << 20) + 12345}) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(MappedOnItsOwn(bytes));
        ASSERT_GE(UsablePixelBytes(bytes), bytes);
        uintptr_t firstPage = 0;
        {
            PixelMemory block(UsablePixelBytes(bytes));
            block.get()[0] = 1;
            block.get()[block.size() - 1] = 2;  // every usable byte is the block's
            firstPage = reinterpret_cast<uintptr_t>(block.get()) / page * page;
            unsigned char resident = 0;
            ASSERT_EQ(mincore(reinterpret_cast<void*>(firstPage), page, &resident), 0);
        }
        GiveBackKeptPixelMemory();  // the last one freed, kept for the next to be asked for
        unsigned char resident = 0;
        EXPECT_EQ(mincore(reinterpret_cast<void*>(firstPage), page, &resident), -1);
        EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_FALSE(MappedOnItsOwn(64 << 10));
#else
    GTEST_SKIP() << "blocks are mapped on their own on Linux and Windows";
#endif
}

// The block freed last is taken again by the next asked for as large (a thumbnail's world, movie
// after movie), and unmapped before one of another size is mapped.
TEST(PixelBlockTest, TheBlockFreedLastIsTakenAgainOrGivenBack) {
#if defined(__linux__)
    const size_t picture = size_t(1920) * 1080 * 4;
    if (!MappedOnItsOwn(picture)) GTEST_SKIP() << "AddressSanitizer's heap holds every block";
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    GiveBackKeptPixelMemory();
    const uint8_t* first = nullptr;
    {
        PixelMemory world(picture);
        first = world.get();
    }
    {
        PixelMemory again(picture);
        EXPECT_EQ(again.get(), first);
    }
    const auto firstPage = reinterpret_cast<uintptr_t>(first) / page * page;
    PixelMemory other(picture * 2);
    const auto otherStart = reinterpret_cast<uintptr_t>(other.get()) / page * page;
    if (firstPage < otherStart || firstPage >= otherStart + other.size() + page) {
        unsigned char resident = 0;
        EXPECT_EQ(mincore(reinterpret_cast<void*>(firstPage), page, &resident), -1);
    }
#else
    GTEST_SKIP() << "blocks are kept the same way on Windows, and mapped on their own there and on Linux only";
#endif
}

// Samples vary in size frame to frame: a buffer given back takes the next one a little larger
// than itself, instead of a new buffer (and its page faults) every frame.
TEST(PixelBlockTest, APoolsBufferTakesASampleALittleLarger) {
    const size_t picture = size_t(1920) * 1080 * 4;
    if (!MappedOnItsOwn(picture)) GTEST_SKIP() << "AddressSanitizer's heap holds every block, of its exact size";
    const std::shared_ptr<BufferPool> pool = BufferPool::Make(2);
    PooledBuffer first = pool->Take(picture);
    const uint8_t* block = first.data();
    first.Release();
    PooledBuffer larger = pool->Take(picture + 4096);
    EXPECT_EQ(larger.data(), block);
    EXPECT_EQ(larger.size(), picture + 4096);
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

// The process's resident megabytes (VmRSS).
double ResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// Blocks freed amid the heap, each held in place by a small one after it, are what only a
// trim gives back: 24 of 6 MB (a few movies' pictures) must go when the last holder does;
// one (a thumbnail's) stays, for the next movie to take without faulting its pages in again.
TEST(PixelBlockTest, ClosingTheLastMovieGivesMuchBackAndKeepsALittle) {
#if defined(__GLIBC__) && defined(__linux__)
    if (!MappedOnItsOwn(size_t(8) << 20)) GTEST_SKIP() << "AddressSanitizer's heap is its own";
    SettlePictureSizedAllocations();
    { PictureHolder first; }  // the first close trims whatever there was
    const struct {
        int blocks;
        double givenBackAtLeastMb, givenBackAtMostMb;
    } cases[] = {{24, 100, 1e9}, {1, -1e9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        const size_t bytes = size_t(6) << 20;
        std::vector<char*> blocks, pins;
        auto holder = std::make_unique<PictureHolder>();
        for (int b = 0; b < c.blocks; ++b) {
            blocks.push_back(static_cast<char*>(std::malloc(bytes)));
            pins.push_back(static_cast<char*>(std::malloc(64)));
            ASSERT_NE(blocks.back(), nullptr);
            for (size_t i = 0; i < bytes; i += 4096) blocks.back()[i] = 1;
        }
        for (char* block : blocks) std::free(block);
        const double freed = ResidentMb();
        holder.reset();
        const double givenBack = freed - ResidentMb();
        EXPECT_GE(givenBack, c.givenBackAtLeastMb);
        EXPECT_LE(givenBack, c.givenBackAtMostMb);
        for (char* pin : pins) std::free(pin);
    }
#else
    GTEST_SKIP() << "only glibc's heaps are trimmed";
#endif
}

}  // namespace
