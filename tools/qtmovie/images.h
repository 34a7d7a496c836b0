// Still images in and out through FFmpeg's image decoders and encoders, in
// the library's BGRA layout (rows top to bottom, width x 4 bytes each).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qtmovie {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra;
    bool alpha = false;  // the picture it came from has alpha

    void Resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        bgra.assign(size_t(w) * size_t(h) * 4, 0);
    }
};

// Any still FFmpeg decodes (PNG, JPEG, TIFF, BMP, TGA, DPX, EXR, WebP, ...),
// its alpha kept. On failure says why in `error`.
bool ReadImage(const std::string& path, Image& image, std::string& error);

// The still formats frames are written in, by the name's extension.
enum class StillFormat { kPng, kTiff, kJpeg, kExr };
bool StillFormatOf(const std::string& path, StillFormat& format);

// Writes images of one format, keeping its encoder between pictures of one
// size; one per thread.
class ImageEncoder {
public:
    explicit ImageEncoder(StillFormat format);
    ~ImageEncoder();
    ImageEncoder(const ImageEncoder&) = delete;
    ImageEncoder& operator=(const ImageEncoder&) = delete;

    // PNG, TIFF and EXR keep alpha; JPEG drops it.
    bool Write(const std::string& path, const Image& image, std::string& error);

private:
    struct State;
    StillFormat format_;
    std::unique_ptr<State> state_;
};

}  // namespace qtmovie
