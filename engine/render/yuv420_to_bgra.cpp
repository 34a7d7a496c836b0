#include "engine/render/yuv420_to_bgra.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEST_HAS_AVX2_PATH 1
#endif

namespace kest::engine::render {
namespace {

using Factors = Yuv420ToBgra::Factors;

// A 16.16 factor to 16-bit fixed point with `bits` fraction bits, rounded to nearest.
int16_t Fixed(int64_t factor, int bits) { return int16_t((factor * (int64_t(1) << bits) + (1 << 15)) >> 16); }

// The matrix's factors in 16.16 (`table`: red from V, blue from U, green from
// U, green from V, the last two as positive numbers), scaled for the range:
// video-range luma stretched from 16-235 to the whole byte, full-range colour
// squeezed to the 224 steps video range gives it.
Factors FactorsFor(const int* table, bool fullRange) {
    int64_t vToRed = table[0];
    int64_t uToBlue = table[1];
    int64_t uToGreen = -int64_t(table[2]);
    int64_t vToGreen = -int64_t(table[3]);
    int64_t luma = 1 << 16;
    int64_t lumaOffset = 0;
    if (fullRange) {
        vToRed = vToRed * 224 / 255;
        uToBlue = uToBlue * 224 / 255;
        uToGreen = uToGreen * 224 / 255;
        vToGreen = vToGreen * 224 / 255;
    } else {
        luma = luma * 255 / 219;
        lumaOffset = 16 << 16;
    }
    return {Fixed(luma, 13), Fixed(vToRed, 13), Fixed(uToBlue, 13), Fixed(vToGreen, 13), Fixed(uToGreen, 13),
            Fixed(lumaOffset, 3)};
}

uint8_t Clamped(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// The high half of a 16 × 16-bit product, as the vector instructions take it.
int High(int a, int b) { return (a * b) >> 16; }

// One pixel: inputs in eighths, each product's high half, summed.
void Pixel(const Factors& f, int y, int u, int v, uint8_t* to) {
    const int luma = High(y * 8 - f.lumaOffset, f.luma);
    const int cu = u * 8 - 1024;
    const int cv = v * 8 - 1024;
    to[0] = Clamped(luma + High(cu, f.uToBlue));
    to[1] = Clamped(luma + High(cu, f.uToGreen) + High(cv, f.vToGreen));
    to[2] = Clamped(luma + High(cv, f.vToRed));
    to[3] = 255;
}

#if defined(KEST_HAS_AVX2_PATH)
// 32 pixels a step: 32 luma bytes, 16 of each colour. Even and odd pixels are
// worked on apart (one 16-bit word each), packed back to bytes and interleaved.
// Returns how many pixels it did; the caller finishes the row.
__attribute__((target("avx2"))) int RowAvx2(const Factors& f, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                            uint8_t* to, int width) {
    const __m256i luma = _mm256_set1_epi16(f.luma);
    const __m256i vToRed = _mm256_set1_epi16(f.vToRed);
    const __m256i uToBlue = _mm256_set1_epi16(f.uToBlue);
    const __m256i vToGreen = _mm256_set1_epi16(f.vToGreen);
    const __m256i uToGreen = _mm256_set1_epi16(f.uToGreen);
    const __m256i lumaOffset = _mm256_set1_epi16(f.lumaOffset);
    const __m256i colourOffset = _mm256_set1_epi16(1024);
    const __m256i lowBytes = _mm256_set1_epi16(0xFF);
    const __m256i opaque = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // Colour samples 0-7 in the low lane and 8-15 in the high one, beside pixels 0-15 and 16-31.
        const __m256i cu = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 3),
            colourOffset);
        const __m256i cv = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 3),
            colourOffset);
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        const __m256i even = _mm256_mulhi_epi16(
            _mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(bytes, lowBytes), 3), lumaOffset), luma);
        const __m256i odd =
            _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(bytes, 8), 3), lumaOffset), luma);
        const __m256i blue = _mm256_mulhi_epi16(cu, uToBlue);
        const __m256i red = _mm256_mulhi_epi16(cv, vToRed);
        const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, uToGreen), _mm256_mulhi_epi16(cv, vToGreen));
        // Each lane: eight even pixels' bytes, then eight odd ones'.
        const __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(even, blue), _mm256_adds_epi16(odd, blue));
        const __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(even, green), _mm256_adds_epi16(odd, green));
        const __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(even, red), _mm256_adds_epi16(odd, red));
        // In pixel order within each lane (16 pixels), then B G R A per pixel.
        const __m256i bs = _mm256_unpacklo_epi8(b, _mm256_srli_si256(b, 8));
        const __m256i gs = _mm256_unpacklo_epi8(g, _mm256_srli_si256(g, 8));
        const __m256i rs = _mm256_unpacklo_epi8(r, _mm256_srli_si256(r, 8));
        const __m256i bgLow = _mm256_unpacklo_epi8(bs, gs);
        const __m256i bgHigh = _mm256_unpackhi_epi8(bs, gs);
        const __m256i raLow = _mm256_unpacklo_epi8(rs, opaque);
        const __m256i raHigh = _mm256_unpackhi_epi8(rs, opaque);
        const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow);    // pixels 0-3 | 16-19
        const __m256i p1 = _mm256_unpackhi_epi16(bgLow, raLow);    // 4-7 | 20-23
        const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh);  // 8-11 | 24-27
        const __m256i p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);  // 12-15 | 28-31
        auto* out = reinterpret_cast<__m256i*>(to + ptrdiff_t(x) * 4);
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

}  // namespace

std::optional<Yuv420ToBgra> Yuv420ToBgra::Make(const int* table, bool fullRange) {
#if defined(KEST_HAS_AVX2_PATH)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && table != nullptr) return Yuv420ToBgra(FactorsFor(table, fullRange));
#else
    (void)table;
    (void)fullRange;
#endif
    return std::nullopt;
}

void Yuv420ToBgra::ConvertRows(const uint8_t* const planes[3], const int strides[3], int width, int height,
                               uint8_t* pixels, int rowBytes) const {
    for (int row = 0; row < height; ++row) {
        const uint8_t* y = planes[0] + ptrdiff_t(row) * strides[0];
        const uint8_t* u = planes[1] + ptrdiff_t(row / 2) * strides[1];
        const uint8_t* v = planes[2] + ptrdiff_t(row / 2) * strides[2];
        uint8_t* to = pixels + ptrdiff_t(row) * rowBytes;
        int x = 0;
#if defined(KEST_HAS_AVX2_PATH)
        x = RowAvx2(factors_, y, u, v, to, width);
#endif
        for (; x < width; ++x) Pixel(factors_, y[x], u[x / 2], v[x / 2], to + ptrdiff_t(x) * 4);
    }
}

// The whole picture top to bottom in one pass, with plain stores. Two other ways of working
// were measured against it and bought nothing (1080p H.264 in order, a key frame every 10 and
// every 250, and Photo-JPEG at random, on 2 and 4 processors, interleaved in turns, 11-21 rounds,
// machine shared): bands of 16-256 rows converted bottom band first, so that the rows the copy
// into the host's frame reads first are the ones written last and still in the caches (on its
// own the copy came out 10% faster in one run and slower in the next, and bands of 8-16 rows
// slowed the conversion by a quarter; paired frames per second 0.89-1.06), and non-temporal
// stores, which skip reading the world's lines before writing them (on its own the conversion
// 17% faster and the copy after it no slower; paired frames per second 0.98-1.03).
void Yuv420ToBgra::Convert(const AVFrame& picture, uint8_t* pixels, int rowBytes) const {
    const uint8_t* const planes[3] = {picture.data[0], picture.data[1], picture.data[2]};
    const int strides[3] = {picture.linesize[0], picture.linesize[1], picture.linesize[2]};
    ConvertRows(planes, strides, picture.width, picture.height, pixels, rowBytes);
}

bool Yuv420ToBgra::AgreesWith(SwsContext* scaler, int width, int height) const {
    if (scaler == nullptr || width <= 0 || height <= 0) return false;
    const int rows = std::min(height, 4);
    // Four rows of luma (fewer in a smaller picture) and two of each colour, from a generator of
    // numbers that look random: any other arithmetic shows in some of them, and so does colour
    // blended between neighbours across or down, as libswscale's general path blends it.
    // Rows padded as a decoder pads them: libswscale's vector code reads on a little past the end.
    constexpr int kPadding = 64;
    const int lumaStride = (width + kPadding - 1) / kPadding * kPadding;
    const int colourStride = ((width + 1) / 2 + kPadding - 1) / kPadding * kPadding;
    const size_t colourRows = size_t(rows + 1) / 2;
    std::vector<uint8_t> luma(size_t(lumaStride) * size_t(rows) + kPadding),
        u(size_t(colourStride) * colourRows + kPadding), v(size_t(colourStride) * colourRows + kPadding);
    uint32_t seed = 0x2545F491u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (auto& b : luma) b = next();
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = next();
        v[i] = next();
    }
    // Drawn into rows padded as a decoder's are: with rows of just the picture's width,
    // libswscale's vector path leaves the last pixels of a width that is no multiple of 8
    // undrawn (the caller's old bytes show there), a fault of its own this pass does not share.
    const int rowBytes = lumaStride * 4;
    const size_t drawn = size_t(rowBytes) * size_t(rows);
    std::vector<uint8_t> theirs(drawn, 0), ours(drawn, 0);
    const uint8_t* const planes[3] = {luma.data(), u.data(), v.data()};
    const int strides[3] = {lumaStride, colourStride, colourStride};
    uint8_t* const target[4] = {theirs.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {rowBytes, 0, 0, 0};
    if (sws_scale(scaler, planes, strides, 0, rows, target, targetStrides) != rows) return false;
    ConvertRows(planes, strides, width, rows, ours.data(), rowBytes);
    for (int row = 0; row < rows; ++row) {
        const auto start = ptrdiff_t(row) * rowBytes;
        if (!std::equal(ours.begin() + start, ours.begin() + start + ptrdiff_t(width) * 4, theirs.begin() + start)) {
            return false;
        }
    }
    return true;
}

}  // namespace kest::engine::render
