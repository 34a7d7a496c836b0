#include "engine/compressor/animation_bands.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// The rows a band's sample codes, within the band, and their codes.
struct CodedRows {
    int first = 0;
    int count = 0;  // 0: the band did not change
    std::span<const uint8_t> codes;
};

std::optional<CodedRows> Read(const Band& band) {
    const std::span<const uint8_t> s = band.sample;
    if (s.size() < kNothingChanged || Read32(s.data()) != s.size() || s.back() != 0) return std::nullopt;
    const uint16_t header = Read16(s.data() + kSizeBytes);
    CodedRows rows;
    if (header == 0) {
        if (s.size() == kNothingChanged) return rows;
        rows.count = band.rows;
        rows.codes = s.subspan(kWholeHeaderEnd, s.size() - kWholeHeaderEnd - 1);
    } else if (header == kRowsFollow && s.size() > kPartHeaderEnd) {
        rows.first = Read16(s.data() + kWholeHeaderEnd);
        rows.count = Read16(s.data() + kWholeHeaderEnd + 4);
        if (rows.count == 0 || rows.first + rows.count > band.rows) return std::nullopt;
        rows.codes = s.subspan(kPartHeaderEnd, s.size() - kPartHeaderEnd - 1);
    } else {
        return std::nullopt;
    }
    return rows;
}

// Where the changed rows of the whole picture lie, and each band's coded rows.
struct Plan {
    std::vector<CodedRows> bands;
    int first = -1;  // the picture's first changed row; -1 when none changed
    int end = 0;     // one past its last
    int height = 0;
    size_t size = kNothingChanged;
};

std::optional<Plan> MakePlan(std::span<const Band> bands) {
    Plan plan;
    int top = 0;
    for (const Band& band : bands) {
        const std::optional<CodedRows> rows = Read(band);
        if (!rows || band.rows <= 0) return std::nullopt;
        if (rows->count > 0) {
            if (plan.first < 0) plan.first = top + rows->first;
            plan.end = top + rows->first + rows->count;
        }
        plan.bands.push_back(*rows);
        top += band.rows;
    }
    plan.height = top;
    if (plan.height > 0xFFFF) return std::nullopt;
    if (plan.first < 0) return plan;
    const bool whole = plan.first == 0 && plan.end == plan.height;
    plan.size = (whole ? kWholeHeaderEnd : kPartHeaderEnd) + 1;
    int coded = 0;
    for (const CodedRows& rows : plan.bands) {
        plan.size += rows.codes.size();
        coded += rows.count;
    }
    plan.size += size_t(plan.end - plan.first - coded) * sizeof kUnchangedRow;
    return plan;
}

}  // namespace

std::optional<size_t> JoinedSize(std::span<const Band> bands) {
    const std::optional<Plan> plan = MakePlan(bands);
    if (!plan) return std::nullopt;
    return plan->size;
}

void Join(std::span<const Band> bands, uint8_t* out) {
    const std::optional<Plan> plan = MakePlan(bands);
    if (!plan) return;
    uint8_t* p = Put32(out, uint32_t(plan->size));
    if (plan->first < 0 || (plan->first == 0 && plan->end == plan->height)) {
        p = Put16(p, 0);  // nothing changed, or every row is coded
    } else {
        p = Put16(p, kRowsFollow);
        p = Put16(p, uint16_t(plan->first));
        p = Put16(p, 0);
        p = Put16(p, uint16_t(plan->end - plan->first));
        p = Put16(p, 0);
    }
    if (plan->first >= 0) {
        int top = 0;
        int next = plan->first;  // the next row of the picture to write
        for (size_t b = 0; b < bands.size(); ++b) {
            const CodedRows& rows = plan->bands[b];
            if (rows.count > 0) {
                for (; next < top + rows.first; ++next) p = std::copy(std::begin(kUnchangedRow), std::end(kUnchangedRow), p);
                if (!rows.codes.empty()) std::memcpy(p, rows.codes.data(), rows.codes.size());
                p += rows.codes.size();
                next = top + rows.first + rows.count;
            }
            top += bands[b].rows;
        }
    }
    *p = 0;
}

}  // namespace kest::engine::animation
