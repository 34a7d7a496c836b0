// Memory for whole pictures: megabytes each, made and let go as movies open and
// close and, in the compressor's pools, kept for the next frames. Blocks of a
// megabyte or more are mapped from the system on their own (mmap, VirtualAlloc)
// and go back to it when freed (the last one freed, up to 32 MB, once the next
// is asked for, see pixel_block.cpp): inside the C library's heaps a
// freed picture stays with the process, so what a process holds would be every
// picture it ever had at once, not the ones it uses. On Linux the larger ones
// are asked to live in 2 MB pages where the system allows it: a 1080p picture
// is then 4 pages, not 2025, to fault in when first written, to look up while
// copying and to give back when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kest::engine {

void* AllocatePixelMemory(size_t bytes);  // throws std::bad_alloc
void FreePixelMemory(void* block, size_t bytes) noexcept;
// Unmaps the mapped block kept for the next to be asked for, if there is one.
void GiveBackKeptPixelMemory() noexcept;
// Whether a block of this many bytes is mapped on its own (see above).
bool MappedOnItsOwn(size_t bytes);
// The bytes a block asked for `bytes` has room for: as many, or up to the end of its last page
// when it is mapped. A buffer kept for blocks of varying size is best asked for that many.
size_t UsablePixelBytes(size_t bytes);

// One block of AllocatePixelMemory's, freed when its holder goes; its bytes are not cleared.
class PixelMemory {
public:
    PixelMemory() = default;
    explicit PixelMemory(size_t bytes)  // throws std::bad_alloc
        : block_(static_cast<uint8_t*>(AllocatePixelMemory(bytes))), bytes_(bytes) {}
    PixelMemory(PixelMemory&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PixelMemory& operator=(PixelMemory&& other) noexcept {
        if (this != &other) {
            FreePixelMemory(block_, bytes_);
            block_ = std::exchange(other.block_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory() { FreePixelMemory(block_, bytes_); }

    uint8_t* get() const { return block_; }
    size_t size() const { return bytes_; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    uint8_t* block_ = nullptr;
    size_t bytes_ = 0;
};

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

// Once, at start-up: has the C library serve the picture-sized blocks FFmpeg
// asks it for from its heap rather than from a fresh mapping each time (see
// pixel_block.cpp).
void SettlePictureSizedAllocations();

// Held by whatever holds a movie's pictures (a movie read from a file, an
// offscreen world). When the last of them goes, the memory the C library
// holds free goes back to the system unless little more is held than after
// the last time (see pixel_block.cpp): pictures freed inside its heaps (where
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
