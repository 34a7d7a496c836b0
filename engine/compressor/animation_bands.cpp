/*
 * Joins the compressed samples of bands stacked top to bottom into one sample for the whole
 * picture, without decoding a pixel. Joining::Of checks each band's framing, shifts its changed
 * rows to picture rows and works out the exact joined size; WriteTo then writes that many bytes,
 * so `out` must have room for them. Row codes are copied as they stand, and unchanged rows between
 * coded runs get a two-byte filler. Numbers in a sample are big-endian.
 */
#include "engine/compressor/animation_bands.h"

#include <algorithm>
#include <cstring>

namespace kest::engine::animation {
namespace {

constexpr size_t kSizeBytes = 4;
constexpr size_t kWholeHeaderEnd = kSizeBytes + 2;       // size, header 0
constexpr size_t kPartHeaderEnd = kSizeBytes + 2 + 8;    // size, header 8, first row, row count
constexpr size_t kNothingChanged = kWholeHeaderEnd + 1;  // size, header 0, the closing zero
constexpr uint16_t kRowsFollow = 8;
constexpr uint8_t kUnchangedRow[] = {1, 0xFF};  // skip 0 pixels, end of row

uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint8_t* Put32(uint8_t* p, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = uint8_t(value >> shift);
    return p;
}
uint8_t* Put16(uint8_t* p, uint16_t value) {
    *p++ = uint8_t(value >> 8);
    *p++ = uint8_t(value);
    return p;
}

// What a band's sample codes: its changed rows, counted within the band.
struct BandRows {
    int first = 0;
    int count = 0;
    // A view into the band's sample, without its header and closing zero.
    std::span<const uint8_t> codes;
};

// Null when the stored size, closing zero, header or row range doesn't fit the band; a count of 0
// means a valid band with no change.
std::optional<BandRows> Read(const Band& band) {
    const std::span<const uint8_t> s = band.sample;
    if (band.rows <= 0 || s.size() < kNothingChanged || Read32(s.data()) != s.size() || s.back() != 0) {
        return std::nullopt;
    }
    const uint16_t header = Read16(s.data() + kSizeBytes);
    BandRows rows;
    if (header == 0) {
        if (s.size() == kNothingChanged) return rows;
        rows.count = band.rows;
        rows.codes = s.subspan(kWholeHeaderEnd, s.size() - kWholeHeaderEnd - 1);
    } else if (header == kRowsFollow && s.size() > kPartHeaderEnd) {
        rows.first = Read16(s.data() + kWholeHeaderEnd);
        // The row count sits 4 bytes on: the first row takes two bytes, and two more follow it.
        rows.count = Read16(s.data() + kWholeHeaderEnd + 4);
        if (rows.count == 0 || rows.first + rows.count > band.rows) return std::nullopt;
        rows.codes = s.subspan(kPartHeaderEnd, s.size() - kPartHeaderEnd - 1);
    } else {
        return std::nullopt;
    }
    return rows;
}

}  // namespace

std::optional<Joining> Joining::Of(std::span<const Band> bands) {
    Joining joining;
    int top = 0;
    int coded = 0;
    size_t codes = 0;
    for (const Band& band : bands) {
        const std::optional<BandRows> rows = Read(band);
        if (!rows) return std::nullopt;
        if (rows->count > 0) {
            if (joining.first_ < 0) joining.first_ = top + rows->first;
            joining.end_ = top + rows->first + rows->count;
            joining.bands_.push_back({top + rows->first, rows->count, rows->codes});
            coded += rows->count;
            codes += rows->codes.size();
        }
        // Unchanged bands advance `top` too, or later bands would land too high.
        top += band.rows;
    }
    joining.height_ = top;
    // Row numbers and counts are stored in 16 bits.
    if (joining.height_ > 0xFFFF) return std::nullopt;
    if (joining.first_ < 0) {
        joining.size_ = kNothingChanged;
        return joining;
    }
    const bool whole = joining.first_ == 0 && joining.end_ == joining.height_;
    // Two bands of 10 rows, coding rows 2-4 and 1-2, span picture rows 2 to 12: 11 rows, 5 coded,
    // so 6 fillers add 12 bytes.
    joining.size_ = (whole ? kWholeHeaderEnd : kPartHeaderEnd) + codes +
                    size_t(joining.end_ - joining.first_ - coded) * sizeof kUnchangedRow + 1;
    return joining;
}

void Joining::WriteTo(uint8_t* out) const {
    uint8_t* p = Put32(out, uint32_t(size_));
    if (first_ < 0 || (first_ == 0 && end_ == height_)) {
        p = Put16(p, 0);  // nothing changed, or every row is coded
    } else {
        p = Put16(p, kRowsFollow);
        p = Put16(p, uint16_t(first_));
        p = Put16(p, 0);
        p = Put16(p, uint16_t(end_ - first_));
        p = Put16(p, 0);
    }
    int next = first_;  // the next row of the picture to write
    for (const CodedRows& rows : bands_) {
        for (; next < rows.first; ++next) p = std::copy(std::begin(kUnchangedRow), std::end(kUnchangedRow), p);
        // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
        if (!rows.codes.empty()) std::memcpy(p, rows.codes.data(), rows.codes.size());
        p += rows.codes.size();
        next = rows.first + rows.count;
    }
    *p = 0;
}

}  // namespace kest::engine::animation
