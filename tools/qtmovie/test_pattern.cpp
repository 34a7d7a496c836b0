/*
 * Generates test pictures and sound from a position alone, with no state between calls, so any
 * frame or stretch of sound can be made on its own and in any order. DrawTestPattern paints the
 * picture in layers through Fill, with the index blocks last so that they lie over the bars.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qtmovie {
namespace {

struct Bgra {
    uint8_t b, g, r, a;
};

constexpr Bgra kBars[] = {{191, 191, 191, 255}, {0, 191, 191, 255}, {191, 191, 0, 255}, {0, 191, 0, 255},
                          {191, 0, 191, 255},   {0, 0, 191, 255},   {191, 0, 0, 255},   {16, 16, 16, 255}};

void Fill(Image& image, int32_t x0, int32_t y0, int32_t w, int32_t h, Bgra colour) {
    // The rectangle is clipped to the image, so callers may pass one that reaches past its edges.
    for (int32_t y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y) {
        for (int32_t x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x) {
            uint8_t* p = image.bgra.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
            p[3] = colour.a;
        }
    }
}

}  // namespace

void DrawTestPattern(Image& image, int64_t frameIndex) {
    const int32_t barWidth = std::max(1, image.width / 8);
    const int32_t barsHeight = image.height * 3 / 4;
    for (int32_t x = 0; x < image.width; ++x) {
        const int64_t shifted = (x + frameIndex * std::max(1, image.width / 64)) % image.width;
        // At width 640 a bar is 80 wide and moves 10 pixels a frame. The cap at 7 covers widths
        // not divisible by 8: at 100, column 99 would give bar 8.
        Fill(image, x, 0, 1, barsHeight, kBars[std::min<int64_t>(7, shifted / barWidth)]);
    }
    for (int32_t x = 0; x < image.width; ++x) {
        const uint8_t level = uint8_t(x * 255 / std::max(1, image.width - 1));
        Fill(image, x, barsHeight, 1, image.height - barsHeight, Bgra{level, level, level, level});
    }
    // Sixteen bits of the index, one block each, white for 1 and black for 0.
    const int32_t block = std::max(2, std::min(image.width / 20, image.height / 8));
    for (int bit = 0; bit < 16; ++bit) {
        // The highest bit is leftmost, so index 5 lights blocks 13 and 15, counted from 0. Indexes
        // from 65536 on repeat.
        const bool set = (frameIndex >> (15 - bit)) & 1;
        Fill(image, block / 2 + bit * block, block / 2, block, block,
             set ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255});
    }
}

std::vector<uint8_t> Tone(int32_t sampleRate, int64_t from, int64_t frames) {
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    for (int64_t i = 0; i < frames; ++i) {
        // Time counts from the start of the sound, not of this call, so successive stretches join
        // without a jump.
        const double t = double(from + i) / sampleRate;
        const auto value = int16_t(std::lround(0.25 * 32767.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t)));
        for (int channel = 0; channel < 2; ++channel) {
            // Low byte first: -2 is stored as FE FF.
            bytes[size_t(i) * 4 + size_t(channel) * 2] = uint8_t(uint16_t(value) & 0xFF);
            bytes[size_t(i) * 4 + size_t(channel) * 2 + 1] = uint8_t(uint16_t(value) >> 8);
        }
    }
    return bytes;
}

}  // namespace qtmovie
