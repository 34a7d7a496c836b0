/*
 * Kest_QT: write QuickTime movies frame by frame, and read any frame of any
 * movie. The host's interface: twelve plain C functions.
 *
 * Results: 1 for success and 0 for failure, or a context that is null on
 * failure. No error code or message leaves the library.
 *
 * Frames are 4 bytes a pixel in memory order blue, green, red, alpha; rows
 * run top to bottom, each exactly width x 4 bytes. The host makes one call
 * into the library at a time.
 */
#ifndef KEST_QT_H
#define KEST_QT_H

#include <stdint.h>

#if defined(_WIN32)
#define KEST_QT_CALL __cdecl
#define KEST_QT_API
#else
#define KEST_QT_CALL
#define KEST_QT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's frame descriptor. `reserved` is never read or written.
 *
 * Its layout follows the target's pointer size:
 *   32-bit (x86):     width at 0, height at 4, reserved at 8, pixels at 12; 16 bytes.
 *   64-bit (x86-64):  width at 0, height at 4, reserved at 8, 4 bytes of
 *                     padding, pixels at 16; 24 bytes. */
typedef struct QTFrame {
    int32_t width;
    int32_t height;
    uint32_t reserved;
    uint8_t* pixels; /* first byte of the top row */
} QTFrame;

#if UINTPTR_MAX == 0xFFFFFFFFu
typedef char kest_qt_frame_is_16_bytes[(sizeof(QTFrame) == 16) ? 1 : -1];
#else
typedef char kest_qt_frame_is_24_bytes[(sizeof(QTFrame) == 24) ? 1 : -1];
#endif

/* A movie being written or read; the host only stores and passes it back. */
typedef struct QTMovieContext QTMovieContext;

/* 1 when the movie engine is started (it starts on the first call that needs it). */
KEST_QT_API int32_t KEST_QT_CALL QTAvailable(void);

/* Ends either kind of context; a writing context's movie is finished first. */
KEST_QT_API void KEST_QT_CALL QTCloseMovie(QTMovieContext* context);

/* Shows the compression settings dialog (preview frame optional); 1 when confirmed. */
KEST_QT_API int32_t KEST_QT_CALL QTConfig(const QTFrame* previewFrame);

/* Creates a movie file. The first frame fixes the size; it is not written.
 * The unused slots keep the call's stack layout; pass anything. */
KEST_QT_API QTMovieContext* KEST_QT_CALL QTFileCreate(const char* path, const QTFrame* firstFrame,
                                                      int32_t unused3, int32_t unused4,
                                                      double frameRate, int32_t unused7,
                                                      int32_t unused8, int32_t unused9,
                                                      int32_t channels, int32_t sampleRate,
                                                      int32_t bitsPerSample);

/* With a null width: 1 when the file can be imported as a movie.
 * Otherwise opens it and reports its size, frame count and frame rate. */
KEST_QT_API int32_t KEST_QT_CALL QTIsMovieSequence(const char* path, int32_t* width,
                                                   int32_t* height, int32_t* frameCount,
                                                   int32_t* zeroValue, double* frameRate,
                                                   double* unitValue);

/* Draws frame `index` (0 is the first) of a reading context into the frame. */
KEST_QT_API int32_t KEST_QT_CALL QTMovieGetFrame(QTMovieContext* context, int32_t index,
                                                 QTFrame* frame);

/* Opens a movie file for reading. */
KEST_QT_API QTMovieContext* KEST_QT_CALL QTOpenMovie(const char* path);

/* Takes the sound of another movie file into a movie being written without sound. */
KEST_QT_API int32_t KEST_QT_CALL QTReadAudio(QTMovieContext* context, const char* sourcePath,
                                             int32_t unused3, int32_t unused4);

/* Appends PCM sample frames, in the format given to QTFileCreate. */
KEST_QT_API int32_t KEST_QT_CALL QTSaveAudio(QTMovieContext* context, const void* bytes,
                                             int32_t byteCount);

/* Ends either kind of context; 0 only when a movie being written could not be finished. */
KEST_QT_API int32_t KEST_QT_CALL QTSaveClose(QTMovieContext* context);

/* Compresses and appends one frame. */
KEST_QT_API int32_t KEST_QT_CALL QTSaveFrame(QTMovieContext* context, const QTFrame* frame);

/* Writes the context's sound track as a WAVE file. */
KEST_QT_API int32_t KEST_QT_CALL QTWriteAudio(QTMovieContext* context, const char* wavePath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_QT_H */
