// Still images in and out: PNG and JPEG read into the library's BGRA
// layout (rows top to bottom, width × 4 bytes each), PNG written with alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtmovie {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra;

    void Resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        bgra.assign(size_t(w) * size_t(h) * 4, 0);
    }
};

// PNG or JPEG, told apart by their first bytes. On failure says why in `error`.
bool ReadImage(const std::string& path, Image& image, std::string& error);
// Written as PNG with alpha.
bool WriteImage(const std::string& path, const Image& image, std::string& error);

}  // namespace qtmovie
