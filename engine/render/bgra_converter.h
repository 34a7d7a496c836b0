// Decoded pictures into "BGRA" pixels of any size: one scaler context kept
// while the picture's shape, format and colours stay the same, converting on
// several cores where the conversion is costly (libswscale's slice threads).
// Colours follow the stream's own matrix and range; where the stream says
// nothing, BT.601 for standard definition and BT.709 from 720 lines up, video
// range.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ffmpeg/holders.h"
#include "engine/render/clean_aperture.h"
#include "engine/render/yuv420_to_bgra.h"
#include "engine/threads/helper_pool.h"

namespace kest::engine::render {

class BgraConverter {
public:
    // `threads` 0: as many as the picture's size is worth; 1 for a converter
    // that is itself one of several running at once.
    explicit BgraConverter(int threads = 0) : threads_(threads) {}

    // Draws the whole picture scaled to width × height at `pixels`, rows
    // `rowBytes` apart; with an aperture, only that part of the picture (when
    // it lies inside it). Pictures with alpha keep it; others are opaque.
    bool Convert(const AVFrame& picture, uint8_t* pixels, int rowBytes, int width, int height,
                 const Aperture* aperture = nullptr);

private:
    struct Shape {
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1;
        int width = 0, height = 0;
        int colourspace = -1;
        int range = -1;
        bool operator==(const Shape&) const = default;
    };
    bool Prepare(const Shape& shape);

    int threads_;
    threads::CodecThreads held_;  // the scaler's threads, from the process's allowance (declared before it)
    av::ScalerPtr scaler_;
    // 8-bit 4:2:0 at its own size, where it draws what the scaler draws.
    std::optional<Yuv420ToBgra> direct_;
    Shape shape_;
    std::vector<uint8_t> padded_;  // rows the scaler draws into where the caller's are too short for it
};

}  // namespace kest::engine::render
