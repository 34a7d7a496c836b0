#include "writing/movie_creation.h"

#include <cmath>

#include "boundary/start_up.h"
#include "context/frame_transfer.h"
#include "quicktime/operations.h"
#include "writing/compression_settings.h"
#include "writing/sound_description.h"
#include "writing/video_timing.h"

namespace {

constexpr int32_t kLargestSide = 32767;
constexpr double kUnitsPerSecond = 600.0;
constexpr double kLongestFrame = 32767.0;  // frame durations are 16-bit

bool SideIsValid(int32_t side) { return side >= 1 && side <= kLargestSide; }

// Every frame must last at least one unit (a zero-length sample is no frame)
// and at most what 16 bits hold; the Fixed frame rate must hold the rate too.
bool FrameRateIsValid(double frameRate) {
    if (!std::isfinite(frameRate) || frameRate <= 0.0) return false;
    const double unitsPerFrame = kUnitsPerSecond / frameRate;
    return unitsPerFrame >= 1.0 && unitsPerFrame < kLongestFrame;
}

// Samples are whole bytes that readers know how to take: 8-bit offset binary
// or 16-, 24- and 32-bit signed little-endian. Any other size would be read
// as something else and decode as noise.
bool SampleSizeIsValid(int32_t bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

bool SoundFormatIsValid(int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    if (channels == 0) return true;
    if (channels < 0 || channels > 0xFFFF || !SampleSizeIsValid(bitsPerSample)) return false;
    return sampleRate > 0;
}

// A creation that stops partway releases what it acquired (a file it made
// is still finished, as a movie without frames).
QTMovieContext* Fail(QTMovieContext* context) {
    CloseContext(context);
    return nullptr;
}

// Opens the compressor with this movie's copy of the settings: its own frame
// rate, and depth 32 so the compressor sees the host's alpha. A codec that
// cannot code pictures of the movie's size would refuse every frame, so the
// movie is refused instead, before its file is touched.
bool OpenCompressor(QTMovieContext* context) {
    context->compressor = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
    if (context->compressor == nullptr) return false;
    const CompressionSettingsRecord settings = CopyCompressionSettings();
    SCTemporalSettings temporal = settings.temporal;
    SCSpatialSettings spatial = settings.spatial;
    temporal.frameRate = Fixed(context->frameRate * 65536.0);
    spatial.depth = 32;
    SCSetInfo(context->compressor, scTemporalSettingsType, &temporal);
    SCSetInfo(context->compressor, scSpatialSettingsType, &spatial);
    const Rect bounds{0, 0, int16_t(context->height), int16_t(context->width)};
    int32_t largestSample = 0;
    return GetMaxCompressionSize(GetGWorldPixMap(context->offscreen), &bounds, spatial.depth,
                                 spatial.spatialQuality, spatial.codecType, spatial.codec, &largestSample) == noErr;
}

bool AddVideoTrack(QTMovieContext* context) {
    context->videoTrack = NewMovieTrack(context->movie, FixRatio(int16_t(context->width), 1),
                                        FixRatio(int16_t(context->height), 1), 0);
    if (context->videoTrack == nullptr) return false;
    context->videoMedia = NewTrackMedia(context->videoTrack, VideoMediaType, VideoTimeScale(context->frameRate),
                                        nullptr, 0);
    if (context->videoMedia == nullptr) return false;
    return BeginMediaEdits(context->videoMedia) == noErr;
}

// Sound runs at its own rate: one unit of the medium per sample frame.
bool AddSoundTrack(QTMovieContext* context) {
    context->soundTrack = NewMovieTrack(context->movie, 0, 0, kFullVolume);
    context->soundMedia = NewTrackMedia(context->soundTrack, SoundMediaType, context->sampleRate, nullptr, 0);
    context->soundDesc = NewSoundDescription(context->channels, context->sampleRate, context->bitsPerSample);
    if (context->soundDesc == nullptr) return false;
    SetMediaSampleDescription(context->soundMedia, 1, reinterpret_cast<Handle>(context->soundDesc));
    BeginMediaEdits(context->soundMedia);
    return true;
}

}  // namespace

TimeScale VideoTimeScale(double frameRate) { return ChooseVideoTiming(frameRate).timeScale; }

bool CreationArgumentsAreValid(const char* path, const QTFrame* firstFrame, double frameRate,
                               int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    return PathFitsContext(path) && firstFrame != nullptr && firstFrame->pixels != nullptr &&
           SideIsValid(firstFrame->width) && SideIsValid(firstFrame->height) && FrameRateIsValid(frameRate) &&
           SoundFormatIsValid(channels, sampleRate, bitsPerSample);
}

QTMovieContext* CreateMovieForWriting(const char* path, const QTFrame* firstFrame, double frameRate,
                                      int32_t channels, int32_t sampleRate, int32_t bitsPerSample) {
    if (!CreationArgumentsAreValid(path, firstFrame, frameRate, channels, sampleRate, bitsPerSample)) {
        return nullptr;
    }
    if (EnsureQuickTime() <= 0) return nullptr;
    FSSpec spec;
    NativePathNameToFSSpec(path, &spec, 0);

    QTMovieContext* context = NewMovieContext(path);
    if (context == nullptr) return nullptr;
    context->writing = 1;
    context->sequenceNotBegun = 1;
    context->frameRate = frameRate;
    context->width = firstFrame->width;
    context->height = firstFrame->height;
    context->channels = channels;
    context->sampleRate = sampleRate;
    context->bitsPerSample = bitsPerSample;

    // Without an offscreen there is nothing to compress from: give up before the file is touched.
    const Rect bounds{0, 0, int16_t(context->height), int16_t(context->width)};
    if (QTNewGWorld(&context->offscreen, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0) != noErr) {
        context->offscreen = nullptr;
    }
    if (context->offscreen == nullptr) return Fail(context);
    CopyFrameToOffscreen(context->offscreen, firstFrame);

    if (EnsureCompressionSettings(context->offscreen) == 0) return Fail(context);
    if (!OpenCompressor(context)) return Fail(context);

    int16_t refNum = 0;
    Movie movie = nullptr;
    if (CreateMovieFile(&spec, kMovieCreator, smSystemScript,
                        createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum,
                        &movie) != noErr) {
        return Fail(context);
    }
    context->movieRefNum = refNum;
    context->movie = movie;
    if (!AddVideoTrack(context)) return Fail(context);
    if (channels == 0) return context;
    if (!AddSoundTrack(context)) return Fail(context);
    return context;
}
