/*
 * Makes the dialog's preview by coding the test image as one key frame, decoding that again and
 * measuring the result against the original. MakePreview does the whole round trip on the calling
 * thread, and a step that fails ends it with a Preview holding just the reason. PreviewWorker runs
 * it on a thread of its own: Ask leaves a choice in a single slot under the mutex, Run takes it,
 * works without the lock and passes the result to the delivery callback. A choice still waiting is
 * replaced by the next one, so quick changes do not queue up.
 */
#include "engine/dialog/preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/compressor/frame_encoder.h"
#include "engine/render/bgra_converter.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace kest::engine::dialog {
namespace {

Preview Failed(std::string why) {
    Preview preview;
    preview.failure = std::move(why);
    return preview;
}

// A decoder for what the encoder makes, set up as a reader of the movie would set it up: the
// sample description's configuration record where there is one, the encoder's headers otherwise.
av::CodecContextPtr OpenDecoder(const FrameEncoder& encoder) {
    const AVCodecContext& coded = encoder.Context();
    const AVCodec* codec = avcodec_find_decoder(coded.codec_id);
    if (codec == nullptr) return nullptr;
    av::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->width = coded.width;
    context->height = coded.height;
    context->pix_fmt = coded.pix_fmt;
    context->bits_per_coded_sample = coded.bits_per_coded_sample;
    const OSType type = encoder.Settings().codec->type;
    // FFmpeg keeps tags with the first character in the lowest byte, so the four bytes are
    // reversed: 'avc1', 0x61766331, becomes 0x31637661.
    context->codec_tag = uint32_t(type >> 24) | (type >> 8 & 0xFF00) | (type << 8 & 0xFF0000) | type << 24;
    const CodecEntry& entry = *encoder.Settings().codec;
    std::span<const uint8_t> headers(coded.extradata, size_t(std::max(coded.extradata_size, 0)));
    if (entry.configuration == ConfigurationAtom::Avcc || entry.configuration == ConfigurationAtom::Hvcc) {
        headers = encoder.Configuration();
    }
    if (!headers.empty()) {
        // libavcodec may read past the end of the headers, hence the zeroed padding. The context
        // frees this buffer itself, so it must come from FFmpeg's allocator.
        context->extradata = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) return nullptr;
        std::memcpy(context->extradata, headers.data(), headers.size());
        context->extradata_size = int(headers.size());
    }
    context->thread_count = 0;
    // Slice threads share the work on one picture; frame threads would delay its output.
    context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

bool Decode(AVCodecContext& decoder, const uint8_t* data, size_t size, AVFrame& picture) {
    av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), int(size)) < 0) return false;
    std::memcpy(packet->data, data, size);
    packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(&decoder, packet.get()) < 0) return false;
    if (avcodec_receive_frame(&decoder, &picture) == 0) return true;
    // The empty packet tells the decoder that no more input follows, so it gives up what it holds.
    // It takes no further packets after that, which suits a decoder made for one picture.
    avcodec_send_packet(&decoder, nullptr);  // a decoder that holds its one picture back
    return avcodec_receive_frame(&decoder, &picture) == 0;
}

}  // namespace

// Compares the colour bytes, and the alpha byte only when asked. If every compared byte differs by
// 1, the mean square is 1 and the result about 48.1 dB. Equal pictures give infinity, returned
// early to avoid dividing by zero.
double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels, bool alpha) {
    const size_t channels = alpha ? 4 : 3;
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const double difference = double(a[i * 4 + c]) - double(b[i * 4 + c]);
            sum += difference * difference;
        }
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double meanSquare = sum / double(pixels * channels);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

Preview MakePreview(const TestImage& image, const PreviewChoice& choice) {
    const auto started = std::chrono::steady_clock::now();
    if (choice.codec == nullptr) return Failed("no codec");
    // The row copies and the comparison below rely on the buffer holding exactly width times
    // height pixels of four bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.bgra.size() != size_t(image.width) * size_t(image.height) * 4) {
        return Failed("no test image");
    }
    SequenceSettings settings;
    settings.codec = choice.codec;
    settings.width = image.width;
    settings.height = image.height;
    // Alpha is dropped for a codec without a pixel format for it, and is then left out of the
    // comparison too.
    settings.alpha = choice.alpha && choice.codec->alphaPixelFormat != AV_PIX_FMT_NONE;
    settings.spatialQuality = choice.quality;
    settings.temporalQuality = choice.quality;
    settings.keyFrameRate = 1;

    // Slices on every core: one picture, wanted now (frame threads would hold it back).
    std::unique_ptr<FrameEncoder> encoder;
    if (FrameEncoder::Open(settings, std::clamp(av_cpu_count(), 1, 16), encoder) != noErr) {
        return Failed("the encoder refuses this picture");
    }
    EncodedSample sample;
    if (encoder->EncodeRows(image.bgra.data(), 0, sample) != noErr || sample.bytes.empty()) {
        return Failed("the encoder failed on this picture");
    }

    av::CodecContextPtr decoder = OpenDecoder(*encoder);
    av::FramePtr picture(av_frame_alloc());
    if (!decoder || !picture || !Decode(*decoder, sample.bytes.data(), sample.bytes.size(), *picture)) {
        return Failed("what was coded does not decode");
    }

    // Drawn at the coded size, then the host's size taken from its top left: a padded picture
    // is cropped back, never scaled.
    const int codedWidth = picture->width, codedHeight = picture->height;
    // The crop below reads the host's width and height from the drawn picture, so a smaller one
    // would be read past its end.
    if (codedWidth < image.width || codedHeight < image.height) return Failed("the decoded picture is too small");
    std::vector<uint8_t> drawn(size_t(codedWidth) * size_t(codedHeight) * 4);
    render::BgraConverter converter;
    if (!converter.Convert(*picture, drawn.data(), codedWidth * 4, codedWidth, codedHeight)) {
        return Failed("the decoded picture cannot be shown");
    }

    Preview preview;
    preview.width = image.width;
    preview.height = image.height;
    preview.bgra.resize(image.bgra.size());
    const size_t row = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        // The two sides have different row lengths: an image 1918 wide coded at 1920 copies 7672
        // bytes out of every 7680.
        std::memcpy(preview.bgra.data() + size_t(y) * row, drawn.data() + size_t(y) * size_t(codedWidth) * 4, row);
    }
    if (!settings.alpha) {
        for (size_t i = 3; i < preview.bgra.size(); i += 4) preview.bgra[i] = 255;
    }
    preview.compressedBytes = sample.bytes.size();
    preview.psnr = Psnr(image.bgra.data(), preview.bgra.data(), size_t(image.width) * size_t(image.height),
                        settings.alpha);
    preview.identical = std::isinf(preview.psnr);
    preview.made = true;
    preview.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return preview;
}

PreviewWorker::PreviewWorker(std::shared_ptr<const TestImage> image, Delivery deliver)
    : image_(std::move(image)), deliver_(std::move(deliver)), thread_([this] { Run(); }) {}

// Drops a waiting choice, but a preview already being made is finished and delivered before join
// returns. The callback must therefore not wait for the thread that destroys the worker, and it is
// not called afterwards.
PreviewWorker::~PreviewWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

// Returns without waiting for the preview. The ticket comes back with the result, so the caller
// can tell its newest request from older ones.
uint64_t PreviewWorker::Ask(const PreviewChoice& choice) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        waiting_ = choice;
        ticket = ++tickets_;
    }
    wake_.notify_all();
    return ticket;
}

void PreviewWorker::Run() {
    for (;;) {
        PreviewChoice choice;
        uint64_t ticket = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || waiting_.has_value(); });
            if (stopping_) return;
            choice = *waiting_;
            waiting_.reset();
            // Ask changes the choice and the counter under one lock, so the counter read here
            // belongs to the choice just taken. If tickets 2, 3 and 4 are asked while 1 is being
            // made, the next round makes and delivers 4 alone.
            ticket = tickets_;
        }
        const Preview preview = image_ ? MakePreview(*image_, choice) : Failed("no test image");
        deliver_(ticket, preview);
    }
}

}  // namespace kest::engine::dialog
