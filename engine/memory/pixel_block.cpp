#include "engine/memory/pixel_block.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kest::engine {
namespace {

#if defined(__linux__)
constexpr size_t kLargePage = size_t(2) << 20;
// Below a few large pages the rounding up costs more than the pages save.
constexpr size_t kWorthLargePages = 2 * kLargePage;
// The pixels start this far into the first page, where glibc's malloc starts
// the data of its large blocks. Pictures are copied to and from the host's
// memory, usually malloc's: at the same place in their 4 KB pages, source and
// destination never trip the processor's 4K aliasing (loads held up behind
// stores to addresses equal in their low 12 bits). At offset 0 writing
// Photo-JPEG at 1080p ran half as slow again.
constexpr size_t kDataOffset = 16;

size_t LargePagesFor(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }
#endif

}  // namespace

void* AllocatePixelMemory(size_t bytes) {
#if defined(__linux__)
    if (bytes >= kWorthLargePages) {
        const size_t rounded = LargePagesFor(bytes + kDataOffset);
        void* block = std::aligned_alloc(kLargePage, rounded);
        if (block == nullptr) throw std::bad_alloc();
        madvise(block, rounded, MADV_HUGEPAGE);  // a hint: refused, the block is still good
        return static_cast<char*>(block) + kDataOffset;
    }
#endif
    return ::operator new(bytes);
}

void FreePixelMemory(void* block, [[maybe_unused]] size_t bytes) noexcept {
    if (block == nullptr) return;
#if defined(__linux__)
    if (bytes >= kWorthLargePages) {
        std::free(static_cast<char*>(block) - kDataOffset);
        return;
    }
#endif
    ::operator delete(block);
}

void SettlePictureSizedAllocations() {
#if defined(__GLIBC__)
    // glibc maps every block above its mmap threshold (128 KB at first) afresh
    // and unmaps it when freed, and raises the threshold to the largest mapped
    // block freed so far (up to 32 MB). FFmpeg's decoders allocate and free
    // picture-sized tables on every seek: while the threshold lies below them
    // each costs page faults and an unmapping, and seeking through 1080p H.264
    // ran at 11 frames/s instead of 19. Freeing one 16 MB block moves the
    // threshold past them, as a host that handles pictures does on its own.
    auto* block = static_cast<volatile char*>(std::malloc(size_t(16) << 20));
    if (block != nullptr) {
        block[0] = 0;
        std::free(const_cast<char*>(block));
    }
    // That raised the trimming threshold with it, to twice as much: each
    // thread's heap then keeps up to 32 MB free at its top for good (no trim
    // reaches the top of a thread's heap but a free). Pictures freed at the
    // top of a heap go back to the system beyond a few.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

namespace {

std::atomic<int> pictureHolders{0};

}  // namespace

PictureHolder::PictureHolder() { pictureHolders.fetch_add(1); }

PictureHolder::~PictureHolder() {
    if (pictureHolders.fetch_sub(1) != 1) return;
#if defined(__GLIBC__)
    malloc_trim(0);  // every thread's heap, the free pages amid each as well as its top
#endif
}

}  // namespace kest::engine
