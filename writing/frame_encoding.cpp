#include "writing/frame_encoding.h"

#include <cmath>

#include "context/frame_transfer.h"
#include "quicktime/operations.h"
#include "writing/video_timing.h"

namespace {

struct FixedDuration {
    double frameRate;
    int16_t duration;
};

// 29.97 counts in 1/2997 s, the rest in 1/600 s.
constexpr FixedDuration kFixedDurations[] = {
    {30.0, 20}, {29.97, 100}, {25.0, 24}, {24.0, 25}, {15.0, 40},
};

}  // namespace

int16_t FrameDuration(QTMovieContext* context) {
    for (const FixedDuration& entry : kFixedDurations) {
        if (context->frameRate == entry.frameRate) return entry.duration;
    }
    const VideoTiming timing = ChooseVideoTiming(context->frameRate);
    if (timing.unitsPerFrame > 0) return int16_t(timing.unitsPerFrame);
    // Frame n ends at trunc((n + 1) × 600 / rate): the ends telescope, so no
    // error adds up over a long movie. The products are 64-bit so they hold
    // however many frames come.
    const int64_t n = context->frameCounter;
    const double end = std::trunc(double((n + 1) * 600) / context->frameRate);
    const double start = std::trunc(double(n * 600) / context->frameRate);
    context->frameCounter = int32_t(n + 1);
    return int16_t(uint16_t(int64_t(end - start)));
}

int32_t SaveFrame(QTMovieContext* context, const QTFrame* frame) {
    if (!IsWritingContext(context) || frame == nullptr || frame->pixels == nullptr) return 0;
    if (context->offscreen == nullptr) return 0;
    CopyFrameToOffscreen(context->offscreen, frame);
    const Rect rect{0, 0, int16_t(context->height), int16_t(context->width)};
    if (context->sequenceNotBegun == 1) {
        context->offscreenPixMap = GetGWorldPixMap(context->offscreen);
        SCCompressSequenceBegin(context->compressor, context->offscreenPixMap, &rect, &context->videoDesc);
        context->sequenceNotBegun = 0;
    }
    Handle data = nullptr;
    int32_t dataSize = 0;
    int16_t notSyncFlag = 0;
    if (SCCompressSequenceFrame(context->compressor, context->offscreenPixMap, &rect, &data, &dataSize,
                                &notSyncFlag) != 0) {
        return 0;
    }
    // A sample the medium refused is no frame of the movie: the next frame
    // takes the duration this one would have had.
    const int32_t counterBefore = context->frameCounter;
    const int16_t duration = FrameDuration(context);
    if (AddMediaSample(context->videoMedia, data, 0, uint32_t(dataSize), duration,
                       reinterpret_cast<SampleDescriptionHandle>(context->videoDesc), 1, notSyncFlag,
                       nullptr) != noErr) {
        context->frameCounter = counterBefore;
        return 0;
    }
    return 1;
}
