#include "engine/sound/track_segments.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <memory>
#include <optional>
#include <new>
#include <vector>

#include "engine/memory/handles.h"
#include "engine/movie/movie_operations.h"
#include "engine/movie_file/movie_file_operations.h"
#include "engine/numbers/saturated.h"
#include "engine/sound/elementary_stream_descriptor.h"
#include "engine/sound/media_sound.h"
#include "engine/sound/pcm_converter.h"
#include "engine/sound/pcm_formats.h"
#include "engine/sound/track_pieces.h"

namespace kest::engine {
namespace {

using sound::MediaSound;
using sound::PcmConverter;

// The description the copied bytes go under: the source's own when it says
// what they are (a QuickTime file's, say), else one made to say it.
movie::SampleDescription DescriptionFor(const MediaRecord& source, AVCodecID codec, int channels, int rate) {
    if (!source.descriptions.empty()) {
        sound::SoundFacts facts;
        if (sound::ReadSoundFacts(source.descriptions.front(), &facts) && sound::PcmCodecOf(facts) == codec &&
            facts.channels == channels && facts.rate == double(rate)) {
            return source.descriptions.front();
        }
    }
    return sound::PcmDescription(codec, channels, rate);
}

// Sound gathered into blocks of about a second before it goes to the media:
// few calls, so few entries in the writer's queue behind pictures in making.
class MediaFiller {
public:
    MediaFiller(MediaRecord& destination, const MediaRecord& source) : destination_(destination), source_(source) {}

    OSErr Take(const PcmConverter& converter, const uint8_t* bytes, size_t size, int64_t frames) {
        if (description_ == nullptr) {
            if (const OSErr err = Describe(converter); err != noErr) return err;
        }
        pending_.insert(pending_.end(), bytes, bytes + size);
        pendingFrames_ += frames;
        return pendingFrames_ >= converter.Rate() ? Flush() : noErr;
    }

    OSErr Flush() {
        if (pendingFrames_ == 0) return noErr;
        if (pending_.size() > size_t(INT32_MAX) || pendingFrames_ > INT32_MAX) return paramErr;
        if (!SetHandleBytes(data_.get(), pending_.data(), int32_t(pending_.size()))) return memFullErr;
        const OSErr err = AddMediaSample(&destination_, data_.get(), 0, uint32_t(pending_.size()), 1,
                                         description_.get(), int32_t(pendingFrames_), 0, nullptr);
        pending_.clear();
        pendingFrames_ = 0;
        return err;
    }

private:
    OSErr Describe(const PcmConverter& converter) {
        const movie::SampleDescription description =
            DescriptionFor(source_, converter.Codec(), converter.Channels(), converter.Rate());
        if (description.record.empty()) return paramErr;
        description_.reset(NewHandle(int32_t(description.record.size())));
        data_.reset(NewHandle(0));
        if (description_ == nullptr || data_ == nullptr) return memFullErr;
        SetHandleBytes(description_.get(), description.record.data(), int32_t(description.record.size()));
        // One media unit for each sample frame: a media still empty takes the sound's own rate as its clock.
        if (destination_.SampleCount() == 0 && destination_.timeScale != converter.Rate()) {
            destination_.timeScale = converter.Rate();
        }
        return destination_.timeScale == converter.Rate() ? noErr : paramErr;
    }

    MediaRecord& destination_;
    const MediaRecord& source_;
    OwnedHandle description_;
    OwnedHandle data_;
    std::vector<uint8_t> pending_;
    int64_t pendingFrames_ = 0;
};

// AAC described by its `esds`, timed in sample frames: its packets go into
// the new movie as they are, under the source's own description.
bool CopiesCoded(const MediaRecord& source, const MediaSound& sound) {
    if (sound.Codec() != AV_CODEC_ID_AAC || source.descriptions.size() != 1) return false;
    const std::optional<sound::StreamConfig> config = sound::ReadStreamConfig(source.descriptions.front());
    sound::SoundFacts facts;
    return config && sound::IsAac(*config) && sound::ReadSoundFacts(source.descriptions.front(), &facts) &&
           facts.rate == double(source.timeScale) && facts.channels > 0;
}

// The coded packets of one media stretch, each one sample of the new media.
// Returns the destination media time at which the stretch itself begins.
OSErr CopyPackets(MediaSound& sound, const MediaRecord& source, MediaRecord& destination, int64_t mediaStart,
                  int64_t mediaEnd, int64_t* startsAt) {
    if (destination.SampleCount() == 0) destination.timeScale = source.timeScale;
    if (destination.timeScale != source.timeScale) return paramErr;
    const std::vector<uint8_t>& record = source.descriptions.front().record;
    OwnedHandle description(NewHandle(int32_t(record.size())));
    OwnedHandle data(NewHandle(0));
    if (description == nullptr || data == nullptr) return memFullErr;
    SetHandleBytes(description.get(), record.data(), int32_t(record.size()));
    const int64_t before = destination.Duration();
    int64_t first = -1;
    const auto take = [&](const AVPacket& packet, int64_t time, int64_t duration) {
        if (first < 0) first = time;
        if (duration > INT32_MAX || !SetHandleBytes(data.get(), packet.data, packet.size)) return memFullErr;
        const int16_t flags = (packet.flags & AV_PKT_FLAG_KEY) != 0 ? 0 : mediaSampleNotSync;
        return AddMediaSample(&destination, data.get(), 0, uint32_t(packet.size), TimeValue(duration),
                              description.get(), 1, flags, nullptr);
    };
    if (const OSErr err = sound.ReadPackets(mediaStart, mediaEnd, take); err != noErr) return err;
    *startsAt = first < 0 ? before : before + std::max<int64_t>(0, mediaStart - first);
    return noErr;
}

OSErr CheckTracks(Track source, Track destination) {
    if (source == nullptr || destination == nullptr || source->movie == nullptr || destination->movie == nullptr) {
        return invalidTrack;
    }
    if (source->media == nullptr || destination->media == nullptr) return invalidMedia;
    if (source->media->mediaType != SoundMediaType || destination->media->mediaType != SoundMediaType) {
        return paramErr;
    }
    if (source == destination || source->media.get() == destination->media.get()) return paramErr;
    return noErr;
}

struct PlacedStretch {
    TimeValue trackStart;   // destination movie units
    TimeValue mediaStart;   // destination media units
    TimeValue mediaLength;
};

OSErr Copy(TrackRecord& source, TrackRecord& destination, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
    const std::vector<sound::TrackPiece> pieces = sound::PiecesOf(source, srcIn, srcDuration);
    if (pieces.empty()) return paramErr;  // the stretch lies beyond the source track
    std::unique_ptr<MediaSound> sound;
    if (const OSErr err = MediaSound::Open(*source.media, &sound); err != noErr) return err;
    const bool coded = CopiesCoded(*source.media, *sound);
    const AVCodecID codec = sound::IsWritablePcm(sound->Codec()) ? sound->Codec() : AV_CODEC_ID_PCM_F32LE;
    MediaRecord& media = *destination.media;
    MediaFiller filler(media, *source.media);
    std::vector<PlacedStretch> placed;
    for (const sound::TrackPiece& piece : pieces) {
        if (piece.empty) continue;  // silence: the destination's edits leave a gap there
        int64_t startsAt = media.Duration();
        int64_t length = 0;
        if (coded) {
            if (const OSErr err = CopyPackets(*sound, *source.media, media, piece.mediaStart, piece.mediaEnd,
                                              &startsAt);
                err != noErr) {
                return err;
            }
            // Whole packets came in; the edit shows only the stretch asked for.
            length = media.Duration() - startsAt;
            if (piece.mediaEnd < source.media->Duration()) {
                length = std::min(length, piece.mediaEnd - piece.mediaStart);
            }
        } else {
            PcmConverter converter(codec, 0, 0, [&](const uint8_t* bytes, size_t size, int64_t frames) {
                return filler.Take(converter, bytes, size, frames);
            });
            OSErr err = sound->Read(piece.mediaStart, piece.mediaEnd, [&](const AVFrame& frame, int first, int count) {
                return converter.Push(frame, first, count);
            });
            if (err == noErr) err = converter.Finish();
            if (err == noErr) err = filler.Flush();
            if (err != noErr) return err;
            length = media.Duration() - startsAt;
        }
        const int64_t at = int64_t(dstIn) + av_rescale(piece.trackStart - srcIn, destination.movie->timeScale,
                                                       source.movie->timeScale);
        // Sound the source plays that gave nothing is sound that did not get in.
        if (length <= 0) return codecErr;
        // Times the track's 32-bit edits cannot hold are refused, not wrapped.
        if (!FitsIn32Bits(at) || !FitsIn32Bits(startsAt) || !FitsIn32Bits(length)) return paramErr;
        placed.push_back(PlacedStretch{TimeValue(at), TimeValue(startsAt), TimeValue(length)});
    }
    // The edits go in only once all the sound is in the media, so a failure leaves the track as it was.
    const std::vector<movie::Edit> edits = destination.edits;
    for (const PlacedStretch& stretch : placed) {
        const OSErr err = InsertMediaIntoTrack(&destination, stretch.trackStart, stretch.mediaStart,
                                               stretch.mediaLength, fixed1);
        if (err != noErr) {
            destination.edits = edits;
            return err;
        }
    }
    return noErr;
}

}  // namespace

OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
    if (const OSErr err = CheckTracks(srcTrack, dstTrack); err != noErr) return err;
    if (srcIn < 0 || srcDuration < 0 || dstIn < -1) return paramErr;
    if (srcDuration == 0) return noErr;
    if (dstIn == -1) dstIn = GetTrackDuration(dstTrack);
    try {
        return Copy(*srcTrack, *dstTrack, srcIn, srcDuration, dstIn);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return ioErr;
    }
}

}  // namespace kest::engine
