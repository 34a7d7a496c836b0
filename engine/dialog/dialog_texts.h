// Every text the compression settings dialog shows, in one place, for both
// its faces. '&' marks the key that reaches a control with Alt.
#pragma once

#include <string>

#include "engine/dialog/preview.h"

namespace kest::engine::dialog::texts {

inline constexpr const char* kTitle = "Compression Settings";
inline constexpr const char* kCodec = "Compression &type:";
inline constexpr const char* kQuality = "&Quality:";
inline constexpr const char* kKeyFrames = "&Key frame every";
inline constexpr const char* kFrames = "frames";
inline constexpr const char* kPreview = "Preview";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kAlwaysLossless = "Lossless at every level";
inline constexpr const char* kFixedQuality = "Set by the codec itself";
inline constexpr const char* kEveryFrameKey = "Every frame is a key frame";
inline constexpr const char* kNoTestImage = "No test image";
inline constexpr const char* kMaking = "Making the preview…";

// A codec as the list shows it: its name, or why it cannot be chosen (which names it).
inline std::string CodecLabel(const char* name, const std::string& reason) {
    return reason.empty() ? std::string(name) : reason;
}

// The line under the preview: what the frame costs and how close it is.
std::string PreviewSummary(const Preview& preview);

}  // namespace kest::engine::dialog::texts
