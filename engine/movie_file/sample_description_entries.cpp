/*
 * Turns in-memory sample descriptions into big-endian `stsd` entries, and makes up a description
 * for a track that has none. An entry is written in three steps: the common 16-byte header, the
 * fixed fields of the picture or sound record, then whatever bytes follow that record. The fixed
 * fields are loaded into a struct first, so that each can be written in file byte order.
 */
#include "engine/movie_file/sample_description_entries.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/movie/sample_description_records.h"

namespace kest::engine::movie_file {
namespace {

template <class Record>
Record Load(const std::vector<uint8_t>& bytes) {
    // Zeroed first, so fields beyond the end of a short record read as 0; bytes beyond the struct
    // are ignored here.
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(sizeof record, bytes.size()));
    return record;
}

// The first 16 bytes are common to every description: size, format, six
// reserved bytes, data reference index (1: the media's one data reference).
void WriteEntryHeader(AtomBuffer& out, uint32_t size, OSType format, int16_t dataRefIndex) {
    out.U32(size);
    out.Type(format);
    out.Zeros(6);
    out.U16(uint16_t(dataRefIndex > 0 ? dataRefIndex : 1));
}

void WriteImageDescription(AtomBuffer& out, const std::vector<uint8_t>& bytes) {
    const auto d = Load<ImageDescription>(bytes);
    // The size written is the length of the whole record with its extensions, not the record's own
    // idSize.
    WriteEntryHeader(out, uint32_t(bytes.size()), d.cType, d.dataRefIndex);
    out.U16(uint16_t(d.version));
    out.U16(uint16_t(d.revisionLevel));
    out.U32(uint32_t(d.vendor));
    out.U32(d.temporalQuality);
    out.U32(d.spatialQuality);
    out.U16(uint16_t(d.width));
    out.U16(uint16_t(d.height));
    out.U32(uint32_t(d.hRes));
    out.U32(uint32_t(d.vRes));
    out.U32(uint32_t(d.dataSize));
    out.U16(uint16_t(d.frameCount));
    out.Bytes(d.name, sizeof d.name);
    out.U16(uint16_t(d.depth));
    out.U16(uint16_t(d.clutID));
    // The record must hold at least the fixed struct, since the subtraction is unsigned.
    out.Bytes(bytes.data() + sizeof d, bytes.size() - sizeof d);
}

// Every version lays out its first 36 bytes alike: where versions 0 and 1
// keep channels, sample size, compression and rate, version 2 keeps fixed
// values (3, 16, -2, 0, 65536) in the same places.
static_assert(offsetof(SoundDescriptionV2, always3) == offsetof(SoundDescription, numChannels));
static_assert(offsetof(SoundDescriptionV2, always65536) == offsetof(SoundDescription, sampleRate));
static_assert(offsetof(SoundDescriptionV2, sizeOfStructOnly) == offsetof(SoundDescription, samplesPerPacket));

void WriteSoundDescription(AtomBuffer& out, const std::vector<uint8_t>& bytes) {
    // Decides which fields follow the common 36 bytes and where the extensions start. A size
    // matching neither branch below, such as a bare 36-byte record, adds no fields.
    const size_t recordSize = movie::RecordSizeOf(SoundMediaType, bytes);
    const auto d = Load<SoundDescription>(bytes);
    WriteEntryHeader(out, uint32_t(bytes.size()), d.dataFormat, d.dataRefIndex);
    out.U16(uint16_t(d.version));
    out.U16(uint16_t(d.revlevel));
    out.U32(uint32_t(d.vendor));
    out.U16(uint16_t(d.numChannels));
    out.U16(uint16_t(d.sampleSize));
    out.U16(uint16_t(d.compressionID));
    out.U16(uint16_t(d.packetSize));
    out.U32(d.sampleRate);
    if (recordSize == sizeof(SoundDescriptionV2)) {
        const auto v2 = Load<SoundDescriptionV2>(bytes);
        out.U32(v2.sizeOfStructOnly);
        // The rate is a floating-point number; its bits are taken as an integer so that they go
        // out in big-endian order like the rest.
        out.U64(std::bit_cast<uint64_t>(v2.audioSampleRate));
        out.U32(v2.numAudioChannels);
        out.U32(uint32_t(v2.always7F000000));
        out.U32(v2.constBitsPerChannel);
        out.U32(v2.formatSpecificFlags);
        out.U32(v2.constBytesPerAudioPacket);
        out.U32(v2.constLPCMFramesPerAudioPacket);
    } else if (recordSize == sizeof(SoundDescription)) {
        out.U32(uint32_t(d.samplesPerPacket));
        out.U32(uint32_t(d.bytesPerPacket));
        out.U32(uint32_t(d.bytesPerFrame));
        out.U32(uint32_t(d.bytesPerSample));
    }
    out.Bytes(bytes.data() + recordSize, bytes.size() - recordSize);
}

}  // namespace

// Any media type other than video is written as sound, so callers should pass only these two.
void WriteSampleDescriptionEntry(AtomBuffer& out, OSType mediaType,
                                 const movie::SampleDescription& description) {
    if (mediaType == VideoMediaType) {
        WriteImageDescription(out, description.record);
    } else {
        WriteSoundDescription(out, description.record);
    }
}

// A track without media, or with media that is not sound, gets the picture description.
movie::SampleDescription PlaceholderDescription(const TrackRecord& track) {
    if (track.media && track.media->mediaType == SoundMediaType) {
        SoundDescription d{};
        d.descSize = 36;
        d.dataFormat = FourCC("twos");
        d.dataRefIndex = 1;
        d.numChannels = 1;
        d.sampleSize = 16;
        const TimeScale rate = track.media->timeScale;
        // The rate is 16.16 fixed point, so only whole rates up to 65535 fit: 48000 becomes
        // 0xBB800000, while 96000 is written as 0.
        d.sampleRate = rate > 0 && rate <= 0xFFFF ? uint32_t(rate) << 16 : 0;
        auto description = movie::FromRecord(d);
        // Cuts the struct's four trailing packet fields, so the record's length agrees with
        // descSize and with version 0.
        description.record.resize(36);
        return description;
    }
    ImageDescription d{};
    d.idSize = sizeof d;
    d.cType = FourCC("raw ");
    d.dataRefIndex = 1;
    // Track dimensions are 16.16 fixed point: 0x07800000 gives 1920, and any fraction is dropped.
    d.width = int16_t(track.width >> 16);
    d.height = int16_t(track.height >> 16);
    d.hRes = d.vRes = 72 << 16;
    d.frameCount = 1;
    d.depth = 24;
    // In QuickTime, -1 means the pictures have no colour table.
    d.clutID = -1;
    return movie::FromRecord(d);
}

}  // namespace kest::engine::movie_file
