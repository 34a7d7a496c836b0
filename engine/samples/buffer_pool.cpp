#include "engine/samples/buffer_pool.h"

#include <algorithm>
#include <utility>

namespace kest::engine {

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        home_ = std::move(other.home_);
        bytes_ = std::move(other.bytes_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void PooledBuffer::Release() {
    if (bytes_ && home_) home_->GiveBack(std::move(bytes_), capacity_);
    bytes_.reset();
    home_.reset();
    capacity_ = 0;
    size_ = 0;
}

std::shared_ptr<BufferPool> BufferPool::Make(size_t mostKept) {
    return std::shared_ptr<BufferPool>(new BufferPool(mostKept));
}

PooledBuffer BufferPool::Take(size_t size) {
    PooledBuffer buffer;
    buffer.home_ = shared_from_this();
    buffer.size_ = size;
    {
        std::lock_guard guard(lock_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity >= size && (best == kept_.end() || it->capacity < best->capacity)) best = it;
        }
        if (best != kept_.end()) {
            buffer.bytes_ = std::move(best->bytes);
            buffer.capacity_ = best->capacity;
            kept_.erase(best);
            return buffer;
        }
    }
    buffer.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size, 1));
    buffer.capacity_ = std::max<size_t>(size, 1);
    return buffer;
}

// When the pool is full the smallest buffer goes: the large ones are the dear ones to make again.
void BufferPool::GiveBack(std::unique_ptr<uint8_t[]> bytes, size_t capacity) {
    std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
    std::lock_guard guard(lock_);
    kept_.push_back(Kept{std::move(bytes), capacity});
    if (kept_.size() > mostKept_) {
        auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                         [](const Kept& a, const Kept& b) { return a.capacity < b.capacity; });
        dropped = std::move(smallest->bytes);
        kept_.erase(smallest);
    }
}

}  // namespace kest::engine
