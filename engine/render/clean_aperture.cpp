#include "engine/render/clean_aperture.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kest::engine::render {
namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A signed ratio of two 32-bit fields (numerator, denominator); nothing for a zero denominator.
std::optional<double> Ratio(const uint8_t* p) {
    const auto numerator = int32_t(BigEndian32(p));
    const auto denominator = int32_t(BigEndian32(p + 4));
    if (denominator == 0) return std::nullopt;
    return double(numerator) / double(denominator);
}

}  // namespace

std::optional<Aperture> CleanApertureOf(const movie::SampleDescription& description) {
    const std::vector<uint8_t>& bytes = description.record;
    if (bytes.size() < sizeof(ImageDescription)) return std::nullopt;
    ImageDescription record;
    std::memcpy(&record, bytes.data(), sizeof record);
    // The extension atoms after the record, each checked against what is left.
    for (size_t at = sizeof record; at + 8 <= bytes.size();) {
        const uint32_t size = BigEndian32(&bytes[at]);
        if (size < 8 || size > bytes.size() - at) break;
        if (BigEndian32(&bytes[at + 4]) == FourCC("clap") && size >= 8 + 32) {
            const uint8_t* p = &bytes[at + 8];
            const auto width = Ratio(p), height = Ratio(p + 8), horizontal = Ratio(p + 16), vertical = Ratio(p + 24);
            if (!width || !height || !horizontal || !vertical) return std::nullopt;
            // The aperture is centred on the picture's centre, moved by the offsets.
            Aperture aperture;
            aperture.width = int(std::lround(*width));
            aperture.height = int(std::lround(*height));
            aperture.left = int(std::lround((record.width - *width) / 2 + *horizontal));
            aperture.top = int(std::lround((record.height - *height) / 2 + *vertical));
            if (aperture.width < 1 || aperture.height < 1 || aperture.left < 0 || aperture.top < 0 ||
                aperture.left + aperture.width > record.width || aperture.top + aperture.height > record.height) {
                return std::nullopt;
            }
            return aperture;
        }
        at += size;
    }
    return std::nullopt;
}

}  // namespace kest::engine::render
