/*
 * Reads a still picture of whatever kind FFmpeg can decode into 8-bit BGRA, and encodes BGRA
 * pictures as PNG, TIFF, JPEG or EXR. Both directions go through Convert, which changes the pixel
 * layout and keeps the size. Failures come back as false with a message in `error`. An
 * ImageEncoder keeps its codec, frame and packet from one Write to the next, so a run of pictures
 * of one size opens the codec once.
 */
#include "images.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/ffmpeg/holders.h"

namespace qtmovie {
namespace av = kest::engine::av;
namespace {

std::string Explain(int result) {
    char message[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(result, message, sizeof message);
    return message;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Converts between a frame and the BGRA layout.
bool Convert(const uint8_t* const source[], const int sourceStride[], AVPixelFormat from, int width, int height,
             uint8_t* const target[], const int targetStride[], AVPixelFormat to, std::string& error) {
    // Source and target sizes are equal, so point sampling picks each pixel as it is and nothing
    // is blurred.
    av::ScalerPtr scaler(sws_getContext(width, height, from, width, height, to, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) {
        error = std::string("cannot convert ") + av_get_pix_fmt_name(from) + " to " + av_get_pix_fmt_name(to);
        return false;
    }
    sws_scale(scaler.get(), source, sourceStride, 0, height, target, targetStride);
    return true;
}

}  // namespace

bool ReadImage(const std::string& path, Image& image, std::string& error) {
    // image2 takes the name as it is (no pattern) and finds the decoder by content or extension.
    av::Dictionary options;
    options.Set("pattern_type", "none");
    AVFormatContext* opened = nullptr;
    // This level holds for the whole process, not just this call; failures are reported through
    // `error` instead.
    av_log_set_level(AV_LOG_QUIET);
    // On failure avformat_open_input frees the context itself, so `opened` is handed to its owner
    // below after success.
    if (int result = avformat_open_input(&opened, path.c_str(), av_find_input_format("image2"), options.Address());
        result < 0) {
        error = Explain(result);
        return false;
    }
    av::FormatContextPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams < 1 ||
        input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        error = "not an image";
        return false;
    }
    const AVCodecParameters* parameters = input->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    // avcodec_alloc_context3 accepts a null codec, so an unknown format is caught here, before
    // anything is opened with it.
    if (codec == nullptr || !decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        error = "no decoder for this image";
        return false;
    }
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    int result = av_read_frame(input.get(), packet.get());
    if (result >= 0) result = avcodec_send_packet(decoder.get(), packet.get());
    // The null packet tells the decoder that no more input comes, so one that holds pictures back
    // for reordering or threading gives up this one at once.
    if (result >= 0) avcodec_send_packet(decoder.get(), nullptr);
    if (result >= 0) result = avcodec_receive_frame(decoder.get(), frame.get());
    if (result < 0) {
        error = "cannot be decoded: " + Explain(result);
        return false;
    }
    // Checked before the pixels are allocated. At the upper limit a row is 32767 * 4 = 131068
    // bytes, well within the int used for strides.
    if (frame->width < 1 || frame->height < 1 || frame->width > 32767 || frame->height > 32767) {
        error = "image size out of range";
        return false;
    }
    image.Resize(frame->width, frame->height);
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    image.alpha = format != nullptr && (format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    uint8_t* target[4] = {image.bgra.data()};
    const int targetStride[4] = {image.width * 4};
    if (!Convert(frame->data, frame->linesize, AVPixelFormat(frame->format), image.width, image.height, target,
                 targetStride, AV_PIX_FMT_BGRA, error))
        return false;
    if (!image.alpha) {
        // Bytes run B, G, R, A, so alpha sits at 3, 7, 11 and so on. A source without alpha is
        // made fully opaque whatever the conversion left there.
        for (size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
    }
    return true;
}

bool StillFormatOf(const std::string& path, StillFormat& format) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "shots.v2/frame" has no
    // extension, while "shots.v2/frame.PNG" gives "png".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") format = StillFormat::kPng;
    else if (extension == "tif" || extension == "tiff") format = StillFormat::kTiff;
    else if (extension == "jpg" || extension == "jpeg") format = StillFormat::kJpeg;
    else if (extension == "exr") format = StillFormat::kExr;
    else return false;
    return true;
}

struct ImageEncoder::State {
    av::CodecContextPtr encoder;
    av::FramePtr frame;
    av::PacketPtr packet;
};

ImageEncoder::ImageEncoder(StillFormat format) : format_(format), state_(std::make_unique<State>()) {}
ImageEncoder::~ImageEncoder() = default;

bool ImageEncoder::Write(const std::string& path, const Image& image, std::string& error) {
    State& s = *state_;
    // The format is fixed for the life of the object, so size is all that can make the open
    // encoder unfit. Alternating sizes reopen it each time.
    if (!s.encoder || s.encoder->width != image.width || s.encoder->height != image.height) {
        AVCodecID id = AV_CODEC_ID_PNG;
        AVPixelFormat pixels = AV_PIX_FMT_RGBA;
        switch (format_) {
        case StillFormat::kPng: break;
        case StillFormat::kTiff: id = AV_CODEC_ID_TIFF; break;
        case StillFormat::kJpeg: id = AV_CODEC_ID_MJPEG; pixels = AV_PIX_FMT_YUVJ444P; break;
        case StillFormat::kExr: id = AV_CODEC_ID_EXR; pixels = AV_PIX_FMT_GBRAPF32; break;
        }
        const AVCodec* codec = avcodec_find_encoder(id);
        s.encoder.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        if (!s.encoder) {
            error = "FFmpeg has no encoder for this format";
            return false;
        }
        s.encoder->width = image.width;
        s.encoder->height = image.height;
        s.encoder->pix_fmt = pixels;
        // A video encoder needs a time base to open; the rate means nothing for a single picture.
        s.encoder->time_base = AVRational{1, 25};
        s.encoder->thread_count = 1;  // the pictures are spread over threads, one each
        if (format_ == StillFormat::kJpeg) {
            s.encoder->flags |= AV_CODEC_FLAG_QSCALE;
            // With the QSCALE flag the encoder works at a fixed quality rather than towards a bit
            // rate. The value is a quantizer of 2 in lambda units, and lower is finer.
            s.encoder->global_quality = FF_QP2LAMBDA * 2;
        }
        if (int result = avcodec_open2(s.encoder.get(), codec, nullptr); result < 0) {
            // Dropped so that the next Write of the same size starts afresh instead of taking this
            // unopened encoder for a ready one.
            s.encoder.reset();
            error = "the encoder cannot open: " + Explain(result);
            return false;
        }
        s.frame.reset(av_frame_alloc());
        s.packet.reset(av_packet_alloc());
        s.frame->width = image.width;
        s.frame->height = image.height;
        s.frame->format = pixels;
        if (av_frame_get_buffer(s.frame.get(), 0) < 0) {
            s.encoder.reset();
            error = "out of memory";
            return false;
        }
    }
    // The encoder may still hold a reference to the buffer from the previous picture; if so, the
    // frame gets a buffer of its own before being drawn over.
    if (av_frame_make_writable(s.frame.get()) < 0) {
        error = "out of memory";
        return false;
    }
    const uint8_t* source[4] = {image.bgra.data()};
    const int sourceStride[4] = {image.width * 4};
    if (!Convert(source, sourceStride, AV_PIX_FMT_BGRA, image.width, image.height, s.frame->data, s.frame->linesize,
                 AVPixelFormat(s.frame->format), error))
        return false;
    // One frame in gives one packet out. The encoder is not flushed, because after that it would
    // refuse the next picture.
    int result = avcodec_send_frame(s.encoder.get(), s.frame.get());
    if (result >= 0) result = avcodec_receive_packet(s.encoder.get(), s.packet.get());
    if (result < 0) {
        error = "cannot be encoded: " + Explain(result);
        return false;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    // fclose writes out what is still buffered, so a full disk may first show there and its result
    // counts. release() gives up ownership beforehand, which prevents a second close; if fwrite
    // falls short, the holder closes the file.
    const bool written = file && std::fwrite(s.packet->data, 1, size_t(s.packet->size), file.get()) ==
                                     size_t(s.packet->size) &&
                         std::fclose(file.release()) == 0;
    av_packet_unref(s.packet.get());
    if (!written) error = std::string("cannot be written: ") + std::strerror(errno);
    return written;
}

}  // namespace qtmovie
