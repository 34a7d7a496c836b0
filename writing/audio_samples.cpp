#include "writing/audio_samples.h"

#include <cstring>

#include "quicktime/operations.h"

int32_t SaveAudio(QTMovieContext* context, const void* bytes, int32_t byteCount) {
    if (!IsWritingContext(context) || bytes == nullptr || byteCount < 0) return 0;
    if (context->channels == 0) return 0;
    const int64_t bytesPerFrame = int64_t(context->channels) * context->bitsPerSample / 8;
    if (bytesPerFrame <= 0) return 0;
    const int32_t frames = int32_t(byteCount / bytesPerFrame);
    Handle block = NewHandle(byteCount);
    if (block == nullptr) return 0;
    std::memcpy(*block, bytes, size_t(byteCount));
    // Each sample frame lasts one unit: the sound medium's time scale is the sample rate.
    const OSErr result = AddMediaSample(context->soundMedia, block, 0, uint32_t(frames * bytesPerFrame), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(context->soundDesc), frames, 0,
                                        nullptr);
    DisposeHandle(block);
    return result == noErr ? 1 : 0;
}
