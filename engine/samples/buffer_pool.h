// Byte buffers that go back where they came from when let go.
//
// A movie's frames come by the hundred and all of a size. A fresh 8 MB buffer
// per frame costs the kernel's page faults and zeroing every time, more than
// copying the picture in; a buffer taken from the pool is warm and is not
// cleared (its contents are whatever was there). Picture-sized buffers are
// mapped on their own (engine/memory/pixel_block.h): what a pool frees, or
// never kept, goes back to the system, so a process holds the buffers its
// pools keep and the ones in use, no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/memory/pixel_block.h"

namespace kest::engine {

class BufferPool;

class PooledBuffer {
public:
    PooledBuffer() = default;
    PooledBuffer(PooledBuffer&& other) noexcept { *this = std::move(other); }
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer() { Release(); }

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Gives the buffer back now; it is empty after.
    void Release();

private:
    friend class BufferPool;
    std::shared_ptr<BufferPool> home_;
    PixelMemory bytes_;
    size_t size_ = 0;
};

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    // A pool that keeps at most `mostKept` buffers it is given back; the rest are freed.
    static std::shared_ptr<BufferPool> Make(size_t mostKept);

    // A buffer of `size` bytes: the smallest kept one that holds them, or a new one.
    PooledBuffer Take(size_t size);

private:

    explicit BufferPool(size_t mostKept) : mostKept_(mostKept) {}
    friend class PooledBuffer;
    void GiveBack(PixelMemory bytes);

    std::mutex lock_;
    std::vector<PixelMemory> kept_;
    size_t mostKept_;
};

}  // namespace kest::engine
