#include "engine/memory/pixel_block.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kest::engine {
namespace {

#if defined(__linux__)
constexpr size_t kLargePage = size_t(2) << 20;
// Below a few large pages the rounding up costs more than the pages save.
constexpr size_t kWorthLargePages = 2 * kLargePage;

size_t LargePagesFor(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }
#endif

}  // namespace

void* AllocatePixelMemory(size_t bytes) {
#if defined(__linux__)
    if (bytes >= kWorthLargePages) {
        const size_t rounded = LargePagesFor(bytes);
        void* block = std::aligned_alloc(kLargePage, rounded);
        if (block == nullptr) throw std::bad_alloc();
        madvise(block, rounded, MADV_HUGEPAGE);  // a hint: refused, the block is still good
        return block;
    }
#endif
    return ::operator new(bytes);
}

void FreePixelMemory(void* block, [[maybe_unused]] size_t bytes) noexcept {
    if (block == nullptr) return;
#if defined(__linux__)
    if (bytes >= kWorthLargePages) {
        std::free(block);
        return;
    }
#endif
    ::operator delete(block);
}

}  // namespace kest::engine
