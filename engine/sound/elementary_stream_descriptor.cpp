/*
 * Digs the codec's object type and decoder configuration out of a sound description in two layers.
 * FindEsds walks the atoms after the fixed record to the `esds` payload; ReadDescriptor then peels
 * nested tag-length-body descriptors off it, from the stream descriptor to the decoder config to
 * the decoder specific info. All of it works on spans into the description's record, and only the
 * decoder info is copied out.
 */
#include "engine/sound/elementary_stream_descriptor.h"

#include <span>

#include "engine/movie/sample_description_records.h"

namespace kest::engine::sound {
namespace {

constexpr uint8_t kEsDescriptorTag = 3;
constexpr uint8_t kDecoderConfigTag = 4;
constexpr uint8_t kDecoderSpecificInfoTag = 5;

uint32_t BigEndian32(const uint8_t* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

// The `esds` atom's payload, after its version and flags.
std::optional<std::span<const uint8_t>> FindEsds(std::span<const uint8_t> atoms, int depth = 0) {
    while (atoms.size() >= 8) {
        const uint32_t size = BigEndian32(atoms.data());
        const uint32_t type = BigEndian32(atoms.data() + 4);
        // A size under 8 would not even cover the header, and 0 would keep the loop on the same
        // atom for ever.
        if (size < 8 || size > atoms.size()) return std::nullopt;
        // Skips 8 bytes of header and 4 of version and flags; a size of exactly 12 gives an empty
        // payload.
        if (type == FourCC("esds") && size >= 12) return atoms.subspan(12, size - 12);
        // Entered from the top level only, so nested atoms cannot drive the recursion deeper; when
        // nothing is found inside, the walk goes on after it.
        if (type == FourCC("wave") && depth == 0) {
            if (auto found = FindEsds(atoms.subspan(8, size - 8), depth + 1)) return found;
        }
        atoms = atoms.subspan(size);
    }
    return std::nullopt;
}

// A descriptor's tag and body; the length is up to four bytes of seven bits.
struct Descriptor {
    uint8_t tag = 0;
    std::span<const uint8_t> body;
};

// Moves `bytes` past the descriptor it returns, so repeated calls step through siblings; on
// failure `bytes` is unchanged.
std::optional<Descriptor> ReadDescriptor(std::span<const uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    Descriptor descriptor;
    descriptor.tag = bytes[0];
    size_t at = 1;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size()) return std::nullopt;
        const uint8_t byte = bytes[at++];
        // The high bit says another length byte follows: 0x81 0x00 gives (1 << 7) | 0 = 128. Four
        // bytes make 28 bits at most, so the length cannot overflow.
        length = (length << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    if (length > bytes.size() - at) return std::nullopt;
    descriptor.body = bytes.subspan(at, length);
    bytes = bytes.subspan(at + length);
    return descriptor;
}

}  // namespace

std::optional<StreamConfig> ReadStreamConfig(const movie::SampleDescription& description) {
    const std::vector<uint8_t>& record = description.record;
    const size_t recordSize = movie::RecordSizeOf(SoundMediaType, record);
    if (recordSize == 0 || recordSize > record.size()) return std::nullopt;
    const auto esds = FindEsds(std::span<const uint8_t>(record).subspan(recordSize));
    if (!esds) return std::nullopt;
    std::span<const uint8_t> rest = *esds;
    const auto es = ReadDescriptor(rest);
    if (!es || es->tag != kEsDescriptorTag || es->body.size() < 3) return std::nullopt;
    // ES_ID, then flags saying which optional fields follow.
    const uint8_t flags = es->body[2];
    size_t skip = 3;
    if (flags & 0x80) skip += 2;  // depends on another stream
    if (flags & 0x40) {           // a URL
        if (skip >= es->body.size()) return std::nullopt;
        // One length byte and the URL itself: with flags 0xC0 and a 5-byte URL, skip goes 3, 5,
        // 11.
        skip += 1 + es->body[skip];
    }
    if (flags & 0x20) skip += 2;  // OCR stream
    if (skip > es->body.size()) return std::nullopt;
    std::span<const uint8_t> inner = es->body.subspan(skip);
    while (auto descriptor = ReadDescriptor(inner)) {
        if (descriptor->tag != kDecoderConfigTag) continue;
        // object type, stream type, buffer size (3), maximum and average bit rates (4 each)
        if (descriptor->body.size() < 13) return std::nullopt;
        StreamConfig config;
        config.objectType = descriptor->body[0];
        std::span<const uint8_t> more = descriptor->body.subspan(13);
        // With no decoder specific info the config is still returned, its decoderInfo empty.
        while (auto info = ReadDescriptor(more)) {
            if (info->tag == kDecoderSpecificInfoTag) {
                config.decoderInfo.assign(info->body.begin(), info->body.end());
                break;
            }
        }
        return config;
    }
    return std::nullopt;
}

bool IsAac(const StreamConfig& config) {
    return config.objectType == 0x40 || (config.objectType >= 0x66 && config.objectType <= 0x68);
}

}  // namespace kest::engine::sound
