// One budget for the memory that movies hold in pictures beyond the one each
// needs to be drawn at all: frames made ahead of the host, pictures in flight
// between threads, the pictures a decoder's frame threads each hold. Every
// open movie takes from the same budget, so what they hold together stays
// bounded however many are open; a movie refused a share works without that
// help (it draws on the host's thread) rather than failing.
//
// A 32-bit process has 2 GB of address space for the host, its libraries and
// every thread's stack: its budget is smaller.
#pragma once

#include <cstddef>
#include <mutex>

namespace kest::engine {

class MemoryBudget {
public:
    explicit MemoryBudget(size_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes taken from a budget, given back when the share shrinks or goes.
    class Share {
    public:
        Share() = default;
        explicit Share(MemoryBudget& budget) : budget_(&budget) {}
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        ~Share() { Release(); }

        size_t Bytes() const { return bytes_; }
        // All of `bytes` more or none: false, and nothing taken, when the
        // budget has not that many left (or the share belongs to no budget).
        bool Grow(size_t bytes);
        void Shrink(size_t bytes);  // at most what the share holds
        void Release() { Shrink(bytes_); }
        // `bytes` of this share's (at most what it holds) as a share of their own, given back
        // when that one goes: the budget is not asked, so this takes no lock.
        Share Split(size_t bytes);

    private:
        MemoryBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // A share of `bytes`, empty (nothing taken) when not that many are left.
    Share Take(size_t bytes);
    // A share holding nothing yet, to grow and shrink as the holder's needs change.
    Share Open() { return Share(*this); }

    size_t Capacity() const { return capacity_; }
    size_t Held() const;

private:
    bool Acquire(size_t bytes);
    void Give(size_t bytes);

    const size_t capacity_;
    mutable std::mutex lock_;
    size_t held_ = 0;
};

// What every open movie of the process together may hold (see above):
// 1 GB in a 64-bit process, 256 MB in a 32-bit one.
constexpr size_t kPictureBudgetBytes = sizeof(void*) >= 8 ? size_t(1) << 30 : size_t(256) << 20;
MemoryBudget& PictureMemory();

// The bytes one decoded picture of this size and pixel format takes (its
// planes, as FFmpeg lays them out); a guess of 4 bytes a pixel for a format
// FFmpeg does not know.
size_t PictureBytes(int width, int height, int pixelFormat);

}  // namespace kest::engine
