// How long the compression dialog's preview takes to follow a change: the
// test image coded by the compressor's encoder and decoded back, as the
// dialog's worker does, for a few codecs at a size.
//
//     preview_speed [WIDTH HEIGHT [CODE...]]     (default: 1920 1080 png avc1 ap4h)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/dialog/preview.h"

using namespace kest::engine;
using namespace kest::engine::dialog;

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    // A size counts only when both numbers are given; a lone WIDTH leaves 1920x1080, and codes are
    // read from the third argument on.
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    std::vector<std::string> codes;
    for (int i = 3; i < argc; ++i) codes.emplace_back(argv[i]);
    if (codes.empty()) codes = {"png ", "avc1", "ap4h"};

    TestImage image;
    image.width = width;
    image.height = height;
    image.bgra.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.bgra[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            // Red is a checkerboard of 64-pixel squares, hard edges over the smooth blue and green
            // ramps: x=64, y=0 gives 200, x=64, y=64 gives 40.
            p[2] = uint8_t((x / 64 + y / 64) % 2 ? 200 : 40);
            p[3] = 255;
        }
    }
    for (std::string code : codes) {
        // Pads or cuts to exactly four characters, so "png" finds the same codec as "png " and the
        // indexing below stays in range.
        code.resize(4, ' ');
        // First character in the highest byte: "avc1" becomes 0x61766331. The uint8_t casts keep a
        // negative char from spreading its sign over the other bytes.
        const OSType type = OSType(uint8_t(code[0])) << 24 | OSType(uint8_t(code[1])) << 16 |
                            OSType(uint8_t(code[2])) << 8 | uint8_t(code[3]);
        const CodecEntry* codec = FindCodec(type, 0);
        if (codec == nullptr) {
            std::printf("%s: not offered here\n", code.c_str());
            continue;
        }
        // The fastest of three runs is reported, while the size, quality and any failure printed
        // come from the last one.
        double best = 1e9;
        Preview preview;
        for (int run = 0; run < 3; ++run) {
            preview = MakePreview(image, {codec, codecNormalQuality, false});
            if (preview.made && preview.seconds < best) best = preview.seconds;
        }
        if (!preview.made) {
            std::printf("%-24s %s\n", codec->name, preview.failure.c_str());
            continue;
        }
        char quality[32];
        // The lossless format has no conversion, so the psnr argument is then ignored.
        std::snprintf(quality, sizeof quality, preview.identical ? "lossless" : "%.1f dB", preview.psnr);
        std::printf("%-24s %dx%d  %6.0f ms  %9zu bytes  %s\n", codec->name, width, height, best * 1000,
                    preview.compressedBytes, quality);
    }
    return 0;
}
