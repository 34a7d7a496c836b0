// The dialog's preview: the test image coded with the choices shown, by the
// compressor's own encoder, and decoded back, with what that frame costs and
// how far it is from the original. Making one takes from milliseconds to a
// second or so (a 4K picture in ProRes 4444), so the faces ask a worker
// thread for it and keep their window answering meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/compressor/codec_table.h"
#include "quicktime/types.h"

namespace kest::engine::dialog {

// The picture the dialog previews with: BGRA rows, width × 4 bytes each.
struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

struct PreviewChoice {
    const CodecEntry* codec = nullptr;
    CodecQ quality = codecNormalQuality;
    bool alpha = false;  // depth 32 and a codec that keeps alpha
};

struct Preview {
    bool made = false;
    std::string failure;  // what went wrong when not made
    int width = 0;        // the test image's size
    int height = 0;
    std::vector<uint8_t> bgra;  // the decoded picture, BGRA rows, opaque unless coded with alpha
    size_t compressedBytes = 0;
    double psnr = 0;  // dB against the original, over the colour channels (and alpha when kept)
    bool identical = false;  // decoded exactly: no PSNR to show
    double seconds = 0;      // how long coding and decoding took
};

// Codes the image as the first frame of a sequence (a key frame) and decodes it back.
Preview MakePreview(const TestImage& image, const PreviewChoice& choice);

// Peak signal-to-noise ratio of two BGRA pictures of `pixels` pixels, over blue, green and red
// (and alpha with `alpha`); infinite when they are equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels, bool alpha);

// One thread that makes previews, the latest asked for first: a choice asked for while one is
// being made replaces any still waiting. What it makes is handed to `deliver`, on the worker's
// thread, with the number Ask() returned for it.
class PreviewWorker {
public:
    using Delivery = std::function<void(uint64_t ticket, const Preview& preview)>;
    PreviewWorker(std::shared_ptr<const TestImage> image, Delivery deliver);
    ~PreviewWorker();  // waits for the preview being made, if any; drops the one waiting
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    uint64_t Ask(const PreviewChoice& choice);

private:
    void Run();

    std::shared_ptr<const TestImage> image_;
    Delivery deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<PreviewChoice> waiting_;
    uint64_t tickets_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kest::engine::dialog
