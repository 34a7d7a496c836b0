#include "engine/import/movie_building.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/ffmpeg/holders.h"
#include "engine/import/format_input.h"
#include "engine/import/imported_movie.h"
#include "engine/import/movie_header.h"
#include "engine/import/picture_types.h"
#include "engine/import/sample_descriptions.h"
#include "engine/movie/movie_operations.h"
#include "engine/numbers/saturated.h"

namespace kest::engine::import {

void ImportedMovieDeleter::operator()(ImportedMovie* imported) const { delete imported; }

namespace {

// Beyond this many packets a file is not one we index (a stream of garbage
// that demuxes into tiny packets must not run the machine out of memory).
constexpr size_t kMostPackets = size_t(1) << 26;

bool IsPicture(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    return p.codec_type == AVMEDIA_TYPE_VIDEO && p.codec_id != AV_CODEC_ID_NONE && p.width > 0 && p.height > 0 &&
           (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

bool IsSound(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    return p.codec_type == AVMEDIA_TYPE_AUDIO && p.codec_id != AV_CODEC_ID_NONE && p.sample_rate > 0 &&
           p.ch_layout.nb_channels > 0;
}

bool UsableClock(AVRational timeBase) {
    return timeBase.num > 0 && timeBase.den > 0 && timeBase.den <= std::numeric_limits<TimeScale>::max();
}

uint32_t Clamp32(int64_t value) {
    return uint32_t(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// Movie units a media stretch lasts, rounded up so an edit never cuts the last sample short.
int64_t MovieUnitsOf(int64_t mediaUnits, TimeScale mediaScale, TimeScale movieScale) {
    return av_rescale_rnd(mediaUnits, movieScale, mediaScale, AV_ROUND_UP);
}

// Reads every packet (without decoding) of the tracks still without an index.
// Streams already indexed are skipped by the demuxer, their data unread.
// Without `packetDurations` a sample lasts until the next one shows (the
// demuxer guesses the durations of samples in fragments from the codec's
// idea of the frame rate).
void IndexPackets(AVFormatContext& input, ImportedMovie& movie, const std::vector<int>& trackOfStream,
                  bool packetDurations) {
    bool anyLeft = false;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const int track = trackOfStream[i];
        const bool wanted = track >= 0 && movie.tracks[size_t(track)].index.Empty();
        input.streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        anyLeft |= wanted;
    }
    if (!anyLeft) return;
    // B-pictures told apart, where the codec's order of showing follows from them.
    std::vector<std::unique_ptr<PictureTypes>> types(input.nb_streams);
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (input.streams[i]->discard != AVDISCARD_ALL) types[i] = PictureTypes::For(*input.streams[i]->codecpar);
    }
    const av::PacketPtr packet(av_packet_alloc());
    if (packet == nullptr) throw std::bad_alloc();
    size_t packets = 0;
    while (av_read_frame(&input, packet.get()) >= 0) {
        const int stream = packet->stream_index;
        if (stream >= 0 && size_t(stream) < trackOfStream.size() && trackOfStream[size_t(stream)] >= 0 &&
            input.streams[stream]->discard != AVDISCARD_ALL) {
            IndexedSample sample{};
            sample.pts = packet->pts;
            sample.dts = packet->dts;
            sample.duration = packetDurations ? std::max<int64_t>(packet->duration, 0) : 0;
            sample.position = packet->pos;
            sample.size = uint32_t(std::max(packet->size, 0));
            sample.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            sample.bidirectional = types[size_t(stream)] != nullptr && types[size_t(stream)]->IsBidirectional(*packet);
            movie.tracks[size_t(trackOfStream[size_t(stream)])].index.Add(sample);
        }
        av_packet_unref(packet.get());
        if (++packets > kMostPackets) break;
    }
}

// A QuickTime picture track's index straight from its sample table, with no
// reading of sample data: libavformat's index gives each sample's place, size,
// key flag and decode time as the demuxer will stamp it; the file's durations
// and composition offsets give the presentation times the demuxer will stamp
// (its decode times are the table's, shifted by a constant, so the offsets
// are added to the table's own running time). False when the two tables
// disagree on the samples, and the packets are read instead.
bool IndexFromSampleTable(const AVStream& stream, const TrackHeader& header, FrameIndex& index) {
    // A table without sync samples says every sample is one; for a codec whose
    // pictures depend on others that is a writer's slip (VLC's H.264), and the
    // packets' own key flags (the parser's) are read instead. PNG pictures
    // stand alone too, though FFmpeg does not call the codec intra-only:
    // reading its packets meant reading the whole file to open it (a second
    // of 1080p PNG is 90 MB; the thumbnail of a 300-frame movie took 170 ms).
    const AVCodecDescriptor* codec = avcodec_descriptor_get(stream.codecpar->codec_id);
    const bool standsAlone =
        codec != nullptr && ((codec->props & AV_CODEC_PROP_INTRA_ONLY) != 0 || codec->id == AV_CODEC_ID_PNG);
    if (!header.hasSyncTable && !standsAlone) return false;
    const int entries = avformat_index_get_entries_count(&stream);
    int64_t samples = 0;
    for (const auto& run : header.durations) samples += run.count;
    if (entries <= 0 || samples != entries) return false;
    int64_t offsetSamples = 0;
    for (const auto& run : header.compositionOffsets) offsetSamples += run.count;
    if (!header.compositionOffsets.empty() && offsetSamples < samples) return false;
    index.Reserve(size_t(entries));
    size_t durationRun = 0, offsetRun = 0;
    uint32_t durationLeft = header.durations[0].count;
    uint32_t offsetLeft = header.compositionOffsets.empty() ? 0 : header.compositionOffsets[0].count;
    int64_t decodeTime = 0;
    for (int i = 0; i < entries; ++i) {
        while (durationLeft == 0) durationLeft = header.durations[++durationRun].count;
        int64_t offset = 0;
        if (!header.compositionOffsets.empty()) {
            while (offsetLeft == 0) offsetLeft = header.compositionOffsets[++offsetRun].count;
            offset = header.compositionOffsets[offsetRun].value;
            --offsetLeft;
        }
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
        if (entry == nullptr) return false;
        IndexedSample sample{};
        sample.dts = entry->timestamp;
        sample.pts = SaturatedSum(decodeTime, offset);
        sample.duration = header.durations[durationRun].value;
        sample.position = entry->pos;
        sample.size = uint32_t(std::max(entry->size, 0));
        // Sync samples as the file's own table lists them.
        sample.key = !header.hasSyncTable ||
                     std::binary_search(header.syncSamples.begin(), header.syncSamples.end(), uint32_t(i + 1));
        index.Add(sample);
        decodeTime = SaturatedSum(decodeTime, sample.duration);
        --durationLeft;
    }
    return true;
}

// The media's samples in decode order: sizes, durations and key flags.
void FillSampleTable(const AVStream& stream, const ImportedTrack& imported, bool rawDurations) {
    MediaRecord& media = *imported.track->media;
    const FrameIndex& index = imported.index;
    const bool pcm = stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                     av_get_bits_per_sample(stream.codecpar->codec_id) > 0;
    media.samples.MakeRoomFor(index.Count());
    for (const IndexedSample& sample : index.DecodeOrder()) {
        int64_t ticks = sample.duration;
        if (!rawDurations || ticks <= 0) {
            // Containers that time frames by their starts: a frame lasts until the next one shows.
            const size_t shown = index.PresentationOf(sample.decodeNumber);
            ticks = SaturatedDifference(shown + 1 < index.Count() ? index.Presented(shown + 1).pts
                                                                  : index.PresentationEnd(),
                                        sample.pts);
        }
        const uint32_t units = Clamp32(SaturatedProduct(ticks, imported.unitsPerTick));
        // Sound in PCM counts one sample per sample frame, as QuickTime does.
        if (pcm && units > 0 && sample.size % units == 0) {
            media.samples.Append(units, sample.size / units, 1, true, 1, sample.position, false);
        } else {
            media.samples.Append(1, sample.size, units, sample.key, 1, sample.position, false);
        }
    }
}

void FillDescriptions(const AVStream& stream, MediaRecord& media, const TrackHeader* header) {
    if (header != nullptr) {
        for (const auto& entry : header->descriptionEntries) {
            if (auto description = DescriptionFromEntry(media.mediaType, entry)) {
                media.descriptions.push_back(std::move(*description));
            }
        }
    }
    if (!media.descriptions.empty()) return;
    media.descriptions.push_back(media.mediaType == VideoMediaType ? SynthesisedImageDescription(stream)
                                                                   : SynthesisedSoundDescription(stream));
}

// Whether the first image description carries a clean aperture ('clap')
// among the extension atoms after its 86 bytes.
bool HasCleanAperture(const TrackHeader& header) {
    if (header.descriptionEntries.empty()) return false;
    const std::vector<uint8_t>& entry = header.descriptionEntries.front();
    size_t at = 86;
    while (at + 8 <= entry.size()) {
        const uint32_t size = uint32_t(entry[at]) << 24 | uint32_t(entry[at + 1]) << 16 | uint32_t(entry[at + 2]) << 8 | entry[at + 3];
        if (std::equal(entry.begin() + ptrdiff_t(at + 4), entry.begin() + ptrdiff_t(at + 8), "clap")) return true;
        if (size < 8 || size > entry.size() - at) return false;
        at += size;
    }
    return false;
}

Fixed ToFixed(double value) { return Fixed(std::clamp(std::lround(value * 65536.0), 0L, long(0x7FFF0000))); }

struct Import {
    FormatContextPtr input;
    std::optional<MovieHeader> header;
    std::unique_ptr<MovieRecord> movie;
    std::unique_ptr<ImportedMovie, ImportedMovieDeleter> imported;
};

TimeScale ChooseMovieTimeScale(const Import& import) {
    if (import.header && import.header->timeScale > 0) return import.header->timeScale;
    // Without a movie header the first picture track's clock serves, when it is a sensible one.
    for (const ImportedTrack& track : import.imported->tracks) {
        if (track.track->media->mediaType == VideoMediaType && track.track->media->timeScale <= 100000) {
            return track.track->media->timeScale;
        }
    }
    return 1000;
}

}  // namespace

std::unique_ptr<MovieRecord> ImportMovie(const std::string& path) {
    Import import;
    std::shared_ptr<const SourceFile> source = SourceFile::Open(path);
    import.input = OpenMovieInput(source);
    if (import.input == nullptr) return nullptr;
    AVFormatContext& input = *import.input;
    import.imported.reset(new ImportedMovie);
    ImportedMovie& imported = *import.imported;
    imported.source = source;
    imported.quickTimeLayout = IsQuickTimeLayout(input);
    if (imported.quickTimeLayout) {
        // A movie atom that runs past the end of the file was cut off: not a movie,
        // however much of it libavformat would make do with.
        import.header = ReadMovieHeader(*source);
        if (!import.header) return nullptr;
    }
    const bool fileClocks = imported.quickTimeLayout;
    const bool fragmented = import.header && import.header->fragmented;

    import.movie.reset(NewEmptyMovie());
    if (import.movie == nullptr) return nullptr;
    MovieRecord& movie = *import.movie;

    std::vector<int> trackOfStream(input.nb_streams, -1);
    imported.tracks.reserve(input.nb_streams);
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        const bool picture = IsPicture(stream);
        if ((!picture && !IsSound(stream)) || !UsableClock(stream.time_base)) continue;
        ImportedTrack track;
        track.stream = int(i);
        track.timeBase = stream.time_base;
        track.unitsPerTick = stream.time_base.num;
        trackOfStream[i] = int(imported.tracks.size());
        imported.tracks.push_back(std::move(track));
    }
    if (imported.tracks.empty()) return nullptr;
    if (fileClocks) {
        for (ImportedTrack& track : imported.tracks) {
            const AVStream& stream = *input.streams[track.stream];
            const TrackHeader* header = import.header->TrackById(uint32_t(stream.id));
            if (header == nullptr || stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            // Samples the table's times do not tell apart are known by the packets' picture types instead.
            if (!IndexFromSampleTable(stream, *header, track.index) || track.index.SharesPresentationTimes()) {
                track.index = FrameIndex{};
            } else {
                track.indexedFromTable = true;
            }
        }
    }
    IndexPackets(input, imported, trackOfStream, !fragmented);
    std::erase_if(imported.tracks, [](const ImportedTrack& track) { return track.index.Empty(); });
    if (imported.tracks.empty()) return nullptr;

    for (ImportedTrack& track : imported.tracks) {
        // Raw elementary streams carry no timestamps of their own: libavformat makes them up in decode order.
        const bool rawStream = IsElementaryStream(input);
        const AVStream& stream = *input.streams[track.stream];
        const bool picture = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // So do pictures whose times do not tell them apart: they are shown one by one, as ffmpeg shows them.
        const bool timesShared =
            picture && !track.indexedFromTable && track.index.SharesPresentationTimes();
        track.index.Finish(rawStream || timesShared);
        track.countFromStart = rawStream || track.index.DecodeTimesMadeUp();
        const TrackHeader* header = fileClocks ? import.header->TrackById(uint32_t(stream.id)) : nullptr;
        double width = 0;
        double height = 0;
        if (picture) {
            // The coded size, whatever the pixels' aspect ratio: a picture is never resampled.
            width = stream.codecpar->width;
            height = stream.codecpar->height;
        }
        Track record = NewMovieTrack(&movie, ToFixed(width), ToFixed(height), picture ? 0 : kFullVolume);
        if (record == nullptr) return nullptr;
        if (header != nullptr) {
            record->id = header->id;
            record->enabled = header->enabled;
            // The track header's size stands only where a clean aperture crops the
            // coded picture to it; elsewhere it may be the picture stretched to its
            // pixel aspect ratio, which is the host's to apply.
            if (picture && header->width > 0 && header->height > 0 && HasCleanAperture(*header)) {
                record->width = header->width;
                record->height = header->height;
            }
            std::copy(std::begin(header->matrix), std::end(header->matrix), std::begin(track.matrix));
        }
        if (NewTrackMedia(record, picture ? VideoMediaType : SoundMediaType, TimeScale(track.timeBase.den),
                          nullptr, 0) == nullptr) {
            return nullptr;
        }
        track.track = record;
        track.origin = fileClocks ? 0 : track.index.FirstPresentationTime();
        FillSampleTable(stream, track, fileClocks && !fragmented && !track.index.TimedAnew());
        FillDescriptions(stream, *record->media, header);
    }
    movie.nextTrackId = 1;
    for (const auto& track : movie.tracks) movie.nextTrackId = std::max(movie.nextTrackId, track->id + 1);
    movie.timeScale = ChooseMovieTimeScale(import);

    // Edits: a QuickTime file's own, else the whole media from its first frame,
    // after an empty stretch when the stream starts later than the others.
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (const ImportedTrack& track : imported.tracks) {
        earliest = std::min(earliest, av_rescale_q(track.index.FirstPresentationTime(), track.timeBase,
                                                   AVRational{1, movie.timeScale}));
    }
    for (ImportedTrack& track : imported.tracks) {
        TrackRecord& record = *track.track;
        const MediaRecord& media = *record.media;
        const TrackHeader* header =
            fileClocks ? import.header->TrackById(uint32_t(input.streams[track.stream]->id)) : nullptr;
        // (A file's edits are of its own times: where those were not used, the whole media is shown.)
        if (header != nullptr && header->hasEdits && !track.index.TimedAnew()) {
            record.edits = header->edits;
            continue;
        }
        // The whole media, up to the end of the frame shown last (B-frames
        // without an edit list show their last frames after the media's duration).
        const int64_t mediaDuration =
            std::max(media.samples.Duration(), track.MediaTime(track.index.PresentationEnd()));
        if (mediaDuration <= 0) continue;
        if (!fileClocks) {
            const int64_t lead = SaturatedDifference(
                av_rescale_q(track.index.FirstPresentationTime(), track.timeBase, AVRational{1, movie.timeScale}),
                earliest);
            if (lead > 0) record.edits.push_back(movie::Edit{lead, -1, fixed1});
        }
        record.edits.push_back(
            movie::Edit{MovieUnitsOf(mediaDuration, media.timeScale, movie.timeScale), 0, fixed1});
    }

    movie.imported = std::move(import.imported);
    return std::move(import.movie);
}

}  // namespace kest::engine::import

