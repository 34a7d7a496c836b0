// The twelve exports. Each hands its arguments to one routine and returns its
// result; the four with a rule of their own say so. Those given a context
// first take its turn, so that calls on one context from several threads
// follow one another; a context that is not open gets the failure result.
#include "boundary/kest_qt.h"
#include "boundary/start_up.h"
#include "context/movie_context.h"
#include "reading/movie_probe.h"
#include "reading/movie_reading.h"
#include "sound/sound_transfer.h"
#include "writing/audio_samples.h"
#include "writing/compression_settings.h"
#include "writing/frame_encoding.h"
#include "writing/movie_creation.h"

// A 32-bit Windows caller keeps the stack only 4-byte aligned, while this code
// and FFmpeg's are built to assume 16 (SSE spills, the aligned locals of
// FFmpeg's assembly). Each export realigns once on entry; everything it calls
// keeps the 16-byte alignment from there, so no inner function pays for it.
#if defined(_WIN32) && defined(__i386__)
#define KEST_QT_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KEST_QT_ENTRY
#endif

namespace {

// One call's turn on a context, ended when the call returns.
class ContextTurn {
public:
    explicit ContextTurn(QTMovieContext* context) : context_(TakeContextTurn(context) ? context : nullptr) {}
    ~ContextTurn() {
        if (context_ != nullptr) EndContextTurn(context_);
    }
    ContextTurn(const ContextTurn&) = delete;
    ContextTurn& operator=(const ContextTurn&) = delete;

    bool Taken() const { return context_ != nullptr; }

    // Closes the context; the turn ends with it.
    int32_t Close() {
        QTMovieContext* context = context_;
        context_ = nullptr;
        return CloseContext(context);
    }

private:
    QTMovieContext* context_;
};

}  // namespace

extern "C" {

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTAvailable(void) { return EnsureQuickTime() == 1 ? 1 : 0; }

KEST_QT_ENTRY KEST_QT_API void KEST_QT_CALL QTCloseMovie(QTMovieContext* context) {
    ContextTurn turn(context);
    if (turn.Taken()) turn.Close();
}

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTConfig(const QTFrame* previewFrame) {
    return RunCompressionDialog(nullptr, previewFrame);
}

KEST_QT_ENTRY KEST_QT_API QTMovieContext* KEST_QT_CALL QTFileCreate(const char* path, const QTFrame* firstFrame, int32_t,
                                                      int32_t, double frameRate, int32_t, int32_t, int32_t,
                                                      int32_t channels, int32_t sampleRate,
                                                      int32_t bitsPerSample) {
    return CreateMovieForWriting(path, firstFrame, frameRate, channels, sampleRate, bitsPerSample);
}

// A null width asks only whether the file is a movie; otherwise the movie is
// opened and what was asked for is written out, the zero value always 0.
KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTIsMovieSequence(const char* path, int32_t* width, int32_t* height,
                                                   int32_t* frameCount, int32_t* zeroValue, double* frameRate,
                                                   double* unitValue) {
    if (width == nullptr) return ProbeImporter(path);
    MovieInfo info{};
    info.wantTiming = frameCount != nullptr || zeroValue != nullptr || frameRate != nullptr || unitValue != nullptr;
    if (ProbeMovieInfo(path, &info) == 0) return 0;
    *width = info.width;
    if (height != nullptr) *height = info.height;
    if (frameCount != nullptr) *frameCount = info.frameCount;
    if (frameRate != nullptr) *frameRate = info.frameRate;
    if (zeroValue != nullptr) *zeroValue = 0;
    if (unitValue != nullptr) *unitValue = info.unitValue;
    return 1;
}

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTMovieGetFrame(QTMovieContext* context, int32_t index, QTFrame* frame) {
    ContextTurn turn(context);
    return turn.Taken() ? GetMovieFrame(context, index, frame) : 0;
}

KEST_QT_ENTRY KEST_QT_API QTMovieContext* KEST_QT_CALL QTOpenMovie(const char* path) { return OpenMovieForReading(path); }

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTReadAudio(QTMovieContext* context, const char* sourcePath, int32_t,
                                             int32_t) {
    ContextTurn turn(context);
    return turn.Taken() ? ReadAudio(context, sourcePath) : 0;
}

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTSaveAudio(QTMovieContext* context, const void* bytes, int32_t byteCount) {
    ContextTurn turn(context);
    return turn.Taken() ? SaveAudio(context, bytes, byteCount) : 0;
}

// 1 for a null context and for a reading one; for a writing context, whether
// its movie could be finished into its file. Everything is released either way.
KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTSaveClose(QTMovieContext* context) {
    if (context == nullptr) return 1;
    ContextTurn turn(context);
    return turn.Taken() ? turn.Close() : 0;
}

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTSaveFrame(QTMovieContext* context, const QTFrame* frame) {
    ContextTurn turn(context);
    return turn.Taken() ? SaveFrame(context, frame) : 0;
}

KEST_QT_ENTRY KEST_QT_API int32_t KEST_QT_CALL QTWriteAudio(QTMovieContext* context, const char* wavePath) {
    ContextTurn turn(context);
    return turn.Taken() ? WriteAudio(context, wavePath) : 0;
}

}  // extern "C"
