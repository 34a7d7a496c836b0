/*
 * Turns Annex B encoder output into the records and samples a QuickTime movie stores. SplitAnnexB
 * finds the NAL units, and both the sample conversion and the two configuration builders start
 * from it. MakeAvcC and MakeHvcC sort the units by type, read the first SPS through Unescape and
 * BitReader for the few fields the record repeats, then copy the parameter sets in, still escaped.
 * MakeEsds needs no parsing and nests descriptors around bytes it is given. No state outlives a
 * call.
 */
#include "engine/compressor/bitstream.h"

#include <algorithm>

namespace kest::engine::bitstream {
namespace {

// Reads a NAL unit's payload with its emulation prevention bytes (00 00 03) removed.
Bytes Unescape(std::span<const uint8_t> nal) {
    // The zero count restarts after a dropped 3, so in 00 00 03 00 00 03 both 3s go and four zeros
    // remain.
    Bytes out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// Exp-Golomb and fixed-width reads over an unescaped payload; reading past the end sets failed.
class BitReader {
public:
    // Holds a view only, so the unescaped bytes must outlive the reader.
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            // A failed read returns 0 and leaves the position at the end, so later reads fail too.
            // Callers can therefore read a whole run of fields and ask Failed() once.
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    void Skip(int count) {
        for (int i = 0; i < count; ++i) Bits(1);
    }
    // For the bits 00101, two leading zeros give (4 - 1), and the two bits after the 1 add 1,
    // making 4. Past the end Bits gives zeros without end, so failed_ has to stop the loop; the
    // limit of 31 keeps the shift within 32 bits.
    uint32_t Ue() {
        int leadingZeros = 0;
        while (Bits(1) == 0) {
            if (failed_ || ++leadingZeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return ((1u << leadingZeros) - 1) + Bits(leadingZeros);
    }
    bool Failed() const { return failed_; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

// The -1 for a unit too short to hold its header matches no type, so such units are passed over.
// An AVC header byte of 0x67 gives 7, an SPS.
int AvcNalType(std::span<const uint8_t> nal) { return nal.empty() ? -1 : nal[0] & 0x1F; }
// The type sits above the lowest bit of the first byte: 0x42 gives 33, an SPS.
int HevcNalType(std::span<const uint8_t> nal) { return nal.size() < 2 ? -1 : (nal[0] >> 1) & 0x3F; }

// Parameter sets in both records take a 2-byte length, unlike the 4-byte one of the samples.
void PutNalWithLength(Bytes& out, std::span<const uint8_t> nal) {
    PutBigEndian(out, nal.size(), 2);
    out.insert(out.end(), nal.begin(), nal.end());
}

// MPEG-4 descriptors give their length as 7-bit groups, high groups first.
void PutDescriptor(Bytes& out, uint8_t tag, std::span<const uint8_t> body) {
    out.push_back(tag);
    size_t length = body.size();
    // Every group but the last carries the 0x80 continuation bit. A body of 200 bytes needs two
    // groups: 0x81, then 0x48 (1 × 128 + 72).
    int groups = 1;
    while ((length >> (7 * groups)) != 0 && groups < 4) ++groups;
    for (int i = groups - 1; i >= 0; --i) {
        out.push_back(uint8_t(((length >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0)));
    }
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

void PutBigEndian(Bytes& out, uint64_t value, int byteCount) {
    for (int i = byteCount - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

void PutAtom(Bytes& out, uint32_t type, std::span<const uint8_t> payload) {
    // The size counts its own 4 bytes and the type's 4: a payload of 10 bytes gives 18.
    PutBigEndian(out, 8 + payload.size(), 4);
    PutBigEndian(out, type, 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

// The spans point into the stream, which must outlive them. Bytes before the first start code
// belong to no unit and are dropped, as are empty units.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> units;
    const size_t size = stream.size();
    size_t start = SIZE_MAX;
    size_t i = 0;
    // Trimming zeros cannot cut into a unit, since a NAL unit never ends in a zero byte.
    auto finish = [&](size_t end) {
        if (start == SIZE_MAX) return;
        while (end > start && stream[end - 1] == 0) --end;  // a following 4-byte start code's zero
        if (end > start) units.push_back(stream.subspan(start, end - start));
    };
    while (i + 3 <= size) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    finish(size);
    return units;
}

Bytes AnnexBToLengthPrefixed(std::span<const uint8_t> stream) {
    Bytes out;
    // A 4-byte start code is replaced by a length of the same size, and a 3-byte one grows by a
    // byte; the 16 spare bytes cover that for up to 16 units.
    out.reserve(stream.size() + 16);
    for (std::span<const uint8_t> nal : SplitAnnexB(stream)) {
        PutBigEndian(out, nal.size(), 4);
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

std::optional<Bytes> MakeAvcC(std::span<const uint8_t> annexBHeaders) {
    std::vector<std::span<const uint8_t>> sps, pps;
    for (std::span<const uint8_t> nal : SplitAnnexB(annexBHeaders)) {
        if (AvcNalType(nal) == 7) sps.push_back(nal);
        if (AvcNalType(nal) == 8) pps.push_back(nal);
    }
    if (sps.empty() || pps.empty() || sps[0].size() < 4) return std::nullopt;

    // Only the copy being parsed is unescaped; the record gets the units as the encoder wrote
    // them.
    const Bytes rbsp = Unescape(sps[0]);
    BitReader reader(std::span<const uint8_t>(rbsp).subspan(1));
    const uint32_t profile = reader.Bits(8);
    const uint32_t compatibility = reader.Bits(8);
    const uint32_t level = reader.Bits(8);
    reader.Ue();  // seq_parameter_set_id
    // An SPS of the other profiles lacks these fields, which then mean 4:2:0 at 8 bits.
    uint32_t chromaFormat = 1, lumaDepthMinus8 = 0, chromaDepthMinus8 = 0;
    const bool highProfile = profile == 100 || profile == 110 || profile == 122 || profile == 244 ||
                             profile == 44 || profile == 83 || profile == 86 || profile == 118 ||
                             profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
                             profile == 135;
    if (highProfile) {
        chromaFormat = reader.Ue();
        // With 4:4:4 a separate colour plane flag comes before the depths.
        if (chromaFormat == 3) reader.Skip(1);
        lumaDepthMinus8 = reader.Ue();
        chromaDepthMinus8 = reader.Ue();
    }
    if (reader.Failed()) return std::nullopt;

    // The low two bits of 0xFF say 4-byte lengths (3 + 1), which must agree with
    // AnnexBToLengthPrefixed.
    Bytes out{1, uint8_t(profile), uint8_t(compatibility), uint8_t(level), 0xFF};
    // The count has five bits under three set ones, hence the limit of 31; one SPS gives 0xE1.
    out.push_back(uint8_t(0xE0 | std::min<size_t>(sps.size(), 31)));
    for (size_t i = 0; i < std::min<size_t>(sps.size(), 31); ++i) PutNalWithLength(out, sps[i]);
    out.push_back(uint8_t(std::min<size_t>(pps.size(), 255)));
    for (size_t i = 0; i < std::min<size_t>(pps.size(), 255); ++i) PutNalWithLength(out, pps[i]);
    // The High profiles' extension: decoders of 4:2:2, 4:4:4 and deep streams rely on it.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        out.push_back(uint8_t(0xFC | chromaFormat));
        out.push_back(uint8_t(0xF8 | lumaDepthMinus8));
        out.push_back(uint8_t(0xF8 | chromaDepthMinus8));
        out.push_back(0);  // no SPS extensions
    }
    return out;
}

std::optional<Bytes> MakeHvcC(std::span<const uint8_t> annexBHeaders) {
    std::vector<std::span<const uint8_t>> vps, sps, pps;
    for (std::span<const uint8_t> nal : SplitAnnexB(annexBHeaders)) {
        if (HevcNalType(nal) == 32) vps.push_back(nal);
        if (HevcNalType(nal) == 33) sps.push_back(nal);
        if (HevcNalType(nal) == 34) pps.push_back(nal);
    }
    if (vps.empty() || sps.empty() || pps.empty()) return std::nullopt;

    // Zero runs are common in the profile's flags, so the escaped bytes could hold a 3 that would
    // shift the 12 copied below.
    const Bytes rbsp = Unescape(sps[0]);
    // Two header bytes, one of ids and flags, and the 12 of profile, tier and level: the subspan
    // below needs all 15.
    if (rbsp.size() < 15) return std::nullopt;
    BitReader reader(std::span<const uint8_t>(rbsp).subspan(2));  // past the 2-byte NAL header
    reader.Skip(4);                                   // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = reader.Bits(3);
    const uint32_t temporalIdNesting = reader.Bits(1);
    // The general profile, tier and level: 12 bytes that go into the record unchanged.
    const std::span<const uint8_t> generalProfileTierLevel = std::span<const uint8_t>(rbsp).subspan(3, 12);
    // Keeps the reader in step with the 12 bytes taken directly from rbsp.
    reader.Skip(96);
    bool subProfilePresent[8] = {}, subLevelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        subProfilePresent[i] = reader.Bits(1) != 0;
        subLevelPresent[i] = reader.Bits(1) != 0;
    }
    // When there are sub-layers, their flag pairs are padded to eight pairs: with 2 of them, 4
    // bits are read and 12 skipped.
    if (maxSubLayersMinus1 > 0) reader.Skip(2 * int(8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // A sub-layer's profile takes 88 bits and its level 8, each there only if its flag was
        // set.
        if (subProfilePresent[i]) reader.Skip(88);
        if (subLevelPresent[i]) reader.Skip(8);
    }
    reader.Ue();  // sps_seq_parameter_set_id
    const uint32_t chromaFormat = reader.Ue();
    if (chromaFormat == 3) reader.Skip(1);
    reader.Ue();  // pic_width_in_luma_samples
    reader.Ue();  // pic_height_in_luma_samples
    if (reader.Bits(1) != 0) {
        for (int i = 0; i < 4; ++i) reader.Ue();  // conformance window offsets
    }
    const uint32_t lumaDepthMinus8 = reader.Ue();
    const uint32_t chromaDepthMinus8 = reader.Ue();
    // These bounds also keep the values inside the 2-bit and 3-bit fields they are OR-ed into
    // below.
    if (reader.Failed() || chromaFormat > 3 || lumaDepthMinus8 > 7 || chromaDepthMinus8 > 7) return std::nullopt;

    Bytes out{1};
    out.insert(out.end(), generalProfileTierLevel.begin(), generalProfileTierLevel.end());
    PutBigEndian(out, 0xF000, 2);  // min_spatial_segmentation_idc 0
    out.push_back(0xFC);           // parallelismType 0: unknown
    out.push_back(uint8_t(0xFC | chromaFormat));
    out.push_back(uint8_t(0xF8 | lumaDepthMinus8));
    out.push_back(uint8_t(0xF8 | chromaDepthMinus8));
    PutBigEndian(out, 0, 2);  // avgFrameRate unspecified
    // One temporal layer with nesting gives 8 + 4 + 3 = 0x0F; the final 3 again means 4-byte
    // lengths.
    out.push_back(uint8_t(((maxSubLayersMinus1 + 1) << 3) | (temporalIdNesting << 2) | 3));
    out.push_back(3);  // arrays: VPS, SPS, PPS
    for (const auto* units : {&vps, &sps, &pps}) {
        // Reading the first unit is fine because empty lists were refused above. The bytes come
        // out as 0xA0, 0xA1 and 0xA2.
        out.push_back(uint8_t(0x80 | HevcNalType((*units)[0])));  // complete: no others in the stream
        PutBigEndian(out, units->size(), 2);
        for (std::span<const uint8_t> nal : *units) PutNalWithLength(out, nal);
    }
    return out;
}

Bytes MakeEsds(std::span<const uint8_t> decoderSpecificInfo, uint32_t averageBitRate, uint32_t maxBitRate) {
    // Built from the inside out, because each descriptor's length comes before its body: 0x05 goes
    // inside 0x04, which goes inside 0x03 with 0x06 after it.
    Bytes specificInfo;
    PutDescriptor(specificInfo, 0x05, decoderSpecificInfo);

    Bytes decoderConfig{0x20, (0x04 << 2) | 1};  // MPEG-4 Visual; a visual stream, upstream flag 0, reserved 1
    PutBigEndian(decoderConfig, 0, 3);           // buffer size unknown
    PutBigEndian(decoderConfig, maxBitRate, 4);
    PutBigEndian(decoderConfig, averageBitRate, 4);
    decoderConfig.insert(decoderConfig.end(), specificInfo.begin(), specificInfo.end());

    Bytes elementaryStream;
    PutBigEndian(elementaryStream, 1, 2);  // ES_ID
    elementaryStream.push_back(0);         // no dependency, URL or OCR stream
    PutDescriptor(elementaryStream, 0x04, decoderConfig);
    const uint8_t syncLayer[] = {0x02};    // predefined: MP4 files
    PutDescriptor(elementaryStream, 0x06, syncLayer);

    Bytes out{0, 0, 0, 0};  // version 0, flags 0
    PutDescriptor(out, 0x03, elementaryStream);
    return out;
}

}  // namespace kest::engine::bitstream
