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

/* Starts the movie engine if it is not started yet (every other call starts
 * it too, when it needs it). Returns 1 when the engine runs, 0 when it cannot
 * start (then no other call can succeed). */
KEST_QT_API int32_t KEST_QT_CALL QTAvailable(void);

/* Ends a context of either kind and releases everything it holds; a writing
 * context's movie is finished into its file first (QTSaveClose says whether
 * that worked; this does not). A null or already closed context is ignored. */
KEST_QT_API void KEST_QT_CALL QTCloseMovie(QTMovieContext* context);

/* Shows the compression settings dialog, with `previewFrame` (or null) as its
 * test image. Returns 1 when the user confirmed: the settings chosen apply to
 * every movie created afterwards in this process. Returns 0 for a cancel or a
 * dialog that failed; the settings then stay as they were. Where no window can
 * be shown the dialog confirms without showing anything (the settings it holds,
 * or those named by $KEST_QT_COMPRESSION, see the README). */
KEST_QT_API int32_t KEST_QT_CALL QTConfig(const QTFrame* previewFrame);

/* Creates the movie file `path` (UTF-8 on Linux, the ANSI code page on
 * Windows) and returns its writing context, or null.
 * - A file already at `path` is replaced. A call refused for its arguments
 *   leaves it as it was: a path of 4104 bytes or more, a null `firstFrame` or
 *   pixels, a width or height outside 1 to 32767, a frame rate that is not a
 *   finite number above 0, or at which a frame lasts less than 1/600 s or more
 *   than 32766/600 s (600 fps at most, about 0.0183 fps at least).
 * - `firstFrame` fixes the movie's size and is the settings dialog's test
 *   image; it is not written as a frame (pass it to QTSaveFrame for that).
 * - While no compression settings have been confirmed in this process
 *   (QTConfig), the call runs the settings dialog first; a cancel returns null.
 * - `frameRate` is frames per second (29.97 counts exactly in 1/2997 s).
 * - Sound: `channels` 0 makes a movie without sound (then `sampleRate` and
 *   `bitsPerSample` are not read); otherwise the PCM format QTSaveAudio takes,
 *   `bitsPerSample` 8 (unsigned), 16, 24 or 32 (signed, little-endian). A
 *   channel count without a sample rate or sample size is refused.
 * - The unused slots keep the call's stack layout; pass anything. */
KEST_QT_API QTMovieContext* KEST_QT_CALL QTFileCreate(const char* path, const QTFrame* firstFrame,
                                                      int32_t unused3, int32_t unused4,
                                                      double frameRate, int32_t unused7,
                                                      int32_t unused8, int32_t unused9,
                                                      int32_t channels, int32_t sampleRate,
                                                      int32_t bitsPerSample);

/* With a null `width`: 1 when the file can be imported as a movie, 0 when
 * not; nothing is written through the other pointers.
 * With a `width`: opens the movie, writes what each non-null pointer asks for
 * and returns 1, or returns 0 (writing nothing) when it opens as no movie.
 * - `width`, `height`: the movie's size in pixels.
 * - `frameCount`, `frameRate`: the frames its first enabled visual track
 *   shows, and their rate per second; 0 and 0.0 for a movie without one.
 * - `zeroValue`: always 0.
 * - `unitValue`: 1.0 when the movie has an enabled visual track, else 0.0. */
KEST_QT_API int32_t KEST_QT_CALL QTIsMovieSequence(const char* path, int32_t* width,
                                                   int32_t* height, int32_t* frameCount,
                                                   int32_t* zeroValue, double* frameRate,
                                                   double* unitValue);

/* Draws frame `index` of a reading context into `frame`, as the movie shows it
 * (0 is the first; frames are counted as QTIsMovieSequence counts them).
 * Returns 1 when the frame was drawn, 0 when the movie could not draw it or
 * the index's time does not fit the movie's (the frame is then left as it was).
 * - An index past the end draws the last frame, and one below 0 the first;
 *   both return 1.
 * - A `frame` of another size than the movie is clipped: a smaller one gets the
 *   movie's top-left part, a larger one keeps its pixels beyond the movie's.
 * - Alpha is the movie's where it has alpha, 255 elsewhere.
 * - A null, closed or writing context returns 0 and touches nothing. */
KEST_QT_API int32_t KEST_QT_CALL QTMovieGetFrame(QTMovieContext* context, int32_t index,
                                                 QTFrame* frame);

/* Opens any movie file FFmpeg can read (mov, mp4, mkv, avi, ...) for reading;
 * null when it opens as no movie. A sound-only movie opens too (its frames
 * draw nothing; QTWriteAudio writes its sound). */
KEST_QT_API QTMovieContext* KEST_QT_CALL QTOpenMovie(const char* path);

/* Copies the sound of the file `sourcePath` (any file with sound FFmpeg reads)
 * into the movie being written, which must have been created without sound
 * (`channels` 0). Returns 1 only when the sound is in the movie; 0 otherwise,
 * leaving the movie as it was. The sound is copied into the movie's own
 * file: the source may be deleted afterwards. The unused slots: pass anything. */
KEST_QT_API int32_t KEST_QT_CALL QTReadAudio(QTMovieContext* context, const char* sourcePath,
                                             int32_t unused3, int32_t unused4);

/* Appends `byteCount` bytes of PCM sound, channels interleaved, in the format
 * given to QTFileCreate: give whole sample frames (channels x bitsPerSample / 8
 * bytes each). Returns 1 when the bytes were taken; 0 when they were not, for
 * a movie without sound, null bytes, a negative count or a bad context. */
KEST_QT_API int32_t KEST_QT_CALL QTSaveAudio(QTMovieContext* context, const void* bytes,
                                             int32_t byteCount);

/* Ends a context of either kind, as QTCloseMovie does. Returns 0 only when a
 * movie being written could not be finished into its file (everything is
 * released all the same); 1 otherwise, for a null context too. */
KEST_QT_API int32_t KEST_QT_CALL QTSaveClose(QTMovieContext* context);

/* Compresses `frame` and appends it to the movie, lasting one frame at the
 * movie's rate. A frame of another size is clipped to the movie's size (a
 * smaller one replaces only the area it covers). Returns 1 when the frame got
 * into the movie; 0 when it did not (the compressor refused it, or the file
 * could not take it: the next frame then takes the time the lost one had). */
KEST_QT_API int32_t KEST_QT_CALL QTSaveFrame(QTMovieContext* context, const QTFrame* frame);

/* Writes the sound track of a context as the PCM WAVE file `wavePath`,
 * replacing a file there: at the track's own rate and channels, integer PCM
 * at its own sample size, any other sound as 16-bit. Returns 1 when the file
 * was written, 0 for a movie without sound or a file that cannot be written.
 * On a movie still being written, sound given with QTSaveAudio joins the track
 * when the movie is finished: export it from the finished file. */
KEST_QT_API int32_t KEST_QT_CALL QTWriteAudio(QTMovieContext* context, const char* wavePath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_QT_H */
