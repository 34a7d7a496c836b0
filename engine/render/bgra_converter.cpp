#include "engine/render/bgra_converter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kest::engine::render {
namespace {

// The deprecated full-range formats, as their plain twins and a range.
AVPixelFormat PlainFormat(AVPixelFormat format, int* range) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

int SwscaleColourspace(int colourspace, int height) {
    switch (colourspace) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE170M: return SWS_CS_SMPTE170M;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

void NoRelease(void*, uint8_t*) {}

#if defined(__x86_64__) || defined(__i386__)
#define KEST_HAS_SSSE3_PATH 1
// Sixteen pixels a step, their 48 bytes read as three vectors: each group of
// four 3-byte pixels shuffled into four 4-byte ones with opaque alpha. Returns
// how many pixels it did; the caller finishes the row.
__attribute__((target("ssse3"))) int RgbRowToBgraSsse3(const uint8_t* from, uint8_t* to, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 3));       // pixels 0-5
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 3 + 16));  // 5-10
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 3 + 32));  // 10-15
        const __m128i p0 = a;
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);
        const __m128i p3 = _mm_srli_si128(c, 4);
        auto* out = reinterpret_cast<__m128i*>(to + x * 4);
        _mm_storeu_si128(out + 0, _mm_or_si128(_mm_shuffle_epi8(p0, order), alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, order), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, order), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, order), alpha));
    }
    return x;
}
#endif

// 24-bit RGB at its own size, as PNG and Animation pictures decode: libswscale
// reorders these bytes at half the speed of a plain loop.
void RgbToBgra(const AVFrame& picture, uint8_t* pixels, int rowBytes) {
#if defined(KEST_HAS_SSSE3_PATH)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* from = picture.data[0] + ptrdiff_t(y) * picture.linesize[0];
        uint8_t* to = pixels + ptrdiff_t(y) * rowBytes;
        int x = 0;
#if defined(KEST_HAS_SSSE3_PATH)
        if (ssse3 && std::endian::native == std::endian::little) {
            x = RgbRowToBgraSsse3(from, to, picture.width);
            from += ptrdiff_t(x) * 3;
            to += ptrdiff_t(x) * 4;
        }
#endif
        for (; x < picture.width; ++x, from += 3, to += 4) {
            // One word a pixel: bytes B, G, R, A in memory.
            uint32_t pixel;
            if constexpr (std::endian::native == std::endian::little) {
                pixel = 0xFF000000u | uint32_t(from[0]) << 16 | uint32_t(from[1]) << 8 | from[2];
            } else {
                pixel = uint32_t(from[2]) << 24 | uint32_t(from[1]) << 16 | uint32_t(from[0]) << 8 | 0xFFu;
            }
            std::memcpy(to, &pixel, 4);
        }
    }
}

}  // namespace

bool BgraConverter::Prepare(const Shape& shape) {
    if (scaler_ != nullptr && shape == shape_) return true;
    scaler_.reset();
    direct_.reset();
    av::ScalerPtr scaler(sws_alloc_context());
    if (scaler == nullptr) return false;
    SwsContext* s = scaler.get();
    av_opt_set_int(s, "srcw", shape.sourceWidth, 0);
    av_opt_set_int(s, "srch", shape.sourceHeight, 0);
    av_opt_set_int(s, "src_format", shape.sourceFormat, 0);
    av_opt_set_int(s, "dstw", shape.width, 0);
    av_opt_set_int(s, "dsth", shape.height, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
    // Slice threads pay off only on pictures of some size, and only where the conversion
    // is costly. 8-bit 4:2:0 at its own size takes libswscale's direct path, bound by memory
    // (0.7 ms at 1080p on one core): split over eight cores it saved 0.25 ms, and the next
    // picture then decoded 0.8 ms slower, its memory held in the other cores' caches. A
    // 1080p Photo-JPEG jump took 4.9 ms that way and 4.2 ms on the one thread. Other
    // formats go the long way round (10-bit 4:2:2 9.3 ms on one core, 2.2 ms on eight).
    const bool large = shape.sourceWidth * shape.sourceHeight >= 640 * 480;
    const bool ownSize = shape.width == shape.sourceWidth && shape.height == shape.sourceHeight;
    // 8-bit 4:2:0 at its own size converts in a pass of our own, bound by memory where the
    // scaler's is not (1080p: 0.35 against 0.6-0.8 ms), once the scaler is seen to agree;
    // with alpha it takes the scaler's direct path, on one thread for the reason above.
    const bool ownPass = shape.sourceFormat == AV_PIX_FMT_YUV420P && ownSize;
    const bool direct = ownPass || (shape.sourceFormat == AV_PIX_FMT_YUVA420P && ownSize);
    int threads = direct ? 1 : threads_ > 0 ? threads_ : large ? std::min(av_cpu_count(), 8) : 1;
    held_ = {};
    if (threads > 1) {
        held_ = threads::CodecThreads::Take(unsigned(threads));
        threads = int(held_.Count());
    }
    av_opt_set_int(s, "threads", threads, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) return false;
    const int* coefficients = sws_getCoefficients(shape.colourspace);
    const bool fullRange = shape.range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(s, coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
    if (ownPass) {
        direct_ = Yuv420ToBgra::Make(coefficients, fullRange);
        if (direct_ && !direct_->AgreesWith(s, shape.width, shape.height)) direct_.reset();
    }
    scaler_ = std::move(scaler);
    shape_ = shape;
    return true;
}

bool BgraConverter::Convert(const AVFrame& whole, uint8_t* pixels, int rowBytes, int width, int height,
                            const Aperture* aperture) {
    if (pixels == nullptr || width <= 0 || height <= 0 || whole.width <= 0 || whole.height <= 0) return false;
    // A padded picture shows only its aperture: cropped, never scaled into the box.
    av::FramePtr cropped;
    if (aperture != nullptr && aperture->left + aperture->width <= whole.width &&
        aperture->top + aperture->height <= whole.height &&
        (aperture->width != whole.width || aperture->height != whole.height)) {
        cropped.reset(av_frame_clone(&whole));
        if (cropped == nullptr) return false;
        cropped->crop_left = size_t(aperture->left);
        cropped->crop_top = size_t(aperture->top);
        cropped->crop_right = size_t(whole.width - aperture->left - aperture->width);
        cropped->crop_bottom = size_t(whole.height - aperture->top - aperture->height);
        if (av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED) < 0) return false;
    }
    const AVFrame& picture = cropped ? *cropped : whole;
    if (picture.format == AV_PIX_FMT_RGB24 && picture.width == width && picture.height == height) {
        RgbToBgra(picture, pixels, rowBytes);
        return true;
    }
    Shape shape;
    shape.sourceWidth = picture.width;
    shape.sourceHeight = picture.height;
    int range = picture.color_range;
    shape.sourceFormat = PlainFormat(AVPixelFormat(picture.format), &range);
    shape.range = range;
    shape.width = width;
    shape.height = height;
    shape.colourspace = SwscaleColourspace(picture.colorspace, picture.height);
    if (!Prepare(shape)) return false;
    if (direct_) {
        direct_->Convert(picture, pixels, rowBytes);
        return true;
    }

    // libswscale's vector path for 8-bit 4:2:0 and 4:2:2 at their own size draws whole steps
    // of 8 pixels, and in rows too short for one more step leaves the last pixels of a width
    // no multiple of 8 undrawn (an offscreen's rows are just the width): it draws into rows
    // padded here, copied into place.
    const bool stepped = (shape.sourceFormat == AV_PIX_FMT_YUV420P || shape.sourceFormat == AV_PIX_FMT_YUV422P ||
                          shape.sourceFormat == AV_PIX_FMT_YUVA420P) &&
                         width == shape.sourceWidth && height == shape.sourceHeight && width % 8 != 0 &&
                         rowBytes < (width + 7) / 8 * 8 * 4;
    const int drawnRowBytes = stepped ? (width + 31) / 32 * 32 * 4 : rowBytes;
    uint8_t* drawn = pixels;
    if (stepped) {
        padded_.resize(size_t(drawnRowBytes) * size_t(height));
        drawn = padded_.data();
    }
    // The destination is the caller's memory: a buffer that frees nothing.
    const av::FramePtr source(av_frame_clone(&picture));
    const av::FramePtr target(av_frame_alloc());
    if (source == nullptr || target == nullptr) return false;
    source->format = shape.sourceFormat;
    source->color_range = AVColorRange(range);
    target->buf[0] = av_buffer_create(drawn, size_t(drawnRowBytes) * size_t(height), &NoRelease, nullptr, 0);
    if (target->buf[0] == nullptr) return false;
    target->data[0] = drawn;
    target->linesize[0] = drawnRowBytes;
    target->width = width;
    target->height = height;
    target->format = AV_PIX_FMT_BGRA;
    if (sws_scale_frame(scaler_.get(), target.get(), source.get()) < 0) return false;
    for (int row = 0; stepped && row < height; ++row) {
        std::memcpy(pixels + ptrdiff_t(row) * rowBytes, drawn + ptrdiff_t(row) * drawnRowBytes, size_t(width) * 4);
    }
    return true;
}

}  // namespace kest::engine::render
