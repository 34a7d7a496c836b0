// The byte-level forms a QuickTime movie wants from encoders that speak Annex B:
// samples as length-prefixed NAL units and the decoder configuration records
// (avcC, hvcC) built from the encoder's parameter sets, plus the MPEG-4
// elementary stream descriptor (esds) around a decoder specific info.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kest::engine::bitstream {

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex B stream, start codes removed.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> stream);

// The same NAL units, each after a 4-byte big-endian length (lengthSizeMinusOne 3).
Bytes AnnexBToLengthPrefixed(std::span<const uint8_t> stream);

// The AVCDecoderConfigurationRecord for the SPS and PPS in an Annex B header block; none when
// there is no SPS or PPS, or the SPS cannot be read.
std::optional<Bytes> MakeAvcC(std::span<const uint8_t> annexBHeaders);

// The HEVCDecoderConfigurationRecord for the VPS, SPS and PPS in an Annex B header block.
std::optional<Bytes> MakeHvcC(std::span<const uint8_t> annexBHeaders);

// The payload of an 'esds' atom (version and flags included) for MPEG-4 Visual with the
// given decoder specific info (the encoder's VOS/VOL headers).
Bytes MakeEsds(std::span<const uint8_t> decoderSpecificInfo, uint32_t averageBitRate, uint32_t maxBitRate);

// Appends a big-endian value of the given byte count.
void PutBigEndian(Bytes& out, uint64_t value, int byteCount);
// Appends an atom: 32-bit size, type, payload.
void PutAtom(Bytes& out, uint32_t type, std::span<const uint8_t> payload);

}  // namespace kest::engine::bitstream
