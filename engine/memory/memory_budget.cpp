/*
 * Counts bytes against a fixed capacity without allocating anything itself. A share takes bytes
 * through Acquire and returns them through Give, both under the budget's lock, while the share's
 * own count is unlocked, so one share must not be used by two threads at once. A share keeps a
 * bare pointer to its budget, which must outlive it.
 */
#include "engine/memory/memory_budget.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kest::engine {

MemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool MemoryBudget::Share::Grow(size_t bytes) {
    if (bytes == 0) return true;
    if (budget_ == nullptr || !budget_->Acquire(bytes)) return false;
    bytes_ += bytes;
    return true;
}

void MemoryBudget::Share::Shrink(size_t bytes) {
    // A default or moved-from share holds 0 bytes, so it returns below before its null budget is
    // touched.
    bytes = std::min(bytes, bytes_);
    if (bytes == 0) return;
    bytes_ -= bytes;
    budget_->Give(bytes);
}

MemoryBudget::Share MemoryBudget::Share::Split(size_t bytes) {
    Share part;
    part.budget_ = budget_;
    part.bytes_ = std::min(bytes, bytes_);
    bytes_ -= part.bytes_;
    return part;
}

MemoryBudget::Share MemoryBudget::Take(size_t bytes) {
    Share share(*this);
    // A refused Grow leaves the share at 0 bytes but still tied to the budget, so its holder can
    // try again.
    share.Grow(bytes);
    return share;
}

size_t MemoryBudget::Held() const {
    std::lock_guard guard(lock_);
    return held_;
}

bool MemoryBudget::Acquire(size_t bytes) {
    std::lock_guard guard(lock_);
    // held_ stays within capacity_, so this subtraction can't wrap, as held_ + bytes could for a
    // huge request.
    if (bytes > capacity_ - held_) return false;
    held_ += bytes;
    return true;
}

void MemoryBudget::Give(size_t bytes) {
    std::lock_guard guard(lock_);
    held_ -= std::min(bytes, held_);
}

MemoryBudget& PictureMemory() {
    // Never destroyed: shares may still be given back by threads that outlive static destruction.
    static auto* budget = new MemoryBudget(kPictureBudgetBytes);
    return *budget;
}

size_t PictureBytes(int width, int height, int pixelFormat) {
    if (width <= 0 || height <= 0) return 0;
    const int bytes = av_image_get_buffer_size(AVPixelFormat(pixelFormat), width, height, 1);
    return bytes > 0 ? size_t(bytes) : size_t(width) * size_t(height) * 4;
}

}  // namespace kest::engine
