// Animation ('rle ') pictures coded as horizontal bands, side by side.
//
// Animation codes every row on its own, against the same row of the picture
// before: a row's codes never reach into another row. So a picture can be cut
// into bands of rows, each coded by an encoder instance of its own that sees
// only its band of every picture, and the bands' samples joined into the
// sample one encoder would have made of the whole picture's rows.
//
// A sample is: its size (32 bits), a header (16 bits: 0 for every row, 8 when
// a first row and a row count follow, each as 16 bits after 16 bits of zero),
// then each coded row (a skip byte, then codes up to an end-of-row code of -1),
// then a zero byte. Rows of a frame between key frames that did not change are
// left out; a sample of 7 bytes changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kest::engine::animation {

struct Band {
    int rows = 0;                      // the band's height
    std::span<const uint8_t> sample;   // what the encoder made of the band
};

// How the bands' samples join into the whole picture's sample: worked out once from the bands,
// then written into a buffer of Size() bytes. Rows left out between the bands' changed rows are
// written as unchanged rows (skip nothing, end the row).
class Joining {
public:
    // None when a band's sample is not in the form above.
    static std::optional<Joining> Of(std::span<const Band> bands);
    size_t Size() const { return size_; }
    void WriteTo(uint8_t* out) const;

private:
    // The changed rows of a band that changed, as rows of the whole picture, and their codes.
    struct CodedRows {
        int first = 0;
        int count = 0;
        std::span<const uint8_t> codes;
    };
    std::vector<CodedRows> bands_;
    int first_ = -1;  // the picture's first changed row; -1 when none changed
    int end_ = 0;     // one past its last
    int height_ = 0;
    size_t size_ = 0;
};

}  // namespace kest::engine::animation
