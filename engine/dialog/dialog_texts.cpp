/*
 * Turns a finished preview into the one line shown for it: the reason it failed, or its byte count
 * followed by its quality.
 */
#include "engine/dialog/dialog_texts.h"

#include <cstdio>

namespace kest::engine::dialog::texts {

std::string PreviewSummary(const Preview& preview) {
    if (!preview.made) return "No preview: " + preview.failure;
    // Thousands apart with gaps, so a size is read at a glance.
    const std::string digits = std::to_string(preview.compressedBytes);
    std::string bytes;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A gap goes in wherever a multiple of three digits is left: 1234567 becomes 1 234 567.
        if (i > 0 && (digits.size() - i) % 3 == 0) bytes += ' ';
        bytes += digits[i];
    }
    char quality[64];
    if (preview.identical) {
        std::snprintf(quality, sizeof quality, "lossless");
    } else {
        std::snprintf(quality, sizeof quality, "PSNR %.1f dB", preview.psnr);
    }
    return bytes + " bytes, " + quality;
}

}  // namespace kest::engine::dialog::texts
