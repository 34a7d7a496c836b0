#include "images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace qtmovie {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool ReadPng(const std::string& path, Image& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = png.message;
        return false;
    }
    png.format = PNG_FORMAT_BGRA;
    if (png.width == 0 || png.height == 0 || png.width > 32767 || png.height > 32767) {
        png_image_free(&png);
        error = "image size out of range";
        return false;
    }
    image.Resize(int32_t(png.width), int32_t(png.height));
    if (!png_image_finish_read(&png, nullptr, image.bgra.data(), 0, nullptr)) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    info->err->format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg reports errors by long jump: nothing with a destructor may live
// between setjmp and the calls that can fail.
bool ReadJpegInto(FILE* file, jpeg_decompress_struct& jpeg, JpegFailure& failure, Image& image) {
    if (setjmp(failure.jump)) return false;
    jpeg_stdio_src(&jpeg, file);
    jpeg_read_header(&jpeg, TRUE);
    jpeg.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&jpeg);
    if (jpeg.output_width == 0 || jpeg.output_height == 0 || jpeg.output_width > 32767 ||
        jpeg.output_height > 32767) {
        std::snprintf(failure.message, sizeof failure.message, "image size out of range");
        return false;
    }
    image.Resize(int32_t(jpeg.output_width), int32_t(jpeg.output_height));
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW row = image.bgra.data() + size_t(jpeg.output_scanline) * size_t(image.width) * 4;
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    return true;
}

bool ReadJpeg(FILE* file, Image& image, std::string& error) {
    jpeg_decompress_struct jpeg;
    JpegFailure failure{};
    jpeg.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = OnJpegError;
    jpeg_create_decompress(&jpeg);
    const bool read = ReadJpegInto(file, jpeg, failure, image);
    jpeg_destroy_decompress(&jpeg);
    if (!read) error = failure.message;
    return read;
}

}  // namespace

bool ReadImage(const std::string& path, Image& image, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    unsigned char signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) {
        file.reset();
        return ReadPng(path, image, error);
    }
    if (got >= 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF) {
        std::rewind(file.get());
        return ReadJpeg(file.get(), image, error);
    }
    error = "not a PNG or JPEG image";
    return false;
}

bool WriteImage(const std::string& path, const Image& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.bgra.data(), 0, nullptr)) {
        error = png.message;
        return false;
    }
    return true;
}

}  // namespace qtmovie
