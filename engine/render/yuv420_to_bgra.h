// 8-bit 4:2:0 pictures to "BGRA" at their own size, 32 pixels a step with
// AVX2, giving the very bytes libswscale's own vector path gives (8 pixels a
// step there): the same 16-bit fixed point, each pair of rows sharing a row of
// colour, each colour sample two pixels across, nothing interpolated. At
// 1080p that path takes about 0.6-0.8 ms a picture on one core and this one
// 0.35 ms, as long as a plain copy of the result: the conversion is then
// bound by memory, not by arithmetic. It also draws the last pixels of a row
// whose width is no multiple of 8, which libswscale's vector path leaves
// undrawn in rows of just the picture's width (an offscreen's). Whether
// libswscale agrees (another build, another processor, its general path for
// odd heights) the caller asks on a probe first (see AgreesWith).
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kest::engine::render {

class Yuv420ToBgra {
public:
    // For the colour matrix libswscale's sws_getCoefficients gives (`table`)
    // and the range, with neither brightness, contrast nor saturation changed;
    // none where the processor has no AVX2.
    static std::optional<Yuv420ToBgra> Make(const int* table, bool fullRange);

    // Whether `scaler` (set up for this matrix and range, 8-bit 4:2:0 at
    // `width` × `height` to "BGRA" at the same size) draws a probe picture of
    // four rows exactly as this does, into rows padded as FFmpeg pads its own
    // pictures' (as its command line draws them).
    bool AgreesWith(SwsContext* scaler, int width, int height) const;

    // The whole picture (planes Y, U, V; 4:2:0) at `pixels`, rows `rowBytes` apart, opaque.
    void Convert(const AVFrame& picture, uint8_t* pixels, int rowBytes) const;
    void ConvertRows(const uint8_t* const planes[3], const int strides[3], int width, int height,
                     uint8_t* pixels, int rowBytes) const;

    // The fixed-point factors, as libswscale works them out (1.0 is 1 << 13
    // for the factors; the luma offset in eighths).
    struct Factors {
        int16_t luma = 0, vToRed = 0, uToBlue = 0, vToGreen = 0, uToGreen = 0, lumaOffset = 0;
    };

private:
    explicit Yuv420ToBgra(const Factors& factors) : factors_(factors) {}
    Factors factors_;
};

}  // namespace kest::engine::render
