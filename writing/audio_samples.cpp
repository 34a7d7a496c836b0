#include "writing/audio_samples.h"

#include <cstdlib>
#include <cstring>

#include "quicktime/operations.h"

int32_t SaveAudio(QTMovieContext* context, const void* bytes, int32_t byteCount) {
    if (!IsWritingContext(context) || bytes == nullptr || byteCount < 0) return 0;
    if (context->channels == 0) return 0;
    const int64_t bytesPerFrame = int64_t(context->channels) * context->bitsPerSample / 8;
    if (bytesPerFrame <= 0) return 0;
    // The host may split its sound anywhere: what is left of a sample frame
    // from the last block goes in front of this one, so the medium receives
    // exactly the host's byte stream, and the channels never shift.
    const int64_t pending = context->pendingSoundBytes;
    const int64_t total = pending + byteCount;
    if (total > INT32_MAX) return 0;
    const int32_t frames = int32_t(total / bytesPerFrame);
    const int64_t rest = total - frames * bytesPerFrame;
    if (rest > 0 && context->pendingSound == nullptr) {
        context->pendingSound = static_cast<unsigned char*>(std::malloc(size_t(bytesPerFrame)));
        if (context->pendingSound == nullptr) return 0;
    }
    Handle block = NewHandle(int32_t(total));
    if (block == nullptr) return 0;
    if (pending > 0) std::memcpy(*block, context->pendingSound, size_t(pending));
    std::memcpy(*block + pending, bytes, size_t(byteCount));
    // Each sample frame lasts one unit: the sound medium's time scale is the sample rate.
    const OSErr result = AddMediaSample(context->soundMedia, block, 0, uint32_t(frames * bytesPerFrame), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(context->soundDesc), frames, 0,
                                        nullptr);
    // A refused block leaves nothing behind: what was pending before still is.
    if (result == noErr) {
        if (rest > 0) std::memcpy(context->pendingSound, *block + (total - rest), size_t(rest));
        context->pendingSoundBytes = int32_t(rest);
    }
    DisposeHandle(block);
    return result == noErr ? 1 : 0;
}
