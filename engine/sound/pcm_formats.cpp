/*
 * Translates between QuickTime sound descriptions and libavcodec's PCM codec ids, in both
 * directions. Reading goes in two steps: the record is reduced to a SoundFacts, then format code,
 * sample width and byte order select the codec. Writing looks the codec up in one table and builds
 * a version 1 record, or a version 2 `lpcm` record when the rate is above 65535. Record fields are
 * copied in the host's byte order, whereas the extension atoms behind them are big endian.
 */
#include "engine/sound/pcm_formats.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <span>

#include "engine/movie/sample_description_records.h"

namespace kest::engine::sound {
namespace {

// Bits of `formatSpecificFlags` in a version 2 record. The first three choose the codec on
// reading; kLpcmPacked is set on writing and not tested.
constexpr uint32_t kLpcmFloat = 0x1;
constexpr uint32_t kLpcmBigEndian = 0x2;
constexpr uint32_t kLpcmSignedInteger = 0x4;
constexpr uint32_t kLpcmPacked = 0x8;

uint32_t BigEndian32(const uint8_t* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Looks for `enda` among extension atoms, inside a `wave` atom or directly.
bool SaysLittleEndian(std::span<const uint8_t> atoms, int depth = 0) {
    // An atom is a 4-byte size that includes its 8-byte header, a 4-byte type, then the payload.
    // Fewer than 8 bytes left can't hold a header and end the search.
    while (atoms.size() >= 8) {
        const uint32_t size = BigEndian32(atoms.data());
        const uint32_t type = BigEndian32(atoms.data() + 4);
        // A size below 8 could keep the loop from advancing, and one past the end would make the
        // subspans invalid. Either ends the search with the big-endian answer.
        if (size < 8 || size > atoms.size()) return false;
        // The payload is a 16-bit big-endian number, so bytes 00 01 mean little endian. The first
        // `enda` found at this level decides.
        if (type == FourCC("enda") && size >= 10) return ((atoms[8] << 8) | atoms[9]) == 1;
        // The depth test limits the search to one level of `wave`. If nothing inside says little
        // endian, the search goes on with the atom after it.
        if (type == FourCC("wave") && depth == 0 && SaysLittleEndian(atoms.subspan(8, size - 8), depth + 1)) {
            return true;
        }
        atoms = atoms.subspan(size);
    }
    return false;
}

AVCodecID WithByteOrder(AVCodecID bigEndian, AVCodecID littleEndian, bool little) {
    return little ? littleEndian : bigEndian;
}

// Byte order has no meaning for 8 bits, so `little` is ignored there. A width other than 8, 16, 24
// or 32 gives no codec.
AVCodecID IntegerCodec(int bits, bool little, bool isSigned) {
    // Unsigned samples wider than a byte are no layout we write or keep.
    if (!isSigned && bits != 8) return AV_CODEC_ID_NONE;
    switch (bits) {
        case 8: return isSigned ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
        case 16: return WithByteOrder(AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE, little);
        case 24: return WithByteOrder(AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S24LE, little);
        case 32: return WithByteOrder(AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_S32LE, little);
        default: return AV_CODEC_ID_NONE;
    }
}

AVCodecID FloatCodec(int bits, bool little) {
    if (bits == 32) return WithByteOrder(AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F32LE, little);
    if (bits == 64) return WithByteOrder(AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_F64LE, little);
    return AV_CODEC_ID_NONE;
}

struct Layout {
    OSType format;
    // False for `sowt` as well, though its samples are little endian: that format code already
    // states the order.
    bool littleEndian;  // needs the `enda` atom
    bool isFloat;
    bool isSigned;
};

// S8 and S16BE share `twos`; the sample size in the record tells them apart when it is read back.
// On false, `*layout` is untouched.
bool LayoutOf(AVCodecID codec, Layout* layout) {
    switch (codec) {
        case AV_CODEC_ID_PCM_U8: *layout = {FourCC("raw "), false, false, false}; return true;
        case AV_CODEC_ID_PCM_S8: *layout = {FourCC("twos"), false, false, true}; return true;
        case AV_CODEC_ID_PCM_S16LE: *layout = {FourCC("sowt"), false, false, true}; return true;
        case AV_CODEC_ID_PCM_S16BE: *layout = {FourCC("twos"), false, false, true}; return true;
        case AV_CODEC_ID_PCM_S24LE: *layout = {FourCC("in24"), true, false, true}; return true;
        case AV_CODEC_ID_PCM_S24BE: *layout = {FourCC("in24"), false, false, true}; return true;
        case AV_CODEC_ID_PCM_S32LE: *layout = {FourCC("in32"), true, false, true}; return true;
        case AV_CODEC_ID_PCM_S32BE: *layout = {FourCC("in32"), false, false, true}; return true;
        case AV_CODEC_ID_PCM_F32LE: *layout = {FourCC("fl32"), true, true, true}; return true;
        case AV_CODEC_ID_PCM_F32BE: *layout = {FourCC("fl32"), false, true, true}; return true;
        case AV_CODEC_ID_PCM_F64LE: *layout = {FourCC("fl64"), true, true, true}; return true;
        case AV_CODEC_ID_PCM_F64BE: *layout = {FourCC("fl64"), false, true, true}; return true;
        default: return false;
    }
}

bool IsBigEndianCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_PCM_S16BE || codec == AV_CODEC_ID_PCM_S24BE || codec == AV_CODEC_ID_PCM_S32BE ||
           codec == AV_CODEC_ID_PCM_F32BE || codec == AV_CODEC_ID_PCM_F64BE;
}

// wave { frma <format>, enda 1, terminator }, as QuickTime writes the byte order.
void AppendLittleEndianExtension(std::vector<uint8_t>& out, OSType format) {
    // The `wave` size covers its own header (8), `frma` (12), `enda` (10) and the terminator (8),
    // 38 bytes in all. It must change with any atom added below.
    PutBigEndian32(out, 8 + 12 + 10 + 8);
    PutBigEndian32(out, FourCC("wave"));
    PutBigEndian32(out, 12);
    PutBigEndian32(out, FourCC("frma"));
    PutBigEndian32(out, format);
    PutBigEndian32(out, 10);
    PutBigEndian32(out, FourCC("enda"));
    out.push_back(0);
    out.push_back(1);
    PutBigEndian32(out, 8);
    PutBigEndian32(out, 0);
}

template <class Record>
void SetRecord(std::vector<uint8_t>& out, const Record& record) {
    // Replaces the whole content, so extensions have to be appended after this call.
    out.resize(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
}

}  // namespace

// On false, `*facts` keeps its old value, since the result is built in a local first.
bool ReadSoundFacts(const movie::SampleDescription& description, SoundFacts* facts) {
    const std::vector<uint8_t>& bytes = description.record;
    const size_t recordSize = movie::RecordSizeOf(SoundMediaType, bytes);
    if (recordSize == 0 || recordSize > bytes.size()) return false;
    SoundFacts out;
    // The size of the record, not its version field, decides which struct is read.
    if (recordSize == sizeof(SoundDescriptionV2)) {
        SoundDescriptionV2 d{};
        std::memcpy(&d, bytes.data(), sizeof d);
        out.format = d.dataFormat;
        out.version = 2;
        out.channels = int(d.numAudioChannels);
        out.bits = int(d.constBitsPerChannel);
        out.rate = d.audioSampleRate;
        out.lpcmFlags = d.formatSpecificFlags;
    } else {
        SoundDescription d{};
        // Copies `recordSize` bytes into a zeroed struct, so fields that a shorter record lacks
        // stay zero.
        std::memcpy(&d, bytes.data(), recordSize);
        out.format = d.dataFormat;
        out.version = d.version;
        out.channels = d.numChannels;
        out.bits = d.sampleSize;
        // The rate is 16.16 fixed point: a stored 1445068800 divided by 65536 is 22050.
        out.rate = double(d.sampleRate) / 65536.0;
    }
    // Whatever follows the record is searched as atoms; with nothing there the answer is big
    // endian.
    out.littleEndian = SaysLittleEndian(std::span<const uint8_t>(bytes).subspan(recordSize));
    *facts = out;
    return true;
}

AVCodecID PcmCodecOf(const SoundFacts& facts) {
    const bool little = facts.littleEndian;
    switch (facts.format) {
        case FourCC("lpcm"): {
            if (facts.version != 2) return AV_CODEC_ID_NONE;
            // For `lpcm` the flags give the byte order, and `enda` is ignored. With 16 bits, flags
            // 0xC (signed, packed) select S16LE and 0xE selects S16BE.
            const bool flagLittle = (facts.lpcmFlags & kLpcmBigEndian) == 0;
            if ((facts.lpcmFlags & kLpcmFloat) != 0) return FloatCodec(facts.bits, flagLittle);
            return IntegerCodec(facts.bits, flagLittle, (facts.lpcmFlags & kLpcmSignedInteger) != 0);
        }
        case FourCC("raw "): return facts.bits == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_NONE;
        case 0:
        case FourCC("NONE"):
            // Without a real format code, 8-bit samples are taken as unsigned and 16-bit ones as
            // signed.
            if (facts.bits == 8) return AV_CODEC_ID_PCM_U8;
            return facts.bits == 16 ? WithByteOrder(AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE, little)
                                    : AV_CODEC_ID_NONE;
        case FourCC("twos"): return IntegerCodec(facts.bits, little, true);
        case FourCC("sowt"): return IntegerCodec(facts.bits, true, true);
        // The format code fixes the width here and in the three cases below, so a differing `bits`
        // in the description has no effect.
        case FourCC("in24"): return IntegerCodec(24, little, true);
        case FourCC("in32"): return IntegerCodec(32, little, true);
        case FourCC("fl32"): return FloatCodec(32, little);
        case FourCC("fl64"): return FloatCodec(64, little);
        default: return AV_CODEC_ID_NONE;
    }
}

// For a codec outside the table, or a channel count or rate that isn't positive, the description
// comes back as constructed, with no record set.
movie::SampleDescription PcmDescription(AVCodecID codec, int channels, int rate) {
    movie::SampleDescription description;
    Layout layout{};
    if (!LayoutOf(codec, &layout) || channels <= 0 || rate <= 0) return description;
    const int bits = av_get_bits_per_sample(codec);
    const int bytes = bits / 8;
    // The version 1 rate has 16 bits for its whole part. 96000 shifted left by 16 would overflow
    // 32 bits and read back as 30464.
    if (rate > 0xFFFF) {
        SoundDescriptionV2 d = movie::Version2SoundRecord(FourCC("lpcm"), rate, uint32_t(channels));
        d.constBitsPerChannel = uint32_t(bits);
        // The table marks float layouts as signed too, so the signed-integer flag is held back for
        // them. S24BE gives 0xE, F32LE gives 0x9.
        d.formatSpecificFlags = kLpcmPacked | (layout.isFloat ? kLpcmFloat : 0) |
                                (layout.isSigned && !layout.isFloat ? kLpcmSignedInteger : 0) |
                                (IsBigEndianCodec(codec) ? kLpcmBigEndian : 0);
        d.constBytesPerAudioPacket = uint32_t(bytes * channels);
        d.constLPCMFramesPerAudioPacket = 1;
        SetRecord(description.record, d);
        return description;
    }
    SoundDescription d{};
    d.dataFormat = layout.format;
    d.dataRefIndex = 1;
    d.version = 1;
    d.numChannels = int16_t(channels);
    d.sampleSize = int16_t(bits);
    d.sampleRate = uint32_t(rate) << 16;
    d.samplesPerPacket = 1;
    // Packet and sample sizes count one channel, the frame size all of them: 24-bit stereo has 3,
    // 3 and 6 bytes.
    d.bytesPerPacket = bytes;
    d.bytesPerFrame = bytes * channels;
    d.bytesPerSample = bytes;
    SetRecord(description.record, d);
    if (layout.littleEndian) AppendLittleEndianExtension(description.record, layout.format);
    // The description's first four bytes hold its total size, so they are written last, once the
    // extension's 38 bytes, if needed, have been added.
    const auto size = int32_t(description.record.size());
    std::memcpy(description.record.data(), &size, sizeof size);
    return description;
}

bool IsWritablePcm(AVCodecID codec) {
    Layout layout{};
    return LayoutOf(codec, &layout);
}

}  // namespace kest::engine::sound
