#include "engine/memory/pixel_block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kest::engine {
namespace {

// From a megabyte up a block is mapped on its own: a picture of 720x576 and up.
constexpr size_t kMappedAtLeast = size_t(1) << 20;
// Under AddressSanitizer every block comes from its heap, which guards each one's edges.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapping = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapping = false;
#else
constexpr bool kMapping = true;
#endif
#else
constexpr bool kMapping = true;
#endif
// The pixels start this far into the first page, where glibc's malloc starts
// the data of its large blocks. Pictures are copied to and from the host's
// memory, usually malloc's: at the same place in their 4 KB pages, source and
// destination never trip the processor's 4K aliasing (loads held up behind
// stores to addresses equal in their low 12 bits). At offset 0 writing
// Photo-JPEG at 1080p ran half as slow again.
constexpr size_t kDataOffset = 16;

[[maybe_unused]] size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

#if defined(__linux__)
constexpr size_t kLargePage = size_t(2) << 20;
// Below a few large pages the rounding up costs more than the pages save.
constexpr size_t kWorthLargePages = 2 * kLargePage;
constexpr size_t kSmallPage = 4096;

// What is mapped for a block of `bytes`: whole large pages where they are worth it.
size_t MappedBytes(size_t bytes) {
    return RoundUp(bytes + kDataOffset, bytes >= kWorthLargePages ? kLargePage : kSmallPage);
}

void* MapBlock(size_t bytes) {
    const size_t mapped = MappedBytes(bytes);
    if (bytes < kWorthLargePages) {
        void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    // Large pages need a start on a large page: a large page more is mapped, and what lies
    // outside the aligned block given back at once.
    void* region = mmap(nullptr, mapped + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(region);
    const uintptr_t aligned = RoundUp(start, kLargePage);
    if (aligned > start) munmap(region, aligned - start);
    const uintptr_t end = start + mapped + kLargePage;
    if (end > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, mapped, MADV_HUGEPAGE);  // a hint: refused, the block is still good
    return block;
}

void UnmapBlock(void* block, size_t bytes) { munmap(block, MappedBytes(bytes)); }
#elif defined(_WIN32)
// What the system hands out at least, however few bytes are asked for.
constexpr size_t kGranularity = size_t(64) << 10;
size_t MappedBytes(size_t bytes) { return RoundUp(bytes + kDataOffset, kGranularity); }

// All of what is reserved is committed too: a pool may fill the block to its end (UsablePixelBytes).
void* MapBlock(size_t bytes) {
    return VirtualAlloc(nullptr, MappedBytes(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapBlock(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }
#endif

}  // namespace

bool MappedOnItsOwn(size_t bytes) {
#if defined(__linux__) || defined(_WIN32)
    return kMapping && bytes >= kMappedAtLeast;
#else
    (void)bytes;
    return false;
#endif
}

size_t UsablePixelBytes(size_t bytes) {
#if defined(__linux__) || defined(_WIN32)
    if (MappedOnItsOwn(bytes)) return MappedBytes(bytes) - kDataOffset;
#endif
    return bytes;
}

#if defined(__linux__) || defined(_WIN32)
namespace {

// The mapped block freed last, kept until the next one is asked for: taken again when it maps
// as much (a host making thumbnails frees a movie's world at its close and asks for as large a
// one at the next open: at 1080p four large pages faulted in, cleared and unmapped every time),
// unmapped first when it does not, so a process at its largest never holds it besides.
struct KeptBlock {
    void* block = nullptr;  // as mapped
    size_t bytes = 0;
};
constexpr size_t kKeptAtMost = size_t(32) << 20;
std::mutex keeping;
KeptBlock kept;

KeptBlock TakeKept() {
    const std::lock_guard<std::mutex> lock(keeping);
    return std::exchange(kept, KeptBlock{});
}

void* MapOrTakeBlock(size_t bytes) {
    const KeptBlock last = TakeKept();
    if (last.block != nullptr) {
        if (MappedBytes(last.bytes) == MappedBytes(bytes)) return last.block;
        UnmapBlock(last.block, last.bytes);
    }
    return MapBlock(bytes);
}

void KeepOrUnmapBlock(void* block, size_t bytes) {
    if (MappedBytes(bytes) > kKeptAtMost) {
        UnmapBlock(block, bytes);
        return;
    }
    KeptBlock last;
    {
        const std::lock_guard<std::mutex> lock(keeping);
        last = std::exchange(kept, KeptBlock{block, bytes});
    }
    if (last.block != nullptr) UnmapBlock(last.block, last.bytes);
}

}  // namespace
#endif

void* AllocatePixelMemory(size_t bytes) {
#if defined(__linux__) || defined(_WIN32)
    if (MappedOnItsOwn(bytes)) {
        void* block = MapOrTakeBlock(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<char*>(block) + kDataOffset;
    }
#endif
    return ::operator new(bytes);
}

void FreePixelMemory(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
#if defined(__linux__) || defined(_WIN32)
    if (MappedOnItsOwn(bytes)) {
        KeepOrUnmapBlock(static_cast<char*>(block) - kDataOffset, bytes);
        return;
    }
#endif
    ::operator delete(block);
}

void GiveBackKeptPixelMemory() noexcept {
#if defined(__linux__) || defined(_WIN32)
    const KeptBlock last = TakeKept();
    if (last.block != nullptr) UnmapBlock(last.block, last.bytes);
#endif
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

#if defined(__GLIBC__) && defined(__linux__)
// What the process may hold beyond what it held after the last trim, once every
// movie is closed: a movie's memory or two, kept for the next (a host making
// thumbnails opens, reads one frame and closes, movie after movie). Trimming
// every time cost a 1080p Photo-JPEG thumbnail a fifth of its time: the
// decoder's fresh picture faulted in again at every open, and unmapping the
// pages at every close.
constexpr size_t kKeptAfterClosing = size_t(32) << 20;

// The process's resident bytes (the second figure of /proc/self/statm), 0 when unknown.
size_t ResidentBytes() {
    const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[128] = {};
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0) return 0;
    const char* resident = std::strchr(text, ' ');
    if (resident == nullptr) return 0;
    return size_t(std::strtoull(resident + 1, nullptr, 10)) * size_t(sysconf(_SC_PAGESIZE));
}

std::mutex trimming;
size_t residentAfterTrim = 0;  // 0: never trimmed yet
#endif

}  // namespace

PictureHolder::PictureHolder() { pictureHolders.fetch_add(1); }

PictureHolder::~PictureHolder() {
    if (pictureHolders.fetch_sub(1) != 1) return;
#if defined(__GLIBC__) && defined(__linux__)
    // Pages freed amid a heap (every thread has one) stay with the process until
    // trimmed; the first close trims, later ones when the process grew by more
    // than a little since (a few dozen movies read at once leave a gigabyte).
    const std::lock_guard<std::mutex> lock(trimming);
    const size_t resident = ResidentBytes();
    if (residentAfterTrim != 0 && resident != 0 && resident <= residentAfterTrim + kKeptAfterClosing) {
        if (resident < residentAfterTrim) residentAfterTrim = resident;  // the host gave memory back itself
        return;
    }
    GiveBackKeptPixelMemory();
    malloc_trim(0);  // every thread's heap, the free pages amid each as well as its top
    residentAfterTrim = ResidentBytes();
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace kest::engine
