// Reading atoms out of bytes already in memory, never past their end: the
// movie atom's children, a fragment's index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quicktime/types.h"

namespace kest::engine::import {

// A window on bytes that never reads past its end: reads beyond it give 0
// and mark the window as overrun, so a short atom yields zeros, not a crash.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Remaining() const { return size_ - position_; }
    bool Overrun() const { return overrun_; }
    void Skip(size_t n) {
        if (n > Remaining()) {
            overrun_ = true;
            position_ = size_;
        } else {
            position_ += n;
        }
    }
    uint64_t Big(int n) {
        if (size_t(n) > Remaining()) {
            overrun_ = true;
            position_ = size_;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < n; ++i) value = (value << 8) | data_[position_++];
        return value;
    }
    uint8_t U8() { return uint8_t(Big(1)); }
    uint32_t U32() { return uint32_t(Big(4)); }
    uint64_t U64() { return Big(8); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool overrun_ = false;
};

struct Atom {
    OSType type;
    const uint8_t* body;
    size_t size;
};

// Calls `visit` for each child atom of a body, stopping at the first child
// that claims more than its parent holds.
template <class Visit>
void ForEachChild(const uint8_t* body, size_t size, Visit&& visit) {
    size_t at = 0;
    while (size - at >= 8) {
        Reader header(body + at, size - at);
        uint64_t atomSize = header.U32();
        const OSType type = header.U32();
        size_t headerSize = 8;
        if (atomSize == 1) {
            atomSize = header.U64();
            headerSize = 16;
            if (header.Overrun()) return;
        } else if (atomSize == 0) {
            atomSize = size - at;
        }
        if (atomSize < headerSize || atomSize > size - at) return;
        visit(Atom{type, body + at + headerSize, size_t(atomSize - headerSize)});
        at += size_t(atomSize);
    }
}

}  // namespace kest::engine::import
