// Bytes of atoms being built, big-endian as the file holds them. An atom's
// size is patched in when its body is done, so writers never count bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "quicktime/types.h"

namespace kest::engine::movie_file {

class AtomBuffer {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Big(v, 2); }
    void U32(uint32_t v) { Big(v, 4); }
    void U64(uint64_t v) { Big(v, 8); }
    void Type(OSType v) { Big(v, 4); }
    void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void Bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // A Pascal string: a length byte, then the characters.
    void PascalString(const char* text) {
        const size_t n = std::strlen(text);
        U8(uint8_t(n));
        Bytes(text, n);
    }

    // size · type · body
    template <class Body>
    void Atom(OSType type, Body&& body) {
        const size_t start = bytes_.size();
        U32(0);
        Type(type);
        body();
        PatchU32(start, uint32_t(bytes_.size() - start));
    }
    // size · type · version · flags · body
    template <class Body>
    void FullAtom(OSType type, uint8_t version, uint32_t flags, Body&& body) {
        Atom(type, [&] {
            U32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
            body();
        });
    }

    // Empties the buffer, keeping its room for the next atom built in it.
    void Clear() { bytes_.clear(); }

    const std::vector<uint8_t>& Data() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    void Big(uint64_t v, int n) {
        for (int shift = (n - 1) * 8; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(v >> shift));
    }
    void PatchU32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace kest::engine::movie_file
