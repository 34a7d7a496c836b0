#include "engine/samples/buffer_pool.h"

#include <algorithm>
#include <utility>

namespace kest::engine {

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        home_ = std::move(other.home_);
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void PooledBuffer::Release() {
    if (bytes_ && home_) home_->GiveBack(std::move(bytes_));
    bytes_ = PixelMemory();
    home_.reset();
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
            if (it->size() >= size && (best == kept_.end() || it->size() < best->size())) best = it;
        }
        if (best != kept_.end()) {
            buffer.bytes_ = std::move(*best);
            kept_.erase(best);
            return buffer;
        }
    }
    // Room to the end of the block's last page: a sample a little larger than the last still
    // fits when it comes back, instead of a new buffer each time.
    buffer.bytes_ = PixelMemory(UsablePixelBytes(std::max<size_t>(size, 1)));
    return buffer;
}

// When the pool is full the smallest buffer goes: the large ones are the dear ones to make again.
void BufferPool::GiveBack(PixelMemory bytes) {
    PixelMemory dropped;  // freed outside the lock
    std::lock_guard guard(lock_);
    kept_.push_back(std::move(bytes));
    if (kept_.size() > mostKept_) {
        auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                         [](const PixelMemory& a, const PixelMemory& b) { return a.size() < b.size(); });
        dropped = std::move(*smallest);
        kept_.erase(smallest);
    }
}

}  // namespace kest::engine
