/*
 * Produces sample descriptions in native byte order, either by converting an stsd entry field by
 * field or by filling a record from a stream's codec parameters. The conversion follows width
 * tables that must match the record layouts exactly, since each table's sum also marks where the
 * extension atoms begin. The results are kept as plain bytes in a media's descriptions, and
 * GetMediaSampleDescription copies them out to a caller's handle.
 */
#include "engine/import/sample_descriptions.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/memory/handles.h"
#include "engine/movie/sample_description_records.h"
#include "engine/sound/pcm_formats.h"

namespace kest::engine::import {
namespace {

// A record's fields by width in bytes, in order; 0 stands for the 32 raw
// bytes of a name. Each field turns from big-endian into native order.
constexpr int kName = 0;
// These widths add up to 86 bytes, counting 32 for the name.
constexpr std::initializer_list<int> kImageFields = {4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 2, 2,
                                                     4, 4, 4, 2, kName, 2, 2};
// The version 0 fields take 36 bytes. Version 1 adds 16 to make 52, and version 2 adds 36 to make
// 72.
constexpr std::initializer_list<int> kSoundV0Fields = {4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4};
constexpr std::initializer_list<int> kSoundV1Extra = {4, 4, 4, 4};
constexpr std::initializer_list<int> kSoundV2Extra = {4, 8, 4, 4, 4, 4, 4, 4};

// Returns the number of bytes converted. Neither buffer is checked here, so the caller must make
// sure that both hold the sum of the widths.
size_t Convert(const uint8_t* from, uint8_t* to, std::initializer_list<int> fields) {
    size_t at = 0;
    for (const int width : fields) {
        if (width == kName) {
            std::memcpy(to + at, from + at, 32);
            at += 32;
            continue;
        }
        uint64_t value = 0;
        // The bytes 07 80 of a 2-byte field build the value 0x0780, which is stored as 80 07 and
        // reads back as 1920.
        for (int i = 0; i < width; ++i) value = (value << 8) | from[at + size_t(i)];
        std::memcpy(to + at, &value, size_t(width));  // little-endian hosts: the low bytes first
        at += size_t(width);
    }
    return at;
}

// For 'avc1' libavformat gives 0x31637661, and this returns 0x61766331.
OSType BigEndianCode(unsigned int tag) {
    // libavformat keeps codes with the first character in the low byte.
    return (OSType(tag & 0xFF) << 24) | (OSType((tag >> 8) & 0xFF) << 16) | (OSType((tag >> 16) & 0xFF) << 8) |
           OSType(tag >> 24);
}

OSType VideoCodecType(const AVCodecParameters& p) {
    // One codec id covers the whole ProRes family, so the profile picks the code. Profile 2 and
    // unknown profiles both become 'apcn'.
    if (p.codec_id == AV_CODEC_ID_PRORES) {
        switch (p.profile) {
            case 0: return FourCC("apco");
            case 1: return FourCC("apcs");
            case 3: return FourCC("apch");
            case 4: return FourCC("ap4h");
            case 5: return FourCC("ap4x");
            default: return FourCC("apcn");
        }
    }
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    const unsigned int tag = av_codec_get_tag(tables, p.codec_id);
    return tag == 0 ? FourCC("????") : BigEndianCode(tag);
}

OSType SoundFormat(const AVCodecParameters& p) {
    switch (p.codec_id) {
        case AV_CODEC_ID_PCM_S16LE: return FourCC("sowt");
        case AV_CODEC_ID_PCM_S16BE: return FourCC("twos");
        case AV_CODEC_ID_PCM_U8: return FourCC("raw ");
        // Both byte orders share one code from here down, so the code alone does not tell which
        // order the samples are in.
        case AV_CODEC_ID_PCM_S24BE: case AV_CODEC_ID_PCM_S24LE: return FourCC("in24");
        case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_S32LE: return FourCC("in32");
        case AV_CODEC_ID_PCM_F32BE: case AV_CODEC_ID_PCM_F32LE: return FourCC("fl32");
        case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_F64LE: return FourCC("fl64");
        default: break;
    }
    const AVCodecTag* const tables[] = {avformat_get_mov_audio_tags(), nullptr};
    const unsigned int tag = av_codec_get_tag(tables, p.codec_id);
    return tag == 0 ? FourCC("????") : BigEndianCode(tag);
}

bool HasAlpha(const AVCodecParameters& p) {
    // The descriptor is null for an unknown pixel format, which then counts as having no alpha.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(p.format));
    return format != nullptr && (format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Record sizes are signed 16-bit: 40000 becomes 32767 and a negative value becomes 0.
int16_t Clamped16(int value) { return int16_t(std::clamp(value, 0, 32767)); }

}  // namespace

std::optional<movie::SampleDescription> DescriptionFromEntry(OSType mediaType, const std::vector<uint8_t>& entry) {
    movie::SampleDescription description;
    description.record.assign(entry.size(), 0);
    size_t recordSize = 0;
    if (mediaType == VideoMediaType) {
        if (entry.size() < sizeof(ImageDescription)) return std::nullopt;
        recordSize = Convert(entry.data(), description.record.data(), kImageFields);
    } else if (mediaType == SoundMediaType) {
        if (entry.size() < 36) return std::nullopt;
        // The version sits after the size, format, reserved bytes and data reference index, 4 + 4
        // + 6 + 2 = 16 bytes in. It is read from the entry itself, still big-endian.
        const int version = (entry[16] << 8) | entry[17];
        recordSize = Convert(entry.data(), description.record.data(), kSoundV0Fields);
        // Each longer layout is checked for length before its extra fields are converted. For any
        // other version the bytes after the first 36 are copied as they stand.
        if (version == 1) {
            if (entry.size() < sizeof(SoundDescription)) return std::nullopt;
            recordSize += Convert(entry.data() + recordSize, description.record.data() + recordSize, kSoundV1Extra);
        } else if (version == 2) {
            if (entry.size() < sizeof(SoundDescriptionV2)) return std::nullopt;
            recordSize += Convert(entry.data() + recordSize, description.record.data() + recordSize, kSoundV2Extra);
        }
    } else {
        return std::nullopt;
    }
    // Extension atoms stay as the file holds them.
    std::copy(entry.begin() + std::ptrdiff_t(recordSize), entry.end(),
              description.record.begin() + std::ptrdiff_t(recordSize));
    return description;
}

movie::SampleDescription SynthesisedImageDescription(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    ImageDescription record{};
    record.idSize = int32_t(sizeof record);
    record.cType = VideoCodecType(p);
    record.dataRefIndex = 1;
    record.spatialQuality = codecNormalQuality;
    record.width = Clamped16(p.width);
    record.height = Clamped16(p.height);
    // Resolution is 16.16 fixed point, so this is 72 pixels per inch.
    record.hRes = record.vRes = 72 << 16;
    record.frameCount = 1;
    if (const AVCodecDescriptor* codec = avcodec_descriptor_get(p.codec_id); codec != nullptr) {
        // The name is a Pascal string in 32 bytes: a length byte, then at most 31 characters
        // without a terminator. A longer name is cut.
        const size_t n = std::min<size_t>(std::strlen(codec->long_name ? codec->long_name : codec->name), 31);
        record.name[0] = uint8_t(n);
        std::memcpy(record.name + 1, codec->long_name ? codec->long_name : codec->name, n);
    }
    record.depth = HasAlpha(p) ? 32 : 24;
    record.clutID = -1;
    return movie::FromRecord(record);
}

movie::SampleDescription SynthesisedSoundDescription(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    const bool pcm = av_get_bits_per_sample(p.codec_id) > 0;
    const int sampleSize = pcm ? av_get_bits_per_sample(p.codec_id) : 16;
    // PCM is described as the samples really are: format, byte order, signedness.
    if (pcm) {
        movie::SampleDescription exact = sound::PcmDescription(p.codec_id, p.ch_layout.nb_channels, p.sample_rate);
        // An empty record means that no exact description was made, and the general ones below are
        // used.
        if (!exact.record.empty()) return exact;
    }
    // The older record keeps the rate as 16.16 in 32 bits. 48000 fits, but 96000 shifted by 16
    // would lose its top bit and read as 30464, so such rates take the version 2 record.
    if (p.sample_rate > 65535) {
        SoundDescriptionV2 record = movie::Version2SoundRecord(pcm ? FourCC("lpcm") : SoundFormat(p), p.sample_rate,
                                                               uint32_t(p.ch_layout.nb_channels));
        record.constBitsPerChannel = pcm ? uint32_t(sampleSize) : 0;
        // For 24-bit stereo this is 24 / 8 * 2 = 6 bytes.
        record.constBytesPerAudioPacket = pcm ? uint32_t(sampleSize / 8 * p.ch_layout.nb_channels) : 0;
        record.constLPCMFramesPerAudioPacket = 1;
        return movie::FromRecord(record);
    }
    SoundDescription record{};
    record.descSize = 36;
    record.dataFormat = SoundFormat(p);
    record.dataRefIndex = 1;
    record.numChannels = int16_t(p.ch_layout.nb_channels);
    record.sampleSize = int16_t(sampleSize);
    record.compressionID = pcm ? 0 : -2;
    record.sampleRate = uint32_t(p.sample_rate) << 16;
    movie::SampleDescription description = movie::FromRecord(record);
    // SoundDescription also has the version 1 fields, so the record is cut back to the 36 bytes
    // that descSize declares.
    description.record.resize(36);
    return description;
}

}  // namespace kest::engine::import

namespace kest::engine {

void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle description) {
    if (media == nullptr || description == nullptr) return;
    if (index < 1 || size_t(index) > media->descriptions.size()) return;
    // The handle receives its own copy, so it does not depend on the media afterwards.
    const std::vector<uint8_t>& record = media->descriptions[size_t(index - 1)].record;
    SetHandleBytes(description, record.data(), int32_t(record.size()));
}

}  // namespace kest::engine
