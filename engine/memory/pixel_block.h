// Memory for whole pictures: megabytes each, made and let go as movies open and
// close. On Linux such blocks are asked to live in 2 MB pages where the system
// allows it: a 1080p picture is then 4 pages, not 2025, to fault in when first
// written, to look up while copying and to give back when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest::engine {

void* AllocatePixelMemory(size_t bytes);  // throws std::bad_alloc
void FreePixelMemory(void* block, size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocatePixelMemory(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { FreePixelMemory(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};

using PixelBlock = std::vector<uint8_t, PixelAllocator<uint8_t>>;

// Once, at start-up: has the C library serve picture-sized blocks from its heap
// rather than from a fresh mapping each time (see pixel_block.cpp).
void SettlePictureSizedAllocations();

// Held by whatever holds a movie's pictures (a movie read from a file, an
// offscreen world). When the last of them goes, the memory the C library
// holds free goes back to the system: pictures freed inside its heaps (where
// picture-sized blocks live once settled, see above, and where every thread
// has a heap of its own) stay mapped otherwise, a gigabyte after a few dozen
// movies closed.
class PictureHolder {
public:
    PictureHolder();
    ~PictureHolder();
    PictureHolder(const PictureHolder&) = delete;
    PictureHolder& operator=(const PictureHolder&) = delete;
};

}  // namespace kest::engine
