// Writes the benchmark's frames through the library's exports with one codec,
// or writes the same frames as raw BGRA for ffmpeg to read. Frames: 1920×1080,
// soft moving gradients with a little grain, a loop of distinct pictures.
//
//   write_speed movie <codec four-character code> <frames> <path> <loop of raw frames> [sound file]
//   write_speed raw <frames in the loop> <path>
//
// Prints the frames saved, the seconds the whole write took and the seconds of
// QTSaveClose alone. With a sound file the movie takes its sound with
// QTReadAudio after the frames, as a dub does, so the close lays the movie out
// again in time order: what that costs shows in the close's seconds.
//
// The movie is made as ffmpeg makes it from the same loop: each frame read from
// the raw file into the one buffer the host has, then handed over. So the two
// pay alike for their input, and neither's peak memory holds the whole loop.
// The host's buffer is 64-byte aligned, as ffmpeg's packets are: the kernel
// copies a file's data into memory off such a boundary at a quarter of the
// speed on some processors (2.7 against 12 GB/s measured here, 16 bytes off),
// which would be the host's cost, not the library's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boundary/kest_qt.h"
#include "writing/compression_settings.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Picture(int index) {
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    uint32_t grain = 12345u + uint32_t(index);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = int(grain >> 29) - 4;
            const double u = (x + index * 8.0) / kWidth, v = double(y) / kHeight;
            uint8_t* pixel = &picture[(size_t(y) * kWidth + x) * 4];
            pixel[0] = uint8_t(std::clamp(100 + 80 * std::cos(2.1 * u * v + 2.3 * v) + noise, 0.0, 255.0));
            pixel[1] = uint8_t(std::clamp(110 + 60 * std::sin(2.3 * v - 1.7 * u + 1) + noise, 0.0, 255.0));
            pixel[2] = uint8_t(std::clamp(120 + 70 * std::sin(3.1 * u + 1.3 * v) + noise, 0.0, 255.0));
            pixel[3] = 255;
        }
    }
    return picture;
}

OSType Code(const char* tag) {
    return OSType(uint8_t(tag[0])) << 24 | OSType(uint8_t(tag[1])) << 16 | OSType(uint8_t(tag[2])) << 8 |
           uint8_t(tag[3]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "raw") == 0) {
        FILE* out = std::fopen(argv[3], "wb");
        for (int i = 0; out != nullptr && i < std::atoi(argv[2]); ++i) {
            const std::vector<uint8_t> picture = Picture(i);
            std::fwrite(picture.data(), 1, picture.size(), out);
        }
        return out != nullptr && std::fclose(out) == 0 ? 0 : 1;
    }
    if ((argc != 6 && argc != 7) || std::strcmp(argv[1], "movie") != 0 || std::strlen(argv[2]) != 4) {
        std::fprintf(stderr, "usage: write_speed movie <codec> <frames> <path> <loop> [sound] | raw <frames> <path>\n");
        return 2;
    }
    const int frames = std::atoi(argv[3]);
    std::FILE* loop = std::fopen(argv[5], "rb");
    if (loop == nullptr) return 1;
    const size_t pictureSize = size_t(kWidth) * kHeight * 4;  // a multiple of 64
    const std::unique_ptr<uint8_t, decltype(&std::free)> picture(
        static_cast<uint8_t*>(std::aligned_alloc(64, pictureSize)), &std::free);
    if (picture == nullptr) return 1;
    // The next frame of the loop, from its start again after the last.
    const auto readFrame = [&] {
        if (std::fread(picture.get(), 1, pictureSize, loop) == pictureSize) return true;
        std::rewind(loop);
        return std::fread(picture.get(), 1, pictureSize, loop) == pictureSize;
    };

    // The settings a user would confirm in the dialog: this codec at normal quality, a key
    // frame every 10 (what the dialog starts from).
    CompressionSettings.temporal = SCTemporalSettings{codecNormalQuality, 30 << 16, 10};
    CompressionSettings.spatial = SCSpatialSettings{Code(argv[2]), 0, 24, codecNormalQuality};
    CompressionSettings.configured = 1;

    const auto start = std::chrono::steady_clock::now();
    if (!readFrame()) return 1;
    QTFrame first{kWidth, kHeight, 0, picture.get()};
    QTMovieContext* movie = QTFileCreate(argv[4], &first, 0, 0, 30.0, 0, 0, 0, 0, 0, 0);
    if (movie == nullptr) return 1;
    int saved = 0;
    for (int i = 0; i < frames; ++i) {
        if (i > 0 && !readFrame()) break;
        QTFrame frame{kWidth, kHeight, 0, picture.get()};
        saved += QTSaveFrame(movie, &frame);
    }
    const bool dubbed = argc == 7 && QTReadAudio(movie, argv[6], 0, 0) == 1;
    const auto closing = std::chrono::steady_clock::now();
    QTSaveClose(movie);
    std::fclose(loop);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("%d %.3f %.3f\n", saved, seconds, std::chrono::duration<double>(end - closing).count());
    return saved == frames && (argc == 6 || dubbed) ? 0 : 1;
}
