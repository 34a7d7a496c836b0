/*
 * Turns a movie's sound track into an integer PCM WAVE file. ConvertMovieToFile checks its
 * arguments, settles on a track and a path, and hands them to Export, which splits the track into
 * pieces, opens a decoder if one of them has sound, chooses the format, and appends the pieces in
 * order to a WaveFile. Settings stored earlier in an exporter instance by
 * MovieExportSetSampleDescription override the track's own format field by field. Failures travel
 * back as OSErr codes, and both of those entry points turn exceptions into codes as well.
 */
#include "engine/export/wave_exporter.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "engine/export/wave_file.h"
#include "engine/files/file_open.h"
#include "engine/files/native_path.h"
#include "engine/import/movie_import.h"
#include "engine/movie/sample_description_records.h"
#include "engine/sound/media_sound.h"
#include "engine/sound/pcm_converter.h"
#include "engine/sound/pcm_formats.h"
#include "engine/sound/track_pieces.h"

namespace kest::engine {
namespace {

constexpr int kFallbackBits = 16;

struct WaveExporter final : ComponentInstanceRecord {
    static constexpr OSType kType = MovieExportType;
    static constexpr OSType kSubType = kQTFileTypeWave;
    WaveExporter() : ComponentInstanceRecord(kType, kSubType) {}

    // Kept just as read from the description; FormatFor decides for each field whether it can be
    // used.
    std::optional<sound::SoundFacts> settings;  // none: the track's own
};

// The same four sizes WaveFile::Create accepts; a size let through here but not there would fail
// the export with paramErr.
bool IsWaveSize(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// WAVE stores 8-bit samples unsigned and the wider ones signed, little-endian. The default case
// stands for 16, as FormatFor yields none but the four sizes.
AVCodecID WaveCodec(int bits) {
    switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_PCM_S16LE;
    }
}

// Rules out just floating point and no codec at all, so MP3, say, passes. av_get_bits_per_sample
// then gives 0 for it, and the IsWaveSize check in DefaultFormat makes that 16.
bool IsIntegerPcm(AVCodecID codec) {
    return codec != AV_CODEC_ID_NONE && codec != AV_CODEC_ID_PCM_F32BE && codec != AV_CODEC_ID_PCM_F32LE &&
           codec != AV_CODEC_ID_PCM_F64BE && codec != AV_CODEC_ID_PCM_F64LE;
}

// The track's own rate and channels; its sample size where it holds integer
// PCM, else 16 bits. What the sound decodes as counts; the description only
// for a track that plays nothing.
wave::WaveFormat DefaultFormat(const MediaRecord& media, const sound::MediaSound* decoded) {
    wave::WaveFormat format;
    AVCodecID codec = AV_CODEC_ID_NONE;
    if (decoded != nullptr) {
        const AVCodecParameters& p = decoded->Parameters();
        format.channels = p.ch_layout.nb_channels;
        format.rate = p.sample_rate;
        codec = p.codec_id;
    } else if (sound::SoundFacts facts;
               !media.descriptions.empty() && sound::ReadSoundFacts(media.descriptions.front(), &facts)) {
        format.channels = facts.channels;
        // The header holds a whole number of hertz, so a rate of 22254.545 becomes 22255.
        format.rate = int(std::lround(facts.rate));
        codec = sound::PcmCodecOf(facts);
    }
    format.bits = IsIntegerPcm(codec) ? av_get_bits_per_sample(codec) : kFallbackBits;
    if (format.channels <= 0) format.channels = 1;
    if (format.rate <= 0) format.rate = media.timeScale;
    if (!IsWaveSize(format.bits)) format.bits = kFallbackBits;
    return format;
}

wave::WaveFormat FormatFor(const WaveExporter* exporter, const MediaRecord& media,
                           const sound::MediaSound* decoded) {
    wave::WaveFormat format = DefaultFormat(media, decoded);
    // An unusable field leaves the track's value alone: asking for 2 channels, 44100 Hz and 0 bits
    // of a mono 22050 Hz 16-bit track gives stereo, 44100 Hz, 16-bit.
    if (exporter != nullptr && exporter->settings) {
        const sound::SoundFacts& asked = *exporter->settings;
        if (asked.channels > 0) format.channels = asked.channels;
        if (asked.rate >= 1) format.rate = int(std::lround(asked.rate));
        if (IsWaveSize(asked.bits)) format.bits = asked.bits;
    }
    return format;
}

// Takes the first match in the movie's track order and skips disabled tracks; a track the caller
// names is not held to that. The pointer still belongs to the movie.
Track FirstSoundTrack(Movie movie) {
    for (const auto& track : movie->tracks) {
        if (track->enabled && track->media != nullptr && track->media->mediaType == SoundMediaType) {
            return track.get();
        }
    }
    return nullptr;
}

// What the export writes: the track's pieces within the movie's played
// length, so a huge edit of nothing writes no more silence than the movie plays.
std::vector<sound::TrackPiece> PiecesToWrite(const TrackRecord& track) {
    const int64_t played = sound::PlayedLength(*track.movie);
    return sound::PiecesOf(track, 0, std::min(track.Duration(), played));
}

// The WAVE file's size, near enough: every piece as sample frames.
uint64_t ExpectedBytes(const std::vector<sound::TrackPiece>& pieces, const wave::WaveFormat& format,
                       int64_t movieScale) {
    // The header WaveFile writes ahead of the samples.
    uint64_t bytes = 44;
    for (const sound::TrackPiece& piece : pieces) {
        // Movie time to sample frames: 300 units at a scale of 600 are half a second, so 22050
        // frames at 44100 Hz, or 88200 bytes in 16-bit stereo.
        const int64_t frames = av_rescale(piece.trackLength, format.rate, movieScale);
        // av_rescale reports failure as a hugely negative number, which would turn into an
        // enormous size once unsigned; it counts as 0 instead.
        bytes += uint64_t(std::max<int64_t>(frames, 0)) * uint64_t(format.FrameBytes());
    }
    return bytes;
}

OSErr Export(TrackRecord& track, const WaveExporter* exporter, const std::string& path) {
    MediaRecord& media = *track.media;
    const std::vector<sound::TrackPiece> pieces = PiecesToWrite(track);
    bool playsSound = false;
    for (const sound::TrackPiece& piece : pieces) playsSound |= !piece.empty;
    std::unique_ptr<sound::MediaSound> decoded;
    // A track of nothing but gaps needs no decoder, so it exports as silence even if its media
    // could not be opened.
    if (playsSound) {
        if (const OSErr err = sound::MediaSound::Open(media, &decoded); err != noErr) return err;
    }
    // Has to follow the opening, since the decoder's parameters take precedence over the
    // description.
    const wave::WaveFormat format = FormatFor(exporter, media, decoded.get());
    // A file the disk cannot hold, or longer than a WAVE file's 32-bit sizes
    // say, fails before it is begun, not once gigabytes are written.
    const uint64_t expected = ExpectedBytes(pieces, format, track.movie->timeScale);
    // No value means the free space could not be learned, and then just the 32-bit limit applies.
    const std::optional<uint64_t> free = FreeSpaceBeside(path);
    if (expected > std::numeric_limits<uint32_t>::max() || (free && expected > *free)) return dskFulErr;
    std::unique_ptr<wave::WaveFile> file;
    // From here on an early return destroys the WaveFile, whose destructor discards the unfinished
    // output.
    if (const OSErr err = wave::WaveFile::Create(path, format, &file); err != noErr) return err;
    const int64_t movieScale = track.movie->timeScale;
    for (const sound::TrackPiece& piece : pieces) {
        if (piece.empty) {
            const OSErr err = file->AppendSilence(av_rescale(piece.trackLength, format.rate, movieScale));
            if (err != noErr) return err;
            continue;
        }
        // Each piece gets its own converter, finished before the next piece is begun, because the
        // file is written strictly front to back.
        sound::PcmConverter converter(WaveCodec(format.bits), format.rate, format.channels,
                                      [&](const uint8_t* bytes, size_t size, int64_t) {
                                          return file->Append(bytes, size);
                                      });
        // `decoded` is set here: a piece that is not empty made playsSound true above.
        OSErr err = decoded->Read(piece.mediaStart, piece.mediaEnd, [&](const AVFrame& frame, int first, int count) {
            return converter.Push(frame, first, count);
        });
        if (err == noErr) err = converter.Finish();
        if (err != noErr) return err;
    }
    // Writes the real sizes over the zero ones in the header and gives the file its name; until
    // then nothing appears at the path.
    return file->Finish();
}

}  // namespace

std::unique_ptr<ComponentInstanceRecord> MakeWaveExporter() { return std::make_unique<WaveExporter>(); }

// The settings change only on success, so a refused description leaves the earlier ones in force.
ComponentResult MovieExportSetSampleDescription(MovieExportComponent exporter, SampleDescriptionHandle description,
                                                OSType mediaType) {
    auto* wave = InstanceAs<WaveExporter>(exporter);
    if (wave == nullptr) return paramErr;
    if (mediaType != SoundMediaType) return paramErr;
    // The media type is checked first, so going back to the defaults also takes SoundMediaType.
    if (description == nullptr) {
        wave->settings.reset();
        return noErr;
    }
    try {
        movie::SampleDescription taken;
        if (const OSErr err = movie::TakeSampleDescription(SoundMediaType, description, &taken); err != noErr) {
            return err;
        }
        sound::SoundFacts facts;
        if (!sound::ReadSoundFacts(taken, &facts)) return paramErr;
        wave->settings = facts;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

// The unnamed parameters are ignored, and nothing is stored through the int16_t pointer.
OSErr ConvertMovieToFile(Movie movie, Track onlyTrack, FSSpec* outputFile, OSType fileType, OSType, ScriptCode,
                         int16_t*, int32_t, ComponentInstance userComp) {
    if (movie == nullptr) return invalidMovie;
    if (outputFile == nullptr || fileType != kQTFileTypeWave) return paramErr;
    // Stays null when no component is given, which FormatFor reads as default settings.
    const WaveExporter* exporter = nullptr;
    if (userComp != nullptr) {
        exporter = InstanceAs<WaveExporter>(userComp);
        if (exporter == nullptr) return paramErr;
    }
    Track track = onlyTrack != nullptr ? onlyTrack : FirstSoundTrack(movie);
    // Export takes its time scale and played length from the track's own movie, so a track of
    // another movie is refused.
    if (track == nullptr || track->movie != movie) return invalidTrack;
    if (track->media == nullptr || track->media->mediaType != SoundMediaType) return invalidMedia;
    try {
        const std::string path = OpenablePath(*outputFile);
        if (path.empty()) return bdNamErr;
        return Export(*track, exporter, path);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return ioErr;
    }
}

}  // namespace kest::engine
